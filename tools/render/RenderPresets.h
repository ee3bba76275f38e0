#pragma once

#include "processor/PluginProcessor.h"

#include <optional>
#include <ostream>

// The renderer's state and preset options. Each operation returns the one-line reason when it
// cannot do what was asked, and then changes nothing.
namespace RenderPresets
{
// Applies a host state chunk from the file.
std::optional<juce::String> loadState (GrumboltLiteAudioProcessor& processor, const juce::File& file);

// Applies a preset: the first in list order with this exact name (factory presets come first),
// else the preset file at this path.
std::optional<juce::String> loadPreset (GrumboltLiteAudioProcessor& processor, const juce::String& nameOrPath);

// Writes the host state chunk through a temporary file beside the target.
std::optional<juce::String> saveState (GrumboltLiteAudioProcessor& processor, const juce::File& file);

// One line per preset in list order: name, category, "factory" or "user", uuid; tab-separated.
void list (GrumboltLiteAudioProcessor& processor, std::ostream& out);
} // namespace RenderPresets
