/*
 * Keeps the dry gain in a LevelRamp: prepare sets it at rest, setBypass retargets it, and process
 * blends it in per sample. engaged records whether the owner has already reset the modules for
 * dry-only output.
 */
#include "BypassCrossfade.h"

void BypassCrossfade::prepare (double sampleRate, bool on)
{
    fade.setLength (LevelRamp::lengthFor (sampleRate, fadeSeconds));
    fade.setCurrentAndTarget (on ? 1.0f : 0.0f);
    engaged = on;
}

void BypassCrossfade::setBypass (bool on)
{
    fade.retarget (on ? 1.0f : 0.0f);
}

void BypassCrossfade::jumpToDry()
{
    fade.setCurrentAndTarget (1.0f);
}

// True only on the change from disengaged, so the owner resets the modules once for each entry
// into dry-only output.
bool BypassCrossfade::engage()
{
    const bool wasEngaged = engaged;
    engaged = true;
    return ! wasEngaged;
}

void BypassCrossfade::process (float* const* out, const float* const* dry, int numChannels, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float gain = fade.advance();
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch][i] = out[ch][i] * (1.0f - gain) + dry[ch][i] * gain;
    }
}
