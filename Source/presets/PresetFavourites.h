#pragma once

#include "PresetLibrary.h"

#include <set>
#include <vector>

namespace tarvo
{
// The favourite presets, by uuid, and the ".favourites" file in the user folder that several
// instances share: one uuid a line, sorted, CR LF between lines, replaced through a temporary
// file. Lines "category<tab>name" of old versions are resolved against the preset list once it
// is known. Message thread only.
//
// Instances in other host processes change the file too. Every write is a read-modify-write
// under an advisory lock on ".favourites.lock" beside it: the file is read again, the one change
// is made to what it holds, and the result replaces it, so no instance's write drops a change
// another instance made since it last read the file. Reads take no lock: the file is only ever
// replaced whole.
class PresetFavourites
{
public:
    explicit PresetFavourites (juce::File file);

    // What a favourites file holds: the uuids, and the old entries until they are resolved.
    struct Entries
    {
        std::set<juce::String> uuids;
        std::set<juce::String> legacy; // "category<tab>name"

        // Adds the uuids of the presets that old entries name and forgets those entries; true
        // when a uuid was added.
        bool takeLegacy (const std::vector<PresetLibrary::PresetInfo>& presets);
    };

    // What loadFavourites makes of a file's text (read as the framework reads a text file).
    static Entries fromText (const juce::String& text);
    // The file's text for these favourites.
    static juce::String toText (const std::set<juce::String>& uuids);

    // A larger file is not read: a few thousand favourites are a few hundred kB.
    static constexpr juce::int64 maxFileBytes = 4 << 20;

    // Reads the file; a missing, oversized or unreadable file leaves no favourites.
    void loadFavourites();
    // Writes the favourites (never the old entries), creating the folder if needed. A failed
    // write is not reported.
    void saveFavourites() const;
    // Adds the uuids of the presets that old entries name, and forgets the old entries; when that
    // finds a favourite, the file is read again and rewritten under the lock.
    void resolveLegacyFavourites (const std::vector<PresetLibrary::PresetInfo>& presets);

    // Re-reads the file first, so favourites another instance set meanwhile survive, resolves
    // old entries against the list, adds or removes the uuid and writes the file. A uuid that
    // cannot be stored is never added.
    void setFavourite (const std::vector<PresetLibrary::PresetInfo>& presets, const juce::String& uuid, bool on);

    // A favourite is one line of the file, and a tab in it marks an old entry: a uuid with a
    // line break or a tab could not be read back as itself, nor could one longer than any
    // preset's uuid.
    static bool isStorableUuid (const juce::String& uuid);

    static constexpr const char* lockFileSuffix = ".lock";

    const std::set<juce::String>& getUuids() const { return entries.uuids; }

private:
    juce::File lockFile() const { return file.getSiblingFile (file.getFileName() + lockFileSuffix); }

    const juce::File file;
    Entries entries;

    JUCE_DECLARE_NON_COPYABLE (PresetFavourites)
};
} // namespace tarvo
