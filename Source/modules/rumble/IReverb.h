#pragma once

#include "ParamSpec.h"

#include <juce_dsp/juce_dsp.h>

// A reverb model of the rumble engine: excited one mono kick sample at a time, it answers with
// one stereo sample. Keep the order of the virtual operations: it is the models' slot order.
class IReverb
{
public:
    virtual ~IReverb() = default;

    // Sizes every line for the sample rate of `spec`; the only place that allocates.
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    // Clears all state and jumps every ramp to its target.
    virtual void reset() = 0;

    // Slots 0..2 are the model's parameters (see `spec`); other slots are ignored.
    virtual void setParam (int slot, float value) = 0;

    // The record bound to `slot`, with the slot limited to 0..3; slot 3 is always empty.
    virtual ParamSpec spec (int slot) const = 0;

    virtual void processSample (float in, float& left, float& right) = 0;

    // The same as n calls of processSample, one per sample of `in`, into left[t] and right[t].
    virtual void processBlock (const float* in, float* left, float* right, int n) = 0;
};
