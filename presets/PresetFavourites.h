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
class PresetFavourites
{
public:
    explicit PresetFavourites (juce::File file);

    // Reads the file; a missing, oversized or unreadable file leaves no favourites.
    void loadFavourites();
    // Writes the favourites (never the old entries), creating the folder if needed. A failed
    // write is not reported.
    void saveFavourites() const;
    // Adds the uuids of the presets that old entries name, and forgets the old entries; the file
    // is rewritten when that found a favourite.
    void resolveLegacyFavourites (const std::vector<PresetLibrary::PresetInfo>& presets);

    // Re-reads the file first, so favourites another instance set meanwhile survive, resolves
    // old entries against the list, adds or removes the uuid and writes the file. A uuid that
    // cannot be stored is never added.
    void setFavourite (const std::vector<PresetLibrary::PresetInfo>& presets, const juce::String& uuid, bool on);

    // A favourite is one line of the file, and a tab in it marks an old entry: a uuid with a
    // line break or a tab could not be read back as itself, nor could one longer than any
    // preset's uuid.
    static bool isStorableUuid (const juce::String& uuid);

    const std::set<juce::String>& getUuids() const { return favourites; }

private:
    const juce::File file;
    std::set<juce::String> favourites;
    std::set<juce::String> legacyFavourites; // "category<tab>name" entries of old files

    JUCE_DECLARE_NON_COPYABLE (PresetFavourites)
};
} // namespace tarvo
