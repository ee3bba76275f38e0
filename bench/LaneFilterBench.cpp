/*
 * Measures the lane filter's cost for each filter model, with drive off and at full, as the
 * real-time factor over a long run. Stereo uniform noise and an envelope curve are built once and
 * then fed to processChunk in 512-sample chunks that wrap around the source. The three ramps are
 * held steady at fixed values, so the run measures filtering alone and never a parameter glide.
 */
#include "modules/rumble/LaneFilter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlock = 512;         // samples per chunk
constexpr int kBlocksInSource = 94; // about one second of source material, reused in turn
constexpr double kHitSeconds = 0.5; // envelope 2 restarts this often
constexpr double kEnvelopeDecaySeconds = 0.15;
constexpr float kEnvelopeDepth = 0.6f;
constexpr float kCutoffHz = 300.0f;
constexpr float kRumbleLevel = 0.5f;

// args: model (0 Clean, 1 Comb, 2 Dirty), drive (0 or 1)
void BM_LaneFilter (benchmark::State& state)
{
    const juce::ScopedNoDenormals noDenormals; // as the processor runs every block
    const int model = (int) state.range (0);
    const float driveAmount = (float) state.range (1);

    LaneFilter filter;
    filter.prepare (kSampleRate, 2, model);
    // Each ramp takes 0.02 s to reach a new target, but setCurrentAndTarget starts it at its
    // target, so it holds still.
    LevelRamp highCut, lowCut, drive;
    for (LevelRamp* r : { &highCut, &lowCut, &drive })
        r->setLength (LevelRamp::lengthFor (kSampleRate, 0.02));
    highCut.setCurrentAndTarget (kCutoffHz);
    lowCut.setCurrentAndTarget (30.0f);
    drive.setCurrentAndTarget (driveAmount);
    const LaneFilter::ChunkSettings settings { model, 0.4f, 0.1f, 1.0f };

    // Stereo noise and an envelope that jumps up at every hit and decays, as envelope 2 does.
    const std::size_t sourceLength = (std::size_t) (kBlock * kBlocksInSource);
    // A fixed seed gives the same noise on every run, so results compare.
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> u (-kRumbleLevel, kRumbleLevel);
    std::vector<float> source[2];
    for (auto& s : source)
    {
        s.resize (sourceLength);
        for (auto& x : s)
            x = u (rng);
    }
    std::vector<float> env2 (sourceLength);
    // 24000 samples at 48 kHz; env2 = 0.6 * exp(-(i % 24000) / 7200), so for example 7200 samples
    // after a hit it is 0.6/e, about 0.22.
    const int hit = (int) (kHitSeconds * kSampleRate);
    for (std::size_t i = 0; i < sourceLength; ++i)
        env2[i] = kEnvelopeDepth * (float) std::exp (-(double) ((int) i % hit) / (kEnvelopeDecaySeconds * kSampleRate));

    std::vector<float> left ((std::size_t) kBlock), right ((std::size_t) kBlock), scope ((std::size_t) kBlock);
    float* channels[2] { left.data(), right.data() };
    std::size_t offset = 0;

    for (auto _ : state)
    {
        std::copy_n (source[0].begin() + (std::ptrdiff_t) offset, kBlock, left.begin());
        std::copy_n (source[1].begin() + (std::ptrdiff_t) offset, kBlock, right.begin());
        // env2 is read at the same offset as the audio, so the envelope stays in step with the
        // noise; offset wraps only after the call.
        filter.processChunk (channels, 2, kBlock, env2.data() + offset, settings, highCut, lowCut, drive, scope.data());
        // sourceLength is 94 whole blocks, so a chunk never runs past the end.
        offset = (offset + kBlock) % sourceLength;
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    // Audio seconds per CPU second: the real-time factor
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations() * kBlock / kSampleRate,
                                                benchmark::Counter::kIsRate);
}
} // namespace

// Three models times two drive settings: six runs.
BENCHMARK (BM_LaneFilter)->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->ArgNames ({ "model", "drive" });
