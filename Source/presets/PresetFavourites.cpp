#include "PresetFavourites.h"

#include "storage/FileLock.h"
#include "storage/SafeFile.h"

namespace tarvo
{
namespace
{
// A favourites file holds one uuid a line; a few thousand favourites are a few hundred kB.
constexpr juce::int64 maxFavouritesFileBytes = 4 << 20;

// The longest uuid a preset can have: "user:" and a path within the folder.
constexpr int maxUuidLength = 4096;
} // namespace

PresetFavourites::PresetFavourites (juce::File favouritesFile) : file (std::move (favouritesFile)) {}

bool PresetFavourites::isStorableUuid (const juce::String& uuid)
{
    return uuid.isNotEmpty() && uuid.length() <= maxUuidLength && ! uuid.containsAnyOf ("\r\n\t");
}

void PresetFavourites::loadFavourites()
{
    favourites.clear();
    legacyFavourites.clear();

    if (! file.existsAsFile() || file.getSize() > maxFavouritesFileBytes)
        return;

    // The framework takes an overlong UTF-8 sequence for valid and keeps its bytes, while it
    // counts and writes a string by its characters: a uuid holding one would be written back
    // cut short. Re-encoded, every character is stored as the bytes that write back.
    const juce::String text (file.loadFileAsString().toUTF32());
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.isEmpty())
            continue;
        // A line that cannot be a stored uuid names no preset; kept, it would only be carried
        // along into every rewrite of the file.
        if (line.containsChar ('\t'))
            legacyFavourites.insert (line);
        else if (isStorableUuid (line))
            favourites.insert (line);
    }
}

void PresetFavourites::saveFavourites() const
{
    file.getParentDirectory().createDirectory();

    juce::StringArray lines;
    for (const auto& uuid : favourites)
        lines.add (uuid);
    auto text = lines.joinIntoString ("\r\n");

    // The reader takes a byte order mark at the start of the file for the encoding's and drops
    // it: a first uuid that begins with that character gets a mark of the file's own before it.
    constexpr juce::juce_wchar byteOrderMark = 0xfeff;
    if (text[0] == byteOrderMark)
        text = juce::String::charToString (byteOrderMark) + text;
    SafeFile::replaceWithText (file, text);
}

bool PresetFavourites::takeLegacyFavourites (const std::vector<PresetLibrary::PresetInfo>& presets)
{
    bool added = false;
    for (const auto& preset : presets)
        if (legacyFavourites.count (preset.category + "\t" + preset.name) > 0)
            added = favourites.insert (preset.uuid).second || added;
    legacyFavourites.clear();
    return added;
}

void PresetFavourites::resolveLegacyFavourites (const std::vector<PresetLibrary::PresetInfo>& presets)
{
    if (legacyFavourites.empty() || ! takeLegacyFavourites (presets))
        return;

    // What was read may be stale by now: resolve what the file holds at this moment.
    const FileLock lock (lockFile());
    loadFavourites();
    if (takeLegacyFavourites (presets))
        saveFavourites();
}

void PresetFavourites::setFavourite (const std::vector<PresetLibrary::PresetInfo>& presets, const juce::String& uuid, bool on)
{
    const FileLock lock (lockFile());
    loadFavourites();
    takeLegacyFavourites (presets);
    if (on && isStorableUuid (uuid))
        favourites.insert (uuid);
    else
        favourites.erase (uuid);
    saveFavourites();
}
} // namespace tarvo
