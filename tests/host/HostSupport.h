#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <iostream>

// What every host test needs: the bundle under test, loading it, and finding its parameters.
namespace hostsupport
{
inline juce::String& pluginPath()
{
    static juce::String path;
    return path;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double rate = 48000.0, int block = 512,
                                                              const juce::String& bundle = pluginPath())
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle);
    if (found.isEmpty())
        return nullptr;

    juce::String error;
    return format.createInstanceFromDescription (*found[0], rate, block, error);
}

inline juce::AudioProcessorParameter* byName (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

inline juce::AudioProcessor::BusesLayout layoutOf (int in, int out, int side)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (in));
    layout.inputBuses.add (side > 0 ? juce::AudioChannelSet::canonicalChannelSet (side) : juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (out));
    return layout;
}

// The seed of the random choices of the stress tests, printed once; GRUMBOLT_STRESS_SEED replays it.
inline unsigned stressSeed()
{
    static const unsigned seed = [] {
        const auto text = juce::SystemStats::getEnvironmentVariable ("GRUMBOLT_STRESS_SEED", "");
        const unsigned value = text.isNotEmpty() ? (unsigned) text.getLargeIntValue() : (unsigned) juce::Time::currentTimeMillis();
        std::cout << "stress seed " << value << " (GRUMBOLT_STRESS_SEED=" << value << " replays it)\n";
        return value;
    }();
    return seed;
}

// Prepares twice: the wrapper reports latency on activation, after the host's first read.
inline void prepare (juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.prepareToPlay (rate, block);
    plugin.releaseResources();
    plugin.prepareToPlay (rate, block);
}
} // namespace hostsupport
