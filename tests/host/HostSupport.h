#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

// What every host test needs: the bundle under test, loading it, and finding its parameters.
namespace hostsupport
{
inline juce::String& pluginPath()
{
    static juce::String path;
    return path;
}

inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double rate = 48000.0, int block = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, pluginPath());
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

// Prepares twice: the wrapper reports latency on activation, after the host's first read.
inline void prepare (juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.prepareToPlay (rate, block);
    plugin.releaseResources();
    plugin.prepareToPlay (rate, block);
}
} // namespace hostsupport
