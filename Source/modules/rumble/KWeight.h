#pragma once

#include <juce_dsp/juce_dsp.h>

// The loudness weighting of broadcast meters: a +4 dB shelf above about 1.7 kHz and a
// second-order high-pass at 38 Hz, for one mono signal.
class KWeight
{
public:
    KWeight() = default;

    void prepare (double sampleRate)
    {
        constexpr double shelfHz = 1681.97, shelfQ = 0.7072;
        constexpr float shelfGain = 1.5849f; // +4 dB
        shelf.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighShelf (sampleRate, shelfHz, shelfQ, shelfGain);

        const double k = std::tan (highPassRadiansPerSecond / sampleRate);
        const double n = 1.0 / ((1.0 + k) * (1.0 + k));
        highPass.coefficients = new juce::dsp::IIR::Coefficients<float> ((float) n, (float) (-2.0 * n), (float) n, 1.0f,
                                                                         (float) (2.0 * n * (k * k - 1.0)),
                                                                         (float) (n * (1.0 - 2.0 * k + k * k)));
        reset();
    }

    void reset()
    {
        shelf.reset();
        highPass.reset();
    }

    float process (float x) { return highPass.processSample (shelf.processSample (x)); }

private:
    static constexpr double highPassRadiansPerSecond = 119.804634; // pi x 38.135 Hz

    juce::dsp::IIR::Filter<float> shelf, highPass;

    // The framework's filters keep a pointer into their own state memory; a copy would share it.
    JUCE_DECLARE_NON_COPYABLE (KWeight)
};
