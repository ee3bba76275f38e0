#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The editor's look and size, remembered per user for every instance in every host in one JSON
// object, "ui-settings.json" beside the user preset folder. Not part of the host's project.
namespace UiSettings
{
// A settings file beyond this is not read (it behaves as empty), and a change that would make
// the file larger is not written.
inline constexpr juce::int64 maxFileBytes = 1 << 20;

juce::File uiSettingsFile();

// Always an object (a DynamicObject): a missing, unreadable, oversized or malformed file, or one that holds
// anything but an object, gives an empty one.
juce::var loadUiSettings();

// What loadUiSettings makes of a file's text (read as the framework reads a text file).
juce::var fromText (const juce::String& text);

// The file's text for these settings: empty when it would be over the size limit.
juce::String toText (const juce::var& settings);

// One read-modify-write, under a lock shared by every editor in the process: `change` edits the
// loaded settings and returns whether they need writing. The file is then replaced as a whole,
// so readers, which take no lock, never see half of it; every key the change leaves alone is
// written back as it was read, null values included. False when nothing was written.
bool update (const std::function<bool (juce::DynamicObject& settings)>& change);
} // namespace UiSettings
