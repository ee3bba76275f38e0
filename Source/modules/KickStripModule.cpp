#include "KickStripModule.h"

#include "MeterState.h"

void KickStripModule::setSettingsSource (const SettingsSource<Settings>* source)
{
    settingsSource = source;
}

void KickStripModule::pullSettings()
{
    if (settingsSource != nullptr)
        settingsSource->read (settings);
}

int KickStripModule::requestedFactor() const
{
    return 1 << juce::jlimit (0, 3, settings.oversamplingIndex);
}

void KickStripModule::setStripTargets()
{
    pullSettings();
    strip.setTargets (settings.outputDb, settings.ceilingDb, settings.clipOn, requestedFactor());
}

void KickStripModule::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The strip starts from the parameters' current values: the output gain and the clipper's
    // ceiling and mix jump to them here, so a host re-activating the plug-in (or a state set
    // before the first prepare) never hears a glide from 0 dB towards the user's settings.
    setStripTargets();
    strip.prepare (spec.sampleRate, (int) spec.numChannels);
    latency.store (strip.getLatencySamples(), std::memory_order_relaxed);
}

void KickStripModule::reset()
{
    strip.reset();
}

void KickStripModule::resetFromAudio()
{
    reset();
    if (meter != nullptr)
    {
        meter->clipPeakDb.store (MeterState::clipPeakRestDb, std::memory_order_relaxed);
        meter->clipOverDb.store (MeterState::clipOverRestDb, std::memory_order_relaxed);
    }
}

void KickStripModule::process (juce::dsp::AudioBlock<float>& mainBlock,
                               const juce::dsp::AudioBlock<const float>&)
{
    const int c = (int) mainBlock.getNumChannels();
    const int n = (int) mainBlock.getNumSamples();
    if (c == 0 || n == 0)
        return;

    setStripTargets();

    float* channels[2] {};
    const int stripChannels = juce::jmin (c, 2);
    for (int ch = 0; ch < stripChannels; ++ch)
        channels[ch] = mainBlock.getChannelPointer ((size_t) ch);
    strip.process (channels, stripChannels, n);

    latency.store (strip.getLatencySamples(), std::memory_order_relaxed);

    if (meter != nullptr)
    {
        meter->clipPeakDb.store (strip.peakDb, std::memory_order_relaxed);
        meter->clipOverDb.store (strip.overDb, std::memory_order_relaxed);
    }
}
