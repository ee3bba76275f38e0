#include "modules/rumble/BloomReverb.h"
#include "modules/rumble/ModalReverb.h"
#include "modules/rumble/WallReverb.h"
#include "tools/common/KickSynth.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kChunk = 512; // samples between parameter hand-overs, as the engine does

// One reverb model on a 120 bpm kick loop through IReverb, one sample at a time or in 512-sample
// blocks (as the engine runs a chunk with the gate open), with the engine's per-chunk parameter
// hand-over (unchanged values, so nothing is recomputed).
// model: 0 Modal, 1 Wall, 2 Bloom (verb_type order).
void runReverb (benchmark::State& state, bool blocks)
{
    ModalReverb modal;
    WallReverb wall;
    BloomReverb bloom;
    IReverb* const models[] { &modal, &wall, &bloom };
    IReverb& reverb = *models[state.range (0)];

    reverb.setParam (0, 0.8f);
    reverb.setParam (1, 0.5f);
    reverb.setParam (2, 80.0f);
    reverb.prepare ({ kSampleRate, (juce::uint32) kChunk, 2 });

    const auto loop = KickSynth::kickLoop (4, 120.0, kSampleRate);
    const float* const in = loop.getReadPointer (0);
    const int loopLength = loop.getNumSamples() / kChunk * kChunk;
    float left[kChunk], right[kChunk];
    int position = 0;
    std::int64_t samples = 0;

    juce::ScopedNoDenormals noDenormals; // the processor flushes denormals for every block
    for (auto _ : state)
    {
        reverb.setParam (0, 0.8f);
        reverb.setParam (1, 0.5f);
        reverb.setParam (2, 80.0f);
        if (blocks)
            reverb.processBlock (in + position, left, right, kChunk);
        else
            for (int i = 0; i < kChunk; ++i)
                reverb.processSample (in[position + i], left[i], right[i]);
        benchmark::DoNotOptimize (left);
        benchmark::DoNotOptimize (right);
        benchmark::ClobberMemory();
        position += kChunk;
        if (position >= loopLength)
            position = 0;
        samples += kChunk;
    }

    // Audio seconds per CPU second: the real-time factor
    state.counters["rtf"] = benchmark::Counter ((double) samples / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_ReverbProcessSample (benchmark::State& state) { runReverb (state, false); }
void BM_ReverbProcessBlock (benchmark::State& state) { runReverb (state, true); }
} // namespace

BENCHMARK (BM_ReverbProcessSample)->Arg (0)->Arg (1)->Arg (2)->ArgNames ({ "model" });
BENCHMARK (BM_ReverbProcessBlock)->Arg (0)->Arg (1)->Arg (2)->ArgNames ({ "model" });
