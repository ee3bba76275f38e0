#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Drives the real processor the way a host does: sets parameters through the parameter objects,
// picks a bus layout, prepares, and feeds blocks.
struct ProcessorHarness
{
    explicit ProcessorHarness (double rate = 48000.0, int block = 512, int mainIn = 2, int mainOut = 2, int side = 1)
        : sampleRate (rate), blockSize (block)
    {
        setLayout (mainIn, mainOut, side);
    }

    bool setLayout (int mainIn, int mainOut, int side)
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (mainIn);
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (mainOut);
        layout.inputBuses.getReference (1) = side > 0 ? juce::AudioChannelSet::canonicalChannelSet (side)
                                                      : juce::AudioChannelSet::disabled();
        return processor.setBusesLayout (layout);
    }

    void set (const juce::String& id, float value)
    {
        auto* param = processor.getState().getParameter (id);
        jassert (param != nullptr);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // With the rumble fader at zero the rumble engine passes the kick through untouched, which
    // isolates the processor spine and the kick strip.
    void kickOnly() { set ("mix_lvl", 0.0f); }

    void prepare()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    int numBufferChannels() const
    {
        return juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    }

    // A buffer shaped like the host's: main input channels first, then the side-chain.
    juce::AudioBuffer<float> makeBuffer (int numSamples) const
    {
        juce::AudioBuffer<float> buffer (numBufferChannels(), numSamples);
        buffer.clear();
        return buffer;
    }

    int sideChainChannel() const { return processor.getChannelIndexInProcessBlockBuffer (true, 1, 0); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        processor.processBlock (buffer, midi);
    }

    double sampleRate;
    int blockSize;
    GrumboltLiteAudioProcessor processor;
    juce::MidiBuffer midi;
};

// A sine on every main channel of the buffer, continuing from `start` samples.
inline void fillSine (juce::AudioBuffer<float>& buffer, int channels, double hz, float amplitude, double sampleRate,
                      juce::int64 start = 0)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) (start + i) / sampleRate));
}
