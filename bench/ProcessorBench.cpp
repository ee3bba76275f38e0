#include "KickSynth.h"
#include "PluginProcessor.h"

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

// The whole processor on a stereo kick loop (a kick on every beat at 120 bpm), block after
// block, as a host runs it.
void runProcessor (benchmark::State& state, GrumboltLiteAudioProcessor& processor)
{
    processor.setRateAndBufferSizeDetails (benchRate, benchBlock);
    processor.prepareToPlay (benchRate, benchBlock);

    const auto loop = KickSynth::kickLoop (4, 120.0, benchRate, 2);
    juce::AudioBuffer<float> block (processor.getTotalNumInputChannels(), benchBlock);
    juce::MidiBuffer midi;
    int position = 0;
    std::int64_t samples = 0;

    for (auto _ : state)
    {
        if (position + benchBlock > loop.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, loop, ch, position, benchBlock);
        block.clear (2, 0, benchBlock);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position += benchBlock;
        samples += benchBlock;
    }

    state.counters["rtf"] = benchmark::Counter ((double) samples / benchRate, benchmark::Counter::kIsRate);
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
} // namespace

BENCHMARK (BM_ProcessorDefault)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorMatrix)
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1, 2 }, { 0, 1 } })
    ->ArgNames ({ "source", "filter", "drive" })
    ->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ProcessorOversampling)->DenseRange (0, 3)->ArgNames ({ "os" })->Unit (benchmark::kMicrosecond);
