// libFuzzer target: favourites files into the preset library of a real processor.
//
// Each input becomes the favourites file of the target's own home and is read as an instance
// reads it at start-up or after a change on disk: the reader, then a scan that resolves old
// "category<tab>name" lines against the preset list (factory presets and two user presets) and
// rewrites the file once when that finds something. Checked on every input:
//  - reading leaves every other file of the data folder as it was;
//  - each favourite kept is a storable uuid: one line, no tab, not empty, at most 4096 characters;
//  - the kept favourites survive a write and a second read: the same flags and the same file;
//  - for a plain ASCII file, exactly the presets named by a uuid line or by their old
//    "category<tab>name" line are favourites.

#include "DataFolder.h"
#include "FuzzHome.h"
#include "PluginProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <map>

namespace
{
constexpr int maxStorableUuidLength = 4096;

juce::File home;
GrumboltLiteAudioProcessor* processor = nullptr;

tarvo::PresetManager& manager() { return *processor->getPresetManager(); }
juce::File favouritesFile() { return manager().getUserPresetDir().getChildFile (tarvo::PresetManager::favouritesFileName); }

std::map<juce::String, juce::MemoryBlock> otherFiles()
{
    std::map<juce::String, juce::MemoryBlock> files;
    const auto folder = DataFolder::get();
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        if (entry.getFile() == favouritesFile())
            continue;
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        files[entry.getFile().getRelativePathFrom (folder)] = bytes;
    }
    return files;
}

std::map<juce::String, bool> flags()
{
    std::map<juce::String, bool> result;
    for (const auto& preset : manager().getPresets())
        result[preset.uuid] = preset.favourite;
    return result;
}

// What an instance does with the file it finds: read it, scan (resolving old entries).
void read()
{
    manager().loadFavourites();
    manager().rescan();
}

// The page's favourite switch, set to what it shows: the set stays, the file is written.
juce::String writeBack()
{
    const auto& probe = manager().getPresets().front();
    manager().setFavourite (probe.uuid, probe.favourite);
    return favouritesFile().loadFileAsString();
}

bool isPlainAscii (const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == 0 || data[i] >= 0x80)
            return false;
    return size > 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    home = FuzzHome::create();
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance(); // this thread is the message thread

    // Two user presets, one with its own uuid and one named by its path, beside the migration
    // marker, so old entries can name user presets as well as factory ones.
    const auto presets = tarvo::PresetManager::getUserPresetDir ("TARVO", "Grumbolt Lite");
    presets.getChildFile ("Mine").createDirectory();
    presets.getChildFile (tarvo::PresetManager::migratedMarkerName).replaceWithText ("2026-01-01T00:00:00.000Z");
    const auto params = juce::String ("<PARAMS stateVersion=\"1\"><PARAM id=\"env_thresh\" value=\"-20\"/></PARAMS>");
    presets.getChildFile ("Mine/Pump.preset")
        .replaceWithText ("<TarvoPreset format=\"1\" uuid=\"u-pump\" name=\"Pump\" category=\"Mine\">" + params + "</TarvoPreset>");
    presets.getChildFile ("Low End.preset").replaceWithText ("<TarvoPreset name=\"Low End\">" + params + "</TarvoPreset>");

    processor = new GrumboltLiteAudioProcessor();
    std::atexit ([] {
        delete processor;
        juce::shutdownJuce_GUI();
        home.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto file = favouritesFile();
    // The framework's replace deletes the file for no bytes; an empty file is a case of its own.
    if (! (size > 0 ? file.replaceWithData (data, size) : file.deleteFile() && file.create().wasOk()))
        std::abort();
    const auto before = otherFiles();

    read();
    if (otherFiles() != before)
        __builtin_trap();
    const auto firstFlags = flags();

    const auto written = writeBack();
    if (written.isNotEmpty())
    {
        for (const auto& uuid : juce::StringArray::fromTokens (written, "\n", {}))
        {
            const auto line = uuid.trimCharactersAtEnd ("\r");
            if (line.isEmpty() || line.length() > maxStorableUuidLength || line.containsAnyOf ("\r\n\t"))
                __builtin_trap();
        }
    }
    if (flags() != firstFlags)
        __builtin_trap();

    // A second instance reading what the first one wrote.
    read();
    if (flags() != firstFlags || writeBack() != written)
        __builtin_trap();

    if (isPlainAscii (data, size))
    {
        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 ((const char*) data, (int) size));
        for (const auto& preset : manager().getPresets())
        {
            const bool named = lines.contains (preset.uuid, false) || lines.contains (preset.category + "\t" + preset.name, false);
            if (named != firstFlags.at (preset.uuid))
                __builtin_trap();
        }
    }
    return 0;
}
