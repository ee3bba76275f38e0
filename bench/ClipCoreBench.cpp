#include "modules/ClipCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;         // samples per process call
constexpr int kBlocksInSource = 94; // about one second of source material, reused in turn
constexpr double kToneHz = 55.0;    // a kick's fundamental region
constexpr float kBelowKnee = 0.7f;  // peak as a fraction of the ceiling: the curve is identity
constexpr float kHardClip = 4.0f;   // peak as a multiple of the ceiling: deep in saturation
constexpr double kRightPhase = 0.3; // radians the right channel lags, so the two differ
constexpr double kTwoPi = 6.283185307179586;

void runClipCore (benchmark::State& state, simd::Kernels kernels)
{
    const int factor = (int) state.range (0);
    const float peak = state.range (1) != 0 ? kHardClip : kBelowKnee;

    ClipCore core;
    core.prepare (kSampleRate, 2);
    core.setKernels (kernels);
    if (core.getKernels() != kernels)
    {
        state.SkipWithError ("this processor lacks the kernels asked for");
        return;
    }
    core.configureOs (factor);
    core.clearStages();
    core.setTargets (0.0f, 1.0f); // 0 dB ceiling, clipper on

    const std::size_t sourceLength = (std::size_t) (kBlock * kBlocksInSource);
    std::vector<float> source[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        source[ch].resize (sourceLength);
        for (std::size_t i = 0; i < sourceLength; ++i)
            source[ch][i] = peak * (float) std::sin (kTwoPi * kToneHz * (double) i / kSampleRate - kRightPhase * ch);
    }

    std::vector<float> left ((std::size_t) kBlock), right ((std::size_t) kBlock);
    float* channels[2] { left.data(), right.data() };
    std::size_t offset = 0;

    for (auto _ : state)
    {
        std::copy_n (source[0].begin() + (std::ptrdiff_t) offset, kBlock, left.begin());
        std::copy_n (source[1].begin() + (std::ptrdiff_t) offset, kBlock, right.begin());
        offset = (offset + kBlock) % sourceLength;

        core.process (channels, 2, kBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    // Audio seconds per CPU second: the real-time factor
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations() * kBlock / kSampleRate,
                                                benchmark::Counter::kIsRate);
}

// args: oversampling factor; 0 = tone below the knee, 1 = tone clipping hard
void BM_ClipCore (benchmark::State& state)
{
    runClipCore (state, simd::best());
}

// The same with either build of the filter kernels: 0 baseline (SSE2), 1 AVX2.
void BM_ClipCoreKernels (benchmark::State& state)
{
    runClipCore (state, state.range (2) != 0 ? simd::Kernels::avx2 : simd::Kernels::baseline);
}
} // namespace

BENCHMARK (BM_ClipCoreKernels)->ArgsProduct ({ { 2, 8 }, { 0, 1 }, { 0, 1 } })->ArgNames ({ "factor", "hard", "avx2" });
BENCHMARK (BM_ClipCore)->ArgsProduct ({ { 1, 2, 4, 8 }, { 0, 1 } })->ArgNames ({ "factor", "hard" });
