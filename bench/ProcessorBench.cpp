#include "processor/PluginProcessor.h"
#include "tools/common/KickSynth.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

void setParam (GrumboltLiteAudioProcessor& processor, const char* id, float value)
{
    auto* param = processor.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The whole processor on a stereo kick loop (a kick on every beat at 120 bpm; silence when
// `silent`), block after block, as a host runs it.
void runProcessor (benchmark::State& state, GrumboltLiteAudioProcessor& processor, double rate = benchRate,
                   int blockSize = benchBlock, bool silent = false)
{
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    auto loop = KickSynth::kickLoop (4, 120.0, rate, 2);
    if (silent)
        loop.clear();
    juce::AudioBuffer<float> block (processor.getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        if (position + blockSize > loop.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, loop, ch, position, blockSize);
        block.clear (2, 0, blockSize);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position += blockSize;
        samples += blockSize;
    }

    state.counters["rtf"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
}

// Defaults: Modal reverb, Clean filter, no drive, 8x clipper.
void BM_ProcessorDefault (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
    runProcessor (state, processor);
}

// Every rumble source (0..2 Modal, Wall, Bloom; 3..5 Classic, Grit, Rubble noise) with every
// filter model and the drive off or full.
void BM_ProcessorMatrix (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
    const int source = (int) state.range (0);
    setParam (processor, "src_type", source < 3 ? 0.0f : 1.0f);
    setParam (processor, source < 3 ? "verb_type" : "nz_mode", (float) (source % 3));
    setParam (processor, "flt_char", (float) state.range (1));
    setParam (processor, "flt_drive", (float) state.range (2));
    runProcessor (state, processor);
}

// The clipper's oversampling factor (index 0..3 for 1x..8x) with everything else at defaults.
void BM_ProcessorOversampling (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
    setParam (processor, "kick_clip_os", (float) state.range (0));
    runProcessor (state, processor);
}
// Defaults at block sizes from 32 to 4096 samples (48 kHz).
void BM_ProcessorBlockSize (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
    runProcessor (state, processor, benchRate, (int) state.range (0));
}

// Defaults at sample rates from 44.1 to 192 kHz (512 blocks); the counter is audio seconds, so
// a cost linear in the rate shows as an rtf falling in proportion.
void BM_ProcessorRate (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
    runProcessor (state, processor, (double) state.range (0));
}

// Silence: after five seconds the processor rests and only checks its input.
void BM_ProcessorStandby (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
    runProcessor (state, processor, benchRate, benchBlock, true);
}
} // namespace

BENCHMARK (BM_ProcessorDefault)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorMatrix)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1, 2 }, { 0, 1 } })
    ->ArgNames ({ "source", "filter", "drive" })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorOversampling)->DenseRange (0, 3)->ArgNames ({ "os" })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorBlockSize)->RangeMultiplier (2)->Range (32, 4096)->ArgNames ({ "block" })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorRate)->Arg (44100)->Arg (48000)->Arg (88200)->Arg (96000)->Arg (192000)->ArgNames ({ "rate" })->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorStandby)->Unit (benchmark::kMicrosecond);
