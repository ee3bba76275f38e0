// The same job built from the framework's stock blocks, to put the processor's cost in context:
// an onset gate on the kick feeds a stock reverb, whose output passes a state-variable low-pass
// and high-pass and a linear decay envelope, is mixed with the kick, and the sum is clipped by
// tanh inside 8x FIR oversampling. Both chains run on the same kick loop in the same run.

#include "processor/PluginProcessor.h"
#include "tools/common/KickSynth.h"

#include <benchmark/benchmark.h>

namespace
{
// Samples per block for both chains; StockChain sizes its oversampling, rumble buffer and gate
// array to this, so process relies on blocks no longer than this.
constexpr int compareBlock = 512;

// Call prepare once, before the first process call.
class StockChain
{
public:
    void prepare (double sampleRate)
    {
        rate = sampleRate;
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) compareBlock, 2 };
        oversampling.initProcessing ((size_t) compareBlock);
        oversampling.reset();
        reverb.setSampleRate (sampleRate);
        juce::Reverb::Parameters params;
        params.roomSize = 0.8f;
        params.wetLevel = 0.5f;
        params.dryLevel = 0.0f;
        reverb.setParameters (params);
        for (auto* filter : { &lowPass, &highPass })
            filter->prepare (spec);
        lowPass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
        lowPass.setCutoffFrequency (400.0f);
        highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        highPass.setCutoffFrequency (20.0f);
        rumble.setSize (2, compareBlock);
        // The envelope falls linearly from 1 to 0 in half a second at any rate: at 48000 Hz the
        // step is 1/24000, so 24000 samples.
        envelopeStep = (float) (1.0 / (0.5 * sampleRate)); // one beat at 120 bpm
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            const float kick = 0.5f * (buffer.getSample (0, i) + buffer.getSample (1, i));
            // A peak follower that decays by a fixed factor per sample, whatever the rate: from
            // 1.0 it halves in about 990 samples, about 21 ms at 48 kHz.
            follower = std::max (follower * 0.9993f, std::abs (kick));
            // Hysteresis: an onset needs the follower above 0.04 when it was at or below 0.02 on
            // the sample before. From a peak of 1.0 it takes about 5590 samples, about 0.12 s at
            // 48 kHz, to fall back to 0.02 and re-arm.
            const bool onset = follower > 0.04f && ! wasAbove;
            wasAbove = follower > 0.02f;
            // The step below is taken on the same sample, so the gate starts just under 1.
            if (onset)
                envelope = 1.0f;
            envelope = std::max (0.0f, envelope - envelopeStep);
            // Kept per sample so the gain can be applied after the reverb and filters have run
            // over the whole block.
            gate[(size_t) i] = envelope;
            rumble.setSample (0, i, envelope > 0.0f ? kick : 0.0f);
            rumble.setSample (1, i, envelope > 0.0f ? kick : 0.0f);
        }
        // The reverb's dry level is 0, so rumble now holds only the wet signal.
        reverb.processStereo (rumble.getWritePointer (0), rumble.getWritePointer (1), n);
        juce::dsp::AudioBlock<float> rumbleBlock (rumble);
        // Low-pass at 400 Hz, then high-pass at 20 Hz, leaving a 20 to 400 Hz band.
        lowPass.process (juce::dsp::ProcessContextReplacing<float> (rumbleBlock));
        highPass.process (juce::dsp::ProcessContextReplacing<float> (rumbleBlock));
        // Half of the gated, filtered reverb is added onto the kick, channel by channel.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.getWritePointer (ch)[i] += 0.5f * gate[(size_t) i] * rumble.getSample (ch, i);

        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), 2, (size_t) n);
        // Three 2x stages make 8x, so up holds 8n samples per channel for tanh to clip.
        auto up = oversampling.processSamplesUp (block);
        for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
        {
            auto* x = up.getChannelPointer (ch);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                x[i] = std::tanh (x[i]);
        }
        // Down-sampling writes straight back into buffer through block.
        oversampling.processSamplesDown (block);
    }

private:
    double rate = 48000.0;
    // Two channels, three 2x stages (8x), half-band equiripple FIR, maximum quality, no integer
    // latency.
    juce::dsp::Oversampling<float> oversampling { 2, 3, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false };
    juce::Reverb reverb;
    juce::dsp::StateVariableTPTFilter<float> lowPass, highPass;
    juce::AudioBuffer<float> rumble;
    std::array<float, compareBlock> gate {};
    float follower = 0.0f, envelope = 0.0f, envelopeStep = 0.0f;
    bool wasAbove = false;
};

// Both chains see the same material: consecutive blocks of the same kick loop, with the rtf
// counter worked out the same way.
template <typename Process>
void runLoop (benchmark::State& state, double rate, int totalChannels, Process&& process)
{
    const auto loop = KickSynth::kickLoop (4, 120.0, rate, 2);
    juce::AudioBuffer<float> block (totalChannels, compareBlock);
    int position = 0;
    std::int64_t samples = 0;
    for (auto _ : state)
    {
        // A tail shorter than a block is skipped, and the loop starts over.
        if (position + compareBlock > loop.getNumSamples())
            position = 0;
        // Channels past the two copied below stay silent.
        block.clear();
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, loop, ch, position, compareBlock);
        process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position += compareBlock;
        samples += compareBlock;
    }
    state.counters["rtf"] = benchmark::Counter ((double) samples / rate, benchmark::Counter::kIsRate);
}

void compareOurs (benchmark::State& state, double rate)
{
    GrumboltLiteAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (rate, compareBlock);
    processor.prepareToPlay (rate, compareBlock);
    juce::MidiBuffer midi;
    // The block gets as many channels as the processor takes as input, and it is processed in
    // place.
    runLoop (state, rate, processor.getTotalNumInputChannels(), [&] (auto& block) { processor.processBlock (block, midi); });
}

void compareStock (benchmark::State& state, double rate)
{
    StockChain chain;
    chain.prepare (rate);
    runLoop (state, rate, 2, [&] (auto& block) { chain.process (block); });
}

// Runs during static initialisation, before main, and registers six benchmarks: both chains at
// each of three rates.
const bool registered = [] {
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto suffix = std::to_string ((int) rate);
        benchmark::RegisterBenchmark (("Compare/Ours/" + suffix).c_str(), compareOurs, rate)->Unit (benchmark::kMicrosecond);
        benchmark::RegisterBenchmark (("Compare/Stock/" + suffix).c_str(), compareStock, rate)->Unit (benchmark::kMicrosecond);
    }
    return true;
}();
} // namespace
