#pragma once

#include "Diffuser8.h"
#include "FocusBand.h"
#include "FracDelayBank.h"
#include "ReverbModel.h"
#include "modules/LevelRamp.h"
#include "modules/SimdKernels.h"

#include <array>
#include <cstddef>

// Reverb model "Modal" (verb_type 0, the default): a 16-line feedback delay network. Density
// blends its mixing matrix from the identity-like diagonal (sixteen independent resonators, the
// modes) to the full Hadamard mix; every line is band-filtered around the focus in its loop.
// Parameters: size, density, focus.
class ModalReverb final : public ReverbModel
{
public:
    static constexpr int kNumLines = 16;
    static constexpr double kMaxDelaySeconds = 0.22112677; // longest delay a line can be asked for

    // Line base lengths in ms, mutually prime-ish so the modes do not pile up.
    static constexpr double kBaseMs[kNumLines] = { 57, 63, 71, 79, 83, 89, 97, 103, 109, 113, 127, 131, 137, 139, 149, 157 };

    struct Targets
    {
        double decaySeconds = 0.0; // T
        double lengthScale = 0.0;  // q
        std::array<double, kNumLines> delaySeconds {};
        std::array<float, kNumLines> delaySamples {};
        std::array<float, kNumLines> feedbackGains {};
        float density = 0.0f;
        float outputGain = 0.0f;
    };

    ModalReverb();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void processSample (float in, float& left, float& right) override;
    void processBlock (const float* in, float* left, float* right, int n) override;

    // Which build of the block loop runs. prepare picks the fastest the processor has; tests
    // force either (a build the processor lacks falls back to the baseline).
    void setKernels (simd::Kernels wanted);
    simd::Kernels getKernels() const { return kernels; }

    void updateTargets (bool immediate);

    const Targets& getTargets() const { return targets; }
    int getLineLength() const { return lines.getLength(); }
    bool isFullMix() const { return fullMix; }

    // y = M y. Full mix: M = H16 / 4. Otherwise M is the fourfold Kronecker product of
    // [[c, s], [s, -c]], applied as four butterfly passes instead of a 16 x 16 product.
    static void mix (float (&y)[kNumLines], float c, float s, bool fullMix);

private:
    double sampleRate = 48000.0;

    verb::FracDelayBank<kNumLines> lines;           // the sixteen lines, written together
    std::array<LevelRamp, kNumLines> delays;        // 50 ms
    std::array<LevelRamp, kNumLines> feedbackGains; // 20 ms
    int rampCounter = 0;                            // the 32 line ramps advance while above 0
    float delayNow[kNumLines] {};                   // the ramps' current values, side by side
    float gainNow[kNumLines] {};

    verb::FocusBandBank<kNumLines> lineBands; // k = 3, one per line, all at the same focus
    verb::FocusBand inputBand;                // k = 4
    verb::Diffuser8 diffuser;

    LevelRamp density, outputGain;
    float rotationCos = 1.0f, rotationSin = 0.0f;
    bool fullMix = false;

    Targets targets;

    void setupBands() override;

    // One sample after the input band and the diffuser: x is the band-filtered input, out and
    // early the diffuser's vectors.
    void step (float x, const float (&out)[verb::Diffuser8::kLines], const float (&early)[verb::Diffuser8::kLines],
               float& left, float& right);

    // The same as m calls of step for samples first .. first + m - 1 of a diffuser block, while
    // no line ramp moves and m is at most the lines' longest run: every line is then read as
    // one run before any of the run's writes, and the filters, the mix and the writes go over
    // the run, with each sample's arithmetic as in step.
    GRUMBOLT_ALWAYS_INLINE void stepRun (const float* x, const verb::Diffuser8::Block& block, int first, float* left,
                                         float* right, int m);

    GRUMBOLT_ALWAYS_INLINE void processBlockBody (const float* in, float* left, float* right, int n);
    void processBlockBaseline (const float* in, float* left, float* right, int n);
    GRUMBOLT_TARGET_AVX2 void processBlockAvx2 (const float* in, float* left, float* right, int n);

    simd::Kernels kernels = simd::Kernels::baseline;
};
