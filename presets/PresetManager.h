#pragma once

#include "PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tarvo
{
// The preset library of one plug-in instance: the factory catalogue and the user's preset
// files, the current preset with its modified flag, favourites, the browser's cycle filter
// with the navigation order, and the host session. Lives on the message thread; the lock
// guards what the host's state calls and the undo snapshots read from other threads.
class PresetManager : private juce::AudioProcessorValueTreeState::Listener,
                      private juce::Timer,
                      private juce::AsyncUpdater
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
        juce::String stateXml; // the preset's PARAMS element as XML text
    };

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
        juce::String stateXml; // factory presets
    };

    // The current-preset reference an undo snapshot keeps.
    struct PresetRef
    {
        juce::String uuid;
        bool modified = false;
        int saveCount = 0;
    };

    // Which presets the browser steps through; an empty or false field switches its condition off.
    struct CycleFilter
    {
        bool fav = false;
        juce::String cat;
        juce::String source; // "factory" or "user"
        juce::StringArray tags;
    };

    // A save's outcome; `error` is one of the three texts below when `ok` is false.
    struct SaveResult
    {
        bool ok = false;
        juce::String error;
    };

    static constexpr const char* errorInvalidName = "Invalid name";
    static constexpr const char* errorSerialize = "Could not serialize state";
    static constexpr const char* errorWrite = "Could not write file";

    static constexpr int sourceFactory = 0;
    static constexpr int sourceUser = 1;
    static const char* sourceName (int source) { return source == sourceUser ? "user" : "factory"; }

    static constexpr int timerIntervalMs = 50;
    static constexpr const char* favouritesFileName = ".favourites";
    static constexpr const char* migratedMarkerName = ".migrated";

    using FactoryProvider = std::function<std::vector<FactoryPreset>()>;

    PresetManager (juce::AudioProcessorValueTreeState& parameterState, juce::String maker, juce::String product,
                   juce::String pluginCode, juce::String pluginVersion, FactoryProvider factoryProvider);
    ~PresetManager() override;

    // Called on the message thread after every change worth showing.
    std::function<void()> changeCallback;
    // May edit the copy of a preset's state before it is applied.
    std::function<void (juce::ValueTree&)> preApplyHook;
    // Produce the state to save and apply a loaded one; unset, the parameter state's own copy
    // and replace are used.
    std::function<juce::ValueTree()> stateCapture;
    std::function<void (const juce::ValueTree&)> stateApply;
    // Opens a folder in the system file browser; unset, the platform's file browser is used.
    // Lets a test stand in for the desktop.
    std::function<bool (const juce::File&)> folderOpener;

    // <application data>/<maker>/<product>/Presets
    static juce::File getUserPresetDir (const juce::String& maker, const juce::String& product);
    juce::File getUserPresetDir() const { return getUserPresetDir (maker, product); }
    const juce::String& getPluginCode() const { return pluginCode; }

    // A name from the page as the file name a preset is stored under (without extension);
    // empty when nothing usable is left. The result never names another folder, a hidden file
    // or a file name too long for the file system.
    static juce::String makeLegalName (const juce::String& name);

    // The preset file in the folder that a save under this legal name replaces: the file of
    // that name, else one whose name differs only in letter case, else the new file's path.
    static juce::File fileForName (const juce::File& folder, const juce::String& fileName);

    //==========================================================================================
    // The library

    // Rebuilds the preset list from the factory catalogue and the user folder, in list order:
    // factory before user, then by category, then by name ignoring case. Does not notify.
    void rescan();

    // Relative path, modification time and size of every preset file, and of the favourites
    // file: it changes whenever a scan could find something new.
    juce::String diskSignature() const;

    // Reloads favourites and rescans when the folder changed since the last scan; true then.
    bool refreshIfChanged();

    SaveResult savePreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                           const juce::String& description, const juce::String& author);
    bool renamePreset (const juce::String& uuid, const juce::String& newName);
    bool deletePreset (const juce::String& uuid);
    bool revealPresetFolder();

    const std::vector<FactoryPreset>& getFactoryPresets() const { return factoryPresets; }
    const std::vector<PresetInfo>& getPresets() const { return presets; }
    const std::vector<int>& getCycle() const { return cycle; }
    const std::vector<int>& getFullOrder() const { return fullOrder; }
    int getSaveCount (const juce::String& uuid) const;

    //==========================================================================================
    // Navigation, favourites and the current preset

    // Loads the first preset with exactly this uuid and makes it current; false when there is
    // none or it cannot be read, and then nothing changes.
    bool loadPreset (const juce::String& uuid);

    // Steps through the cycle (the full order when the cycle is empty), wrapping around.
    void loadAdjacent (int delta);

    // Applies a state tree on the message thread: now when already there, else posted.
    void applyTree (const juce::ValueTree& tree);

    // Sets the current preset fields from the list entry with this uuid; a uuid that is not in
    // the list is kept with no index, name or category.
    void setCurrent (const juce::String& uuid);

    void setCycleFilter (const CycleFilter& filter, bool notify);
    void rebuildCycle();

    void loadFavourites();
    void saveFavourites();
    void resolveLegacyFavourites();
    void setFavourite (const juce::String& uuid, bool on);

    // Deferred navigation, from any thread: a cycle position wins over a step.
    void requestCyclePosition (int position);
    void requestStep (int delta);

    // Takes back filter, current preset and modified flag from a host session element.
    void restoreSession (const juce::ValueTree& session);
    // A host state without session: no preset is current any more.
    void notifyExternalStateLoad();
    // Current preset and modified flag as an undo or redo step left them.
    void restorePresetRef (const PresetRef& ref);

    // uuid and modified flag read together under the lock, then the save count of that uuid.
    PresetRef getCurrentRef() const;

    void notifyChanged();

    // The object the page learns everything about presets from: current preset, filter,
    // cycle and the whole list.
    juce::var getStateForUI() const;

    // Held while the current preset fields or the cycle filter change; take it to read several
    // of them consistently.
    juce::CriticalSection& getLock() const { return lock; }
    juce::String getCurrentUuid() const;
    juce::String getCurrentName() const;
    juce::String getCurrentCategory() const;
    int getCurrentIndex() const;
    CycleFilter getCycleFilter() const;
    bool isModified() const { return modified.load(); }

    // Public so tests can drive them without a message loop.
    // May run on the audio thread: touches only the atomic flags.
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    // Delivers a pending change notification; every 50 ms.
    void timerCallback() override;
    // Carries out a deferred navigation request.
    void handleAsyncUpdate() override;
    using juce::Timer::getTimerInterval;
    using juce::Timer::isTimerRunning;

private:
    void migrateLegacyFiles();
    juce::File favouritesFile() const { return getUserPresetDir().getChildFile (favouritesFileName); }
    int indexOf (const juce::String& uuid) const;
    bool passes (const PresetInfo& preset, const CycleFilter& filter) const;
    const std::vector<int>& navigationList() const { return cycle.empty() ? fullOrder : cycle; }
    void applyFavouriteFlags();

    // Runs on the message thread: now when already there, else posted; a posted call does
    // nothing once the manager is gone.
    void onMessageThread (std::function<void (PresetManager&)> work);
    // Clears the applying flag once the parameter notifications queued so far are delivered.
    void postApplyingDone();

    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String maker, product, pluginCode, pluginVersion;
    FactoryProvider factoryProvider;
    std::vector<FactoryPreset> factoryPresets;
    std::vector<PresetInfo> presets;
    std::set<juce::String> favourites;
    std::set<juce::String> legacyFavourites; // "category<tab>name" entries of old files

    juce::String currentUuid, currentName, currentCategory;
    int currentIndex = -1;
    std::map<juce::String, int> saveCounts; // under the lock: undo snapshots read it
    juce::String lastDiskSignature;
    CycleFilter cycleFilter;
    std::vector<int> cycle;
    std::vector<int> fullOrder;
    mutable juce::CriticalSection lock;

    std::atomic<int> pendingStep { 0 };
    std::atomic<int> pendingPosition { -1 };
    std::atomic<bool> modified { false };
    std::atomic<bool> applying { false };
    std::atomic<bool> notifyPending { false };

    std::unique_ptr<juce::ChildProcess> fileBrowserProcess;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
} // namespace tarvo
