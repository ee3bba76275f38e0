#pragma once

#include "Diffuser8.h"
#include "FocusBand.h"
#include "FracDelay.h"
#include "ReverbModel.h"
#include "modules/LevelRamp.h"

#include <array>
#include <cstddef>

// Reverb model "Bloom" (verb_type 2): a swelling tail. The band-filtered kick is spread by the
// diffuser, runs through five allpass delays in series and then a long feedback delay whose
// loop is band-filtered around the focus. Parameters: size, rise, focus.
class BloomReverb final : public ReverbModel
{
public:
    static constexpr int kNumAllpasses = 5;

    // Longest delay each line can be asked for, in seconds (size 1, rise 1).
    static constexpr double kAllpassMaxSeconds[kNumAllpasses] = { 0.036, 0.052, 0.076, 0.096, 0.124 };
    static constexpr double kFeedbackMaxSeconds = 0.24;

    // Delay times as fractions of the base time B, allpasses first, then the feedback line.
    static constexpr double kAllpassFraction[kNumAllpasses] = { 0.09, 0.13, 0.19, 0.24, 0.31 };
    static constexpr double kFeedbackFraction = 0.6;

    // What updateTargets derives from size and rise.
    struct Targets
    {
        double baseSeconds = 0.0; // B
        std::array<double, kNumAllpasses> allpassSeconds {};
        double feedbackSeconds = 0.0;
        double loopSeconds = 0.0;  // h, the sum of all six delays
        double decaySeconds = 0.0; // T
        std::array<float, kNumAllpasses> allpassSamples {};
        float feedbackSamples = 0.0f;
        float feedbackGain = 0.0f;
        float outputGain = 0.0f;
    };

    BloomReverb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void processSample (float in, float& left, float& right) override;
    void processBlock (const float* in, float* left, float* right, int n) override;

    // Derives delays and gains from the stored parameters and hands them to the ramps (jumping
    // there when `immediate`); clears the targets-dirty flag.
    void updateTargets (bool immediate);

    const Targets& getTargets() const { return targets; }
    int getAllpassLength (int i) const { return allpassLines[(std::size_t) i].getLength(); }
    int getFeedbackLength() const { return feedbackLine.getLength(); }

private:
    double sampleRate = 48000.0;

    std::array<verb::FracDelay, kNumAllpasses> allpassLines;
    std::array<LevelRamp, kNumAllpasses> allpassDelays;
    verb::FracDelay feedbackLine;
    LevelRamp feedbackDelay;

    verb::FocusBand inputBand; // k = 4
    verb::FocusBand loopBand;  // k = 3
    verb::Diffuser8 diffuser;

    LevelRamp feedbackGain, outputGain;
    float feedbackSample = 0.0f;

    Targets targets;

    void setupBands() override;

    // One sample after the input band and the diffuser: x is the band-filtered input, out and
    // early the diffuser's vectors.
    void step (float x, const float (&out)[verb::Diffuser8::kLines], const float (&early)[verb::Diffuser8::kLines],
               float& left, float& right);
};
