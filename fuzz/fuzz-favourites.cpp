// libFuzzer target: favourites files into the favourites of a real processor's preset library.
//
// Each input becomes the favourites file of the target's own home and is read as an instance
// reads it at start-up or after a change on disk: the reader, then the resolution of old
// "category<tab>name" lines against the preset list (factory presets and two user presets),
// which rewrites the file once when it finds something. Checked on every input:
//  - reading leaves every other file of the data folder as it was at the start;
//  - each favourite kept is a storable uuid: one line, no tab, not empty, at most 4096 characters;
//  - the kept favourites survive a write and a second read: the same flags and the same file;
//  - for a plain ASCII file, exactly the presets named by a uuid line or by their old
//    "category<tab>name" line are favourites.
// The preset list does not depend on the file: a real processor scans it once, and every input
// is read by two favourites of the library's own kind, one for each of two instances.

#include "FuzzHome.h"
#include "processor/PluginProcessor.h"
#include "storage/DataFolder.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
constexpr int maxStorableUuidLength = 4096;

juce::File home, dataFolder, favouritesFile, favouritesLock;
std::vector<tarvo::PresetLibrary::PresetInfo> presetList; // as the processor's library lists it
std::map<juce::String, juce::MemoryBlock> otherFilesAtStart;

// Every file of the data folder but the favourites file and its lock file, with its bytes.
std::map<juce::String, juce::MemoryBlock> otherFiles()
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (dataFolder, true, "*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (file == favouritesFile || file == favouritesLock)
            continue;
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        files[file.getRelativePathFrom (dataFolder)] = bytes;
    }
    return files;
}

// The favourite flag of every preset, in list order, as the library sets them.
std::vector<bool> flags (const tarvo::PresetFavourites& favourites)
{
    std::vector<bool> result;
    for (const auto& preset : presetList)
        result.push_back (favourites.getUuids().count (preset.uuid) > 0);
    return result;
}

// What an instance does with the file it finds: read it, resolve old entries against its list.
void read (tarvo::PresetFavourites& favourites)
{
    favourites.loadFavourites();
    favourites.resolveLegacyFavourites (presetList);
}

// The page's favourite switch, set to what it shows: the set stays, the file is written.
juce::String writeBack (tarvo::PresetFavourites& favourites)
{
    const auto& probe = presetList.front().uuid;
    favourites.setFavourite (presetList, probe, favourites.getUuids().count (probe) > 0);
    return favouritesFile.loadFileAsString();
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

    {
        GrumboltLiteAudioProcessor processor;
        presetList = processor.getPresetManager()->getPresets();
        favouritesFile = processor.getPresetManager()->getUserPresetDir().getChildFile (tarvo::PresetManager::favouritesFileName);
    }
    dataFolder = DataFolder::get();
    favouritesLock = favouritesFile.getSiblingFile (favouritesFile.getFileName() + tarvo::PresetFavourites::lockFileSuffix);
    otherFilesAtStart = otherFiles();

    std::atexit ([] {
        presetList.clear();
        juce::shutdownJuce_GUI();
        home.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzHome::writeInput (favouritesFile, data, size);

    tarvo::PresetFavourites first (favouritesFile), second (favouritesFile);
    read (first);
    if (otherFiles() != otherFilesAtStart)
        __builtin_trap();
    const auto firstFlags = flags (first);

    const auto written = writeBack (first);
    if (written.isNotEmpty())
    {
        for (const auto& uuid : juce::StringArray::fromTokens (written, "\n", {}))
        {
            const auto line = uuid.trimCharactersAtEnd ("\r");
            if (line.isEmpty() || line.length() > maxStorableUuidLength || line.containsAnyOf ("\r\n\t"))
                __builtin_trap();
        }
    }
    if (flags (first) != firstFlags)
        __builtin_trap();

    // A second instance reading what the first one wrote.
    read (second);
    if (flags (second) != firstFlags || writeBack (second) != written)
        __builtin_trap();

    if (isPlainAscii (data, size))
    {
        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 ((const char*) data, (int) size));
        for (size_t i = 0; i < presetList.size(); ++i)
        {
            const bool named = lines.contains (presetList[i].uuid, false) || lines.contains (presetList[i].category + "\t" + presetList[i].name, false);
            if (named != firstFlags[i])
                __builtin_trap();
        }
    }
    return 0;
}
