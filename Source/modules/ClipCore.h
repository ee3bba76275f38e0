#pragma once

#include "SimdKernels.h"

#include <array>

// Smooth clipper with optional 2x/4x/8x oversampling through three cascaded linear-phase FIR
// stages. The clipped path is cross-faded against a copy of the input delayed by the same
// latency, so switching the clipper off or on never moves the signal in time.
//
// Audio is handled in passes of up to kPass host samples. Each stage keeps its histories as a
// prefix in front of the pass, so every filter is a run of contiguous dot products that the
// compiler vectorises across output samples. All state is fixed-size; nothing allocates.
class ClipCore
{
public:
    ClipCore();

    // Channels are limited to two. Resets the factor to 8, arms the jump of the smoothed values
    // on the next setTargets and clears the filter histories and the dry lines.
    void prepare (double sampleRate, int numChannels);

    // 1, 2 or 4; anything else selects 8. The caller clears the stages afterwards.
    void configureOs (int requestedFactor);

    // Interpolator and decimator histories of every stage and channel; not the dry lines.
    void clearStages();

    // mix 1 runs the clipper, 0 passes the delayed input. The first call after prepare makes the
    // smoothed values jump instead of glide.
    void setTargets (float ceilingDb, float mix);

    // In place on channels below min(numChannels, prepared channels); further channels are not
    // touched.
    void process (float* const* channelData, int numChannels, int numSamples);

    int getFactor() const { return factor; }
    int getLatency() const { return latency; }
    bool isFirstUse() const { return firstUse; }

    // The clipping curve for one value and a linear ceiling.
    static float clip (float v, float ceilingLinear);

    // Which build of the filter kernels runs. prepare picks the fastest the processor has; tests
    // force either (a build the processor lacks falls back to the baseline).
    void setKernels (simd::Kernels wanted) { kernels = simd::available (wanted); }
    simd::Kernels getKernels() const { return kernels; }

private:
    static constexpr int kMaxChannels = 2;
    static constexpr int kPass = 32;      // host samples per internal pass
    static constexpr int kDryLength = 64; // power of two, above the largest latency

    // Filter lengths in taps
    static constexpr int kStage1Length = 111;
    static constexpr int kStage2Length = 21;
    static constexpr int kStage3Length = 17;

    // Histories, in samples of the stage's lower rate, that the filters read in front of a pass.
    // A half-band interpolator's even outputs are its input delayed by kStageNDelay.
    static constexpr int kStage1History = (kStage1Length - 1) / 2;
    static constexpr int kStage2Delay = (kStage2Length - 1) / 4;
    static constexpr int kStage3Delay = (kStage3Length - 1) / 4;

    // Histories of one stage for one channel: the interpolator's input, and the decimator's
    // input split into its even and odd samples.
    template <int InputHistory, int EvenHistory, int OddHistory, int MaxCount>
    struct StageLines
    {
        alignas (32) std::array<float, InputHistory + MaxCount> input {};
        alignas (32) std::array<float, EvenHistory + MaxCount> even {};
        alignas (32) std::array<float, OddHistory + MaxCount> odd {};

        float* newInput() { return input.data() + InputHistory; }
        float* newEven() { return even.data() + EvenHistory; }
        float* newOdd() { return odd.data() + OddHistory; }

        void clear();
        // Keeps the newest history samples after a pass of count lower-rate samples.
        void retain (int count);
    };

    template <int Delay, int MaxCount>
    using HalfBandLines = StageLines<2 * Delay - 1, Delay, 2 * Delay, MaxCount>;

    struct Channel
    {
        StageLines<kStage1History, kStage1History, kStage1History, kPass> stage1;
        HalfBandLines<kStage2Delay, 2 * kPass> stage2;
        HalfBandLines<kStage3Delay, 4 * kPass> stage3;
        std::array<float, kDryLength> dryLine {};
        int dryWrite = 0;
    };

    void advanceSmoothing (int count);
    void processChannel (Channel& ch, float* io, int count);
    void computeWet (Channel& ch, const float* in, int count);
    void computeWetBaseline (Channel& ch, const float* in, int count);
    GRUMBOLT_TARGET_AVX2 void computeWetAvx2 (Channel& ch, const float* in, int count);
    GRUMBOLT_ALWAYS_INLINE void computeWetBody (Channel& ch, const float* in, int count);
    // Clips count samples of one polyphase branch; each host sample owns 2^shift of them.
    GRUMBOLT_ALWAYS_INLINE void clipBranch (float* data, int count, int shift) const;

    double sampleRate = 0.0;
    int channels = kMaxChannels;
    int factor = 8;
    int latency = 0;
    float alpha = 0.0f;
    bool firstUse = true;
    simd::Kernels kernels = simd::Kernels::baseline;

    float ceilingTarget = 0.0f;
    float mixTarget = 0.0f;
    float ceilingSmoothed = 0.0f;
    float mixSmoothed = 0.0f;

    // The dB-to-linear conversion is only redone when the smoothed ceiling moves.
    float cachedCeilingDb = 0.0f;
    float cachedCeilingLinear = 1.0f;

    std::array<Channel, kMaxChannels> lines {};

    // Per-pass working memory shared by the channels
    alignas (32) std::array<float, kPass> passCeiling {};
    alignas (32) std::array<float, kPass> passMix {};
    float lowestCeiling = 1.0f;
    alignas (32) std::array<float, kPass> dry {};
    alignas (32) std::array<float, kPass> wet {};
    alignas (32) std::array<float, 2 * kPass> branchEven {};
    alignas (32) std::array<float, 2 * kPass> branchOdd {};
    alignas (32) std::array<float, 4 * kPass> decimated {};
};
