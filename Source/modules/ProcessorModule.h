#pragma once

#include <juce_dsp/juce_dsp.h>

struct MeterState;

namespace mseg
{
struct Data;
}

// A processing stage owned by the processor. The processor calls every module in list order:
// prepare and reset on the message thread, setTransport and process once per block on the
// audio thread. A module takes its settings from a source of its own type (the plug-in hands
// each module one that reads its parameters).
class ProcessorModule
{
public:
    virtual ~ProcessorModule() = default;

    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    // mainBlock is processed in place; sideChainBlock has no channels when there is no usable
    // side-chain. Never longer than the prepared maximum block size.
    virtual void process (juce::dsp::AudioBlock<float>& mainBlock,
                          const juce::dsp::AudioBlock<const float>& sideChainBlock) = 0;

    // Clears all signal state: filters, delays, envelopes, smoothers to their targets.
    virtual void reset() = 0;

    // The reset the processor asks for from the audio thread (bypass engage, silence standby,
    // non-finite output).
    virtual void resetFromAudio() { reset(); }

    virtual void setTransport (double bpm, double ppqPosition, bool isPlaying)
    {
        juce::ignoreUnused (bpm, ppqPosition, isPlaying);
    }

    virtual int getLatencySamples() const = 0;

    // May be null: every meter write is skipped then.
    virtual void setMeterSink (MeterState* meter) = 0;

    virtual juce::String getName() const = 0;

    virtual int getNumMsegs() const { return 0; }
    virtual mseg::Data* getMsegData (int index)
    {
        juce::ignoreUnused (index);
        return nullptr;
    }
};
