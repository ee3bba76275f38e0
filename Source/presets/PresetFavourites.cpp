#include "PresetFavourites.h"

#include "storage/FileLock.h"
#include "storage/SafeFile.h"

namespace tarvo
{
namespace
{
// The longest uuid a preset can have: "user:" and a path within the folder.
constexpr int maxUuidLength = 4096;
} // namespace

PresetFavourites::PresetFavourites (juce::File favouritesFile) : file (std::move (favouritesFile)) {}

bool PresetFavourites::isStorableUuid (const juce::String& uuid)
{
    return uuid.isNotEmpty() && uuid.length() <= maxUuidLength && ! uuid.containsAnyOf ("\r\n\t");
}

PresetFavourites::Entries PresetFavourites::fromText (const juce::String& fileText)
{
    // The framework takes an overlong UTF-8 sequence for valid and keeps its bytes, while it
    // counts and writes a string by its characters: a uuid holding one would be written back
    // cut short. Re-encoded, every character is stored as the bytes that write back.
    const juce::String text (fileText.toUTF32());
    Entries read;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.isEmpty())
            continue;
        // A line that cannot be a stored uuid names no preset; kept, it would only be carried
        // along into every rewrite of the file.
        if (line.containsChar ('\t'))
            read.legacy.insert (line);
        else if (isStorableUuid (line))
            read.uuids.insert (line);
    }
    return read;
}

juce::String PresetFavourites::toText (const std::set<juce::String>& uuids)
{
    juce::StringArray lines;
    for (const auto& uuid : uuids)
        lines.add (uuid);
    auto text = lines.joinIntoString ("\r\n");

    // The reader takes a byte order mark at the start of the file for the encoding's and drops
    // it: a first uuid that begins with that character gets a mark of the file's own before it.
    constexpr juce::juce_wchar byteOrderMark = 0xfeff;
    if (text[0] == byteOrderMark)
        text = juce::String::charToString (byteOrderMark) + text;
    return text;
}

void PresetFavourites::loadFavourites()
{
    const bool readable = file.existsAsFile() && file.getSize() <= maxFileBytes;
    entries = readable ? fromText (file.loadFileAsString()) : Entries();
}

void PresetFavourites::saveFavourites() const
{
    file.getParentDirectory().createDirectory();
    SafeFile::replaceWithText (file, toText (entries.uuids));
}

bool PresetFavourites::Entries::takeLegacy (const std::vector<PresetLibrary::PresetInfo>& presets)
{
    if (legacy.empty())
        return false;
    bool added = false;
    for (const auto& preset : presets)
        if (legacy.count (preset.category + "\t" + preset.name) > 0)
            added = uuids.insert (preset.uuid).second || added;
    legacy.clear();
    return added;
}

void PresetFavourites::resolveLegacyFavourites (const std::vector<PresetLibrary::PresetInfo>& presets)
{
    if (! entries.takeLegacy (presets))
        return;

    // What was read may be stale by now: resolve what the file holds at this moment.
    const FileLock lock (lockFile());
    loadFavourites();
    if (entries.takeLegacy (presets))
        saveFavourites();
}

void PresetFavourites::setFavourite (const std::vector<PresetLibrary::PresetInfo>& presets, const juce::String& uuid, bool on)
{
    const FileLock lock (lockFile());
    loadFavourites();
    entries.takeLegacy (presets);
    if (on && isStorableUuid (uuid))
        entries.uuids.insert (uuid);
    else
        entries.uuids.erase (uuid);
    saveFavourites();
}
} // namespace tarvo
