#pragma once

#include "modules/LevelRamp.h"

// The click-free switch between the processed signal and the latency-aligned dry one. The gain
// runs from 0 (processed only) to 1 (dry only) in a straight line over 20 ms; a switch in the
// middle of a fade turns round from where the gain is. Once the fade to dry has finished the
// chain is "engaged": its owner resets the modules once and outputs the dry signal alone.
class BypassCrossfade
{
public:
    static constexpr double fadeSeconds = 0.02;

    // Starts at rest: dry only and engaged when on, processed only otherwise.
    void prepare (double sampleRate, bool on);

    // Follows the bypass switch; a new position starts a fade from the present gain.
    void setBypass (bool on);

    // The host's own bypass: dry at once, so that switching back fades in from the dry signal.
    void jumpToDry();

    // The switch is on and its fade is over: the owner outputs the dry signal only.
    bool isDryOnly() const { return fade.getTarget() > 0.5f && ! fade.isRamping(); }

    // Marks the chain engaged; true when it was not, which is when the modules must be reset.
    bool engage();
    void disengage() { engaged = false; }

    // A fade is running, or the gain has not yet come back to the processed signal.
    bool isFading() const { return fade.isRamping() || (! engaged && fade.getCurrent() > 0.0f); }

    // Mixes dry into out for numSamples samples of numChannels channels, advancing the fade by
    // one step per sample (also with no channels, so the fade keeps time with the audio).
    void process (float* const* out, const float* const* dry, int numChannels, int numSamples);

    float getGain() const { return fade.getCurrent(); }
    bool isEngaged() const { return engaged; }

private:
    LevelRamp fade; // the dry signal's gain: 0 processed signal only, 1 dry signal only
    bool engaged = false;
};
