#pragma once

#include "PresetFile.h"
#include "storage/FileStamp.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace tarvo
{
// The preset list of one plug-in instance and the files behind it: the factory catalogue and
// the user's preset folder, its one-time migration, the scan and its change signature, and
// saving, renaming, deleting and revealing user presets. Message thread only; it knows nothing
// of the current preset, favourites or navigation, which PresetManager keeps in step with it.
class PresetLibrary
{
public:
    struct FactoryPreset
    {
        juce::String uuid;
        juce::String name;
        juce::String category;
        juce::StringArray tags;
        juce::String author;
        juce::String description;
        // The preset's PARAMS tree, read once; applying a preset applies a copy of it.
        juce::ValueTree state;
    };

    static constexpr int sourceFactory = 0;
    static constexpr int sourceUser = 1;
    static const char* sourceName (int source) { return source == sourceUser ? "user" : "factory"; }

    // One entry of the preset list.
    struct PresetInfo
    {
        juce::String uuid;
        juce::String name;
        juce::String category;
        juce::StringArray tags;
        juce::String author;
        juce::String description;
        int source = sourceFactory;
        bool favourite = false;
        bool readonly = true;
        juce::File file;       // user presets
        juce::ValueTree state; // factory presets
    };

    // A save's outcome; `error` is one of the three texts below when `ok` is false.
    struct SaveResult
    {
        bool ok = false;
        juce::String error;
        juce::String uuid; // of the preset saved, when `ok`
    };

    static constexpr const char* errorInvalidName = "Invalid name";
    static constexpr const char* errorSerialize = "Could not serialize state";
    static constexpr const char* errorWrite = "Could not write file";

    // Besides the presets, the user folder holds these two files.
    static constexpr const char* favouritesFileName = ".favourites";
    static constexpr const char* migratedMarkerName = ".migrated";

    // stateType: the type of the parameter state tree every preset carries.
    PresetLibrary (juce::Identifier stateType, juce::String maker, juce::String product, juce::String pluginCode,
                   juce::String pluginVersion, std::vector<FactoryPreset> factoryPresets);

    // <application data>/<maker>/<product>/Presets
    static juce::File getUserPresetDir (const juce::String& maker, const juce::String& product);
    juce::File getUserPresetDir() const { return getUserPresetDir (maker, product); }
    juce::File favouritesFile() const { return getUserPresetDir().getChildFile (favouritesFileName); }
    const juce::String& getPluginCode() const { return pluginCode; }

    // A name from the page as the file name a preset is stored under (without extension);
    // empty when nothing usable is left. The result never names another folder, a hidden file
    // or a file name too long for the file system.
    static juce::String makeLegalName (const juce::String& name);

    // The preset file in the folder that a save under this legal name replaces: the file of
    // that name, else one whose name differs only in letter case, else the new file's path.
    static juce::File fileForName (const juce::File& folder, const juce::String& fileName);

    // The file a save under this legal name writes. A name is one preset wherever its file lies:
    // the preset being saved (ownUuid) when it carries the name, else the file of that name at
    // the top of the folder, else a listed user preset of that name in a subfolder, else a new
    // file at the top of the folder.
    juce::File saveTarget (const juce::String& fileName, const juce::String& ownUuid) const;

    // Wraps the bare state files of old versions once, marked by the ".migrated" file.
    void migrateLegacyFiles();

    // Rebuilds the list from the factory catalogue and the user folder, in list order: factory
    // before user, then by category, then by name ignoring case. Every favourite flag is false
    // afterwards. Every file is examined, but only those that changed since the last scan are
    // read: the list is the same as reading them all would give.
    void rescan();

    // Relative path, modification time and size of every preset file, and of the favourites
    // file: it changes whenever a scan could find something new.
    juce::String diskSignature() const;
    // The signature differs from the one the last scan saw.
    bool changedOnDisk() const { return diskSignature() != lastDiskSignature; }

    // Writes a user preset under the legal form of the name, replacing the listed preset of that
    // name (and keeping its uuid), see saveTarget. A file the list does not hold is never
    // replaced: nobody was asked about it. captureState is asked for the state only once the
    // name and the target are known to be usable. Does not rescan.
    SaveResult savePreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                           const juce::String& description, const juce::String& author, const juce::String& ownUuid,
                           const std::function<juce::ValueTree()>& captureState);
    // The user preset's file under a new name in its folder; never overwrites. Does not rescan.
    bool renamePreset (const juce::String& uuid, const juce::String& newName);
    // Deletes the user preset's file. Does not rescan.
    bool deletePresetFile (const juce::String& uuid);
    // Creates the user folder if needed and opens it with the opener, or the platform's file
    // browser when the opener is unset.
    bool revealPresetFolder (const std::function<bool (const juce::File&)>& opener);

    const std::vector<FactoryPreset>& getFactoryPresets() const { return factoryPresets; }
    const std::vector<PresetInfo>& getPresets() const { return presets; }
    // The first entry with exactly this uuid; -1 when none.
    int indexOf (const juce::String& uuid) const;
    // A user preset of the list was read from this file.
    bool isListed (const juce::File& file) const;
    // Sets every entry's favourite flag: its uuid is in the set.
    void setFavouriteFlags (const std::set<juce::String>& favourites);
    // Changes whenever the list may have (a scan, favourite flags set).
    int getListVersion() const { return listVersion; }

private:
    // What a scan read from one user preset file: its entry, or none for a file left out. The
    // entry holds for the file as long as its stamp stays the same, once the stamp is settled.
    struct UserFileRead
    {
        FileStamp stamp;
        bool settled = false;
        std::optional<PresetInfo> entry;
    };
    struct PathHash
    {
        size_t operator() (const juce::String& path) const { return path.hash(); }
    };
    // By full path, of the files the last scan found.
    using UserFileReads = std::unordered_map<juce::String, UserFileRead, PathHash>;

    void addUserPresets (const juce::File& folder, juce::StringArray& signatureLines);
    std::optional<PresetInfo> readUserPreset (const juce::File& file, const juce::File& folder) const;
    juce::String favouritesSignatureLine() const;

    const juce::Identifier stateType;
    const juce::String maker, product, pluginCode, pluginVersion;
    const std::vector<FactoryPreset> factoryPresets;
    std::vector<PresetInfo> presets;
    UserFileReads userFileReads;
    int listVersion = 0;
    juce::String lastDiskSignature;
    std::unique_ptr<juce::ChildProcess> fileBrowserProcess;

    JUCE_DECLARE_NON_COPYABLE (PresetLibrary)
};
} // namespace tarvo
