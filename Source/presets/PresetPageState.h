#pragma once

#include <juce_core/juce_core.h>

namespace tarvo
{
class PresetManager;

// The object the page learns everything about presets from, keys in this order: the current
// preset, the cycle filter, the cycle's uuids and the whole list. Built anew on every call, so
// what the page is handed is a snapshot. Message thread only: the list and the cycle are read
// without the lock.
juce::var makePresetPageState (const PresetManager& manager);
} // namespace tarvo
