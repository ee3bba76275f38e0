#pragma once

#include "Diffuser8.h"
#include "FocusBand.h"
#include "FracDelay.h"
#include "ReverbModel.h"
#include "modules/LevelRamp.h"

#include <array>
#include <cstddef>

// Reverb model "Wall" (verb_type 1): a dense, plate-like tail. The band-filtered kick feeds the
// diffuser and a two-branch tank in a figure-eight loop; each branch runs band filter, allpass,
// delay, band filter, allpass, delay, and feeds the other branch. The output sums taps inside
// the tank with the diffuser's early output. Parameters: size, density, focus.
class WallReverb final : public ReverbModel
{
public:
    static constexpr int kNumLines = 8; // 0, 2, 4, 6 allpasses; 1, 3, 5, 7 plain delays

    // Longest delay of each line in ms (size 1); size 0 halves them.
    static constexpr double kMaxDelayMs[kNumLines] = { 22.6, 149.6, 60.5, 125.0, 30.5, 141.7, 89.2, 106.3 };

    struct Targets
    {
        double decaySeconds = 0.0; // T
        double loopSeconds = 0.0;  // c, the sum of the eight delays
        std::array<double, kNumLines> delaySeconds {};
        std::array<float, kNumLines> delaySamples {};
        float feedbackGain = 0.0f;
        float allpassBase = 0.0f; // z
        float density = 0.0f;
        float outputGain = 0.0f;
    };

    WallReverb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void processSample (float in, float& left, float& right) override;
    void processBlock (const float* in, float* left, float* right, int n) override;

    void updateTargets (bool immediate);

    const Targets& getTargets() const { return targets; }
    int getLineLength (int i) const { return lines[(std::size_t) i].getLength(); }

    // The two allpass coefficients for ramped density o and base coefficient z.
    static float innerAllpassCoefficient (float o, float z) { return (0.25f * o + 0.25f) * z; } // k1
    static float outerAllpassCoefficient (float o, float z) { return (0.2f * o + 0.15f) * z; }  // k2

private:
    double sampleRate = 48000.0;

    std::array<verb::FracDelay, kNumLines> lines;
    std::array<LevelRamp, kNumLines> delays;

    verb::FocusBand inputBand;                      // k = 4
    verb::FocusBand bandA1, bandA2, bandB1, bandB2; // k = 3
    verb::Diffuser8 diffuser;

    LevelRamp feedbackGain, density, outputGain;
    float allpassBase = 0.25f;
    float endA = 0.0f, endB = 0.0f; // branch outputs of the previous sample

    Targets targets;

    void setupBands() override;

    // One sample after the input band and the diffuser: x is the band-filtered input, out and
    // early the diffuser's vectors.
    void step (float x, const float (&out)[verb::Diffuser8::kLines], const float (&early)[verb::Diffuser8::kLines],
               float& left, float& right);
};
