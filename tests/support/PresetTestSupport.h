#pragma once

// Helpers for the preset tests: what the library lists, what the page state holds, what the
// files on disk are, and how often the page was told about a change.

#include "UserPresetFolder.h"

#include <map>

// The uuids of these preset indexes, in their order.
inline juce::StringArray uuidsOf (const tarvo::PresetManager& manager, const std::vector<int>& indexes)
{
    juce::StringArray uuids;
    for (const int i : indexes)
        uuids.add (manager.getPresets()[(size_t) i].uuid);
    return uuids;
}

// The property names of a page state object, in their order.
inline juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    for (const auto& p : object.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

// Every file below the folder with its bytes, to show that something left them alone.
inline std::map<juce::String, juce::MemoryBlock> snapshotOf (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        files[entry.getFile().getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

// Counts the change notifications the page would get.
struct Notifications
{
    explicit Notifications (tarvo::PresetManager& m) : manager (m)
    {
        manager.changeCallback = [this] { ++count; };
    }
    ~Notifications() { manager.changeCallback = nullptr; }
    tarvo::PresetManager& manager;
    int count = 0;
};
