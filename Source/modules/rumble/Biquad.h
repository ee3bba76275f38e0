#pragma once

#include <juce_dsp/juce_dsp.h>

// One second-order section in transposed direct form II. It takes the framework's coefficient
// objects and runs the framework filter's per-sample arithmetic operation for operation, so it
// gives the same samples to the bit; a plain value, without the framework filter's check of its
// coefficient object on every sample, and without its snapping of tiny states to zero after
// each block, which would tie the result to the block size (see LaneFilter).
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f; // normalised by a0
    float s0 = 0.0f, s1 = 0.0f;

    void set (const juce::dsp::IIR::Coefficients<float>& c)
    {
        jassert (c.getFilterOrder() == 2);
        const auto* raw = c.getRawCoefficients(); // b0 b1 b2 a1 a2
        b0 = raw[0];
        b1 = raw[1];
        b2 = raw[2];
        a1 = raw[3];
        a2 = raw[4];
    }

    void reset() { s0 = s1 = 0.0f; }

    float process (float x)
    {
        const float y = (b0 * x) + s0;
        s0 = (b1 * x) - (a1 * y) + s1;
        s1 = (b2 * x) - (a2 * y);
        return y;
    }
};
