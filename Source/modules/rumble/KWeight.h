#pragma once

#include "Biquad.h"

// The loudness weighting of broadcast meters: a +4 dB shelf above about 1.7 kHz and a
// second-order high-pass at 38 Hz, for one mono signal.
class KWeight
{
public:
    void prepare (double sampleRate)
    {
        constexpr double shelfHz = 1681.97, shelfQ = 0.7072;
        constexpr float shelfGain = 1.5849f; // +4 dB
        shelf.set (*juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, shelfHz, shelfQ, shelfGain));

        const double k = std::tan (highPassRadiansPerSecond / sampleRate);
        const double n = 1.0 / ((1.0 + k) * (1.0 + k));
        highPass.set (juce::dsp::IIR::Coefficients<float> ((float) n, (float) (-2.0 * n), (float) n, 1.0f,
                                                           (float) (2.0 * n * (k * k - 1.0)),
                                                           (float) (n * (1.0 - 2.0 * k + k * k))));
        reset();
    }

    void reset()
    {
        shelf.reset();
        highPass.reset();
    }

    float process (float x) { return highPass.process (shelf.process (x)); }

private:
    static constexpr double highPassRadiansPerSecond = 119.804634; // pi x 38.135 Hz

    Biquad shelf, highPass;
};
