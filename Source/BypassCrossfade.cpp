/*
 * Crossfades processed output with its dry input for bypass: gain 1 gives dry, 0 the processed
 * signal. setBypass starts a linear ramp of rampLength samples, which process advances per sample.
 */
#include "BypassCrossfade.h"

#include <juce_core/juce_core.h>

#include <cmath>

void BypassCrossfade::prepare (double sampleRate, bool on)
{
    rampLength = (int) std::floor (sampleRate * fadeSeconds);
    rampLeft = 0;
    gain = target = on ? 1.0f : 0.0f;
    engaged = on;
}

void BypassCrossfade::setBypass (bool on)
{
    const float newTarget = on ? 1.0f : 0.0f;
    if (juce::approximatelyEqual (newTarget, target))
        return;

    if (rampLength < 1)
    {
        gain = target = newTarget;
        rampLeft = 0;
    }
    else
    {
        target = newTarget;
        rampLeft = rampLength;
        // Steps from the current gain, so a reversal mid-ramp starts where the old ramp stood:
        // gain 0.5 toward 0 over 100 samples gives -0.005.
        step = (newTarget - gain) / (float) rampLength;
    }
}

void BypassCrossfade::jumpToDry()
{
    gain = target = 1.0f;
    rampLeft = 0;
}

bool BypassCrossfade::engage()
{
    const bool wasEngaged = engaged;
    engaged = true;
    // True only on the first call after prepare with on false.
    return ! wasEngaged;
}

void BypassCrossfade::process (float* const* out, const float* const* dry, int numChannels, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (rampLeft > 0)
        {
            if (--rampLeft == 0)
                gain = target;
            else
                gain += step;
        }
        for (int ch = 0; ch < numChannels; ++ch)
            out[ch][i] = out[ch][i] * (1.0f - gain) + dry[ch][i] * gain;
    }
}
