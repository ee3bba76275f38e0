#pragma once

#include "KickStrip.h"
#include "ProcessorModule.h"
#include "SettingsSource.h"

// The kick strip as a module: output gain, DC blocker, meters and the oversampled clipper on the
// sum of kick and rumble. Reads its settings once per block and hands the whole block to the strip.
class KickStripModule : public ProcessorModule
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& mainBlock,
                  const juce::dsp::AudioBlock<const float>& sideChainBlock) override;
    void reset() override;
    // Also puts the clip meters to rest: the processor resets from the audio thread when the
    // chain stops making the sound (bypass, standby).
    void resetFromAudio() override;

    // The strip's parameters for one chunk.
    struct Settings
    {
        bool clipOn = false;
        float ceilingDb = 0.0f;
        float outputDb = 0.0f;
        int oversamplingIndex = 0; // 1x, 2x, 4x, 8x
    };

    // Where prepare and every chunk take the settings from (the plug-in's parameters). Without
    // a source the strip keeps the settings last handed to setSettings.
    void setSettingsSource (const SettingsSource<Settings>* source);
    void setSettings (const Settings& newSettings) { settings = newSettings; }

    // Read by the processor timer on the message thread while audio runs.
    int getLatencySamples() const override { return latency.load (std::memory_order_relaxed); }
    void setMeterSink (MeterState* newMeter) override { meter = newMeter; }
    juce::String getName() const override { return "Strip"; }

private:
    int requestedFactor() const;
    void pullSettings();
    void setStripTargets();

    KickStrip strip;
    std::atomic<int> latency { 0 };

    Settings settings;
    const SettingsSource<Settings>* settingsSource = nullptr;
    MeterState* meter = nullptr;
};
