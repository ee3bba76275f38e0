#include "KickSynth.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double benchRate = 48000.0;
constexpr int benchBlock = 512;

// The whole processor on a stereo kick loop at its defaults, block after block, as a host runs it.
void BM_Processor (benchmark::State& state)
{
    GrumboltLiteAudioProcessor processor;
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
} // namespace

BENCHMARK (BM_Processor)->Unit (benchmark::kMicrosecond);
