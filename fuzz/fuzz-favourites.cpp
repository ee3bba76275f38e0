// libFuzzer target: favourites files into the favourites of a real processor's preset library.
//
// Each input is a favourites file as an instance reads it at start-up or after a change on disk:
// the reader, then the resolution of old "category<tab>name" lines against the preset list
// (factory presets and two user presets), then the file written back with what was kept. Checked
// on every input, in memory, through the same functions the file's loader and writer call:
//  - each favourite kept is a storable uuid: one line, no tab, not empty, at most 4096 characters;
//  - the kept favourites survive a write and a second read: the same flags and the same file;
//  - for a plain ASCII file, exactly the presets named by a uuid line or by their old
//    "category<tab>name" line are favourites.
// The files cost far more than the reading, so the whole round trip through the file in the
// target's own home, by two favourites of the library's own kind (one for each of two instances:
// the lock, the re-read, the replace), runs on the first input and on every 32nd after it; there
// it must give the flags and the file that the in-memory reading gave, and reading leaves every
// other file of the data folder as it was at the start.
// The preset list does not depend on the file: a real processor scans it once.

#include "FuzzHome.h"
#include "processor/PluginProcessor.h"
#include "storage/DataFolder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace
{
constexpr int maxStorableUuidLength = 4096;
constexpr int fileRoundTripEvery = 32;

int inputCount = 0;

juce::File home, dataFolder, favouritesFile, favouritesLock;
std::vector<tarvo::PresetLibrary::PresetInfo> presetList;       // as the processor's library lists it
std::map<juce::String, std::vector<std::size_t>> presetIndices; // of each uuid in the list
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

// The favourite flag of every preset, in list order, as the library sets them. Looked up from
// the few favourites a file holds, not from the many presets of the list.
std::vector<bool> flags (const std::set<juce::String>& uuids)
{
    std::vector<bool> result (presetList.size(), false);
    for (const auto& uuid : uuids)
        if (const auto listed = presetIndices.find (uuid); listed != presetIndices.end())
            for (const auto i : listed->second)
                result[i] = true;
    return result;
}

std::vector<bool> flags (const tarvo::PresetFavourites& favourites) { return flags (favourites.getUuids()); }

// The bytes as the framework reads a text file.
juce::String readText (const void* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    return in.readEntireStreamAsString();
}

// What an instance keeps of a file's text: the flags, once old entries are resolved, and the
// text it writes.
struct Kept
{
    std::vector<bool> flags;
    juce::String written;
};

Kept keep (const juce::String& text)
{
    auto entries = tarvo::PresetFavourites::fromText (text);
    entries.takeLegacy (presetList);
    return { flags (entries.uuids), tarvo::PresetFavourites::toText (entries.uuids) };
}

// The written text as the next reader of the file gets it.
juce::String readBack (const juce::String& written)
{
    const auto bytes = written.toRawUTF8();
    return readText (bytes, std::strlen (bytes));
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
// Every line of a written file is a uuid that can be stored.
void checkStorable (const juce::String& written)
{
    if (written.isEmpty())
        return;
    for (const auto& uuid : juce::StringArray::fromTokens (written, "\n", {}))
    {
        const auto line = uuid.trimCharactersAtEnd ("\r");
        if (line.isEmpty() || line.length() > maxStorableUuidLength || line.containsAnyOf ("\r\n\t"))
            __builtin_trap();
    }
}

// The input as the favourites file, read by two instances, each writing back what it read:
// what the file holds afterwards, and what they kept, must be what the reading in memory gave.
void checkFileRoundTrip (const std::uint8_t* data, std::size_t size, const Kept& inMemory, const juce::String& writtenAsRead)
{
    FuzzHome::writeInput (favouritesFile, data, size);

    tarvo::PresetFavourites first (favouritesFile), second (favouritesFile);
    read (first);
    if (otherFiles() != otherFilesAtStart)
        __builtin_trap();
    if (flags (first) != inMemory.flags)
        __builtin_trap();

    const auto written = writeBack (first);
    if (written != writtenAsRead || flags (first) != inMemory.flags)
        __builtin_trap();

    // A second instance reading what the first one wrote.
    read (second);
    if (flags (second) != inMemory.flags || writeBack (second) != written)
        __builtin_trap();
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
        for (std::size_t i = 0; i < presetList.size(); ++i)
            presetIndices[presetList[i].uuid].push_back (i);
        favouritesFile = processor.getPresetManager()->getUserPresetDir().getChildFile (tarvo::PresetManager::favouritesFileName);
    }
    dataFolder = DataFolder::get();
    favouritesLock = favouritesFile.getSiblingFile (favouritesFile.getFileName() + tarvo::PresetFavourites::lockFileSuffix);
    otherFilesAtStart = otherFiles();

    std::atexit ([] {
        presetList.clear();
        presetIndices.clear();
        juce::shutdownJuce_GUI();
        home.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) tarvo::PresetFavourites::maxFileBytes)
        return 0;

    const auto kept = keep (readText (data, size));
    const auto writtenAsRead = readBack (kept.written);
    checkStorable (writtenAsRead);

    // A second instance reading what the first one wrote.
    const auto second = keep (writtenAsRead);
    if (second.flags != kept.flags || second.written != kept.written)
        __builtin_trap();

    if (isPlainAscii (data, size))
    {
        const auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 ((const char*) data, (int) size));
        for (size_t i = 0; i < presetList.size(); ++i)
        {
            const bool named = lines.contains (presetList[i].uuid, false) || lines.contains (presetList[i].category + "\t" + presetList[i].name, false);
            if (named != kept.flags[i])
                __builtin_trap();
        }
    }

    if (inputCount++ % fileRoundTripEvery == 0)
        checkFileRoundTrip (data, size, kept, writtenAsRead);
    return 0;
}
