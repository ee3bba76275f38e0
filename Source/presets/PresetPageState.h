#pragma once

#include "PresetLibrary.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tarvo
{
class PresetManager;

// The object the page learns everything about presets from, keys in this order: the current
// preset, the cycle filter, the cycle's uuids, the whole list, the navigation order of the
// whole list (indexes into it), and a serial that grows with every object built, so a page
// that receives two of them can tell the newer. Built anew on every call but
// for the list, which is shared until the list changes and then built anew, so what the page is
// handed is a snapshot as long as nobody writes into it. Message thread only: the list and the
// cycle are read without the lock.
juce::var makePresetPageState (const PresetManager& manager);

// The list part of that object: one object per preset, in list order.
juce::var makePresetList (const std::vector<PresetLibrary::PresetInfo>& presets);
} // namespace tarvo
