#pragma once

#include "KickStrip.h"
#include "ProcessorModule.h"

// The second and last module: output gain, DC blocker, meters and the oversampled clipper.
// Reads its parameters once per block and hands the whole block to the strip.
class KickStripModule : public ProcessorModule
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& mainBlock,
                  const juce::dsp::AudioBlock<const float>& sideChainBlock) override;
    void reset() override;

    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void linkParameters (juce::AudioProcessorValueTreeState& state) override;

    // Read by the processor timer on the message thread while audio runs.
    int getLatencySamples() const override { return latency.load (std::memory_order_relaxed); }
    void setMeterSink (MeterState* newMeter) override { meter = newMeter; }
    juce::String getName() const override { return "Strip"; }

private:
    int requestedFactor() const;
    void setStripTargets();

    KickStrip strip;
    std::atomic<int> latency { 0 };

    std::atomic<float>* clipOnParam = nullptr;
    std::atomic<float>* ceilingParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* oversamplingParam = nullptr;
    MeterState* meter = nullptr;
};
