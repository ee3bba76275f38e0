#pragma once

#include "PresetFavourites.h"
#include "PresetFile.h"
#include "PresetLibrary.h"
#include "PresetNavigation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

namespace tarvo
{
// The preset library of one plug-in instance as the processor and the editor see it: it keeps
// the file library, the favourites and the navigation order in step, and holds the current
// preset with its modified flag, the browser's cycle filter and the host session. Lives on the
// message thread; the lock guards what the host's state calls and the undo snapshots read from
// other threads.
class PresetManager : private juce::AudioProcessorValueTreeState::Listener,
                      private juce::Timer,
                      private juce::AsyncUpdater
{
public:
    using FactoryPreset = PresetLibrary::FactoryPreset;
    using PresetInfo = PresetLibrary::PresetInfo;
    using SaveResult = PresetLibrary::SaveResult;
    using CycleFilter = PresetNavigation::CycleFilter;

    // The current-preset reference an undo snapshot keeps.
    struct PresetRef
    {
        juce::String uuid;
        bool modified = false;
        int saveCount = 0;
    };

    static constexpr const char* errorInvalidName = PresetLibrary::errorInvalidName;
    static constexpr const char* errorSerialize = PresetLibrary::errorSerialize;
    static constexpr const char* errorWrite = PresetLibrary::errorWrite;

    static constexpr int sourceFactory = PresetLibrary::sourceFactory;
    static constexpr int sourceUser = PresetLibrary::sourceUser;
    static const char* sourceName (int source) { return PresetLibrary::sourceName (source); }

    static constexpr int timerIntervalMs = 50;
    static constexpr const char* favouritesFileName = PresetLibrary::favouritesFileName;
    static constexpr const char* migratedMarkerName = PresetLibrary::migratedMarkerName;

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
    static juce::File getUserPresetDir (const juce::String& maker, const juce::String& product)
    {
        return PresetLibrary::getUserPresetDir (maker, product);
    }
    juce::File getUserPresetDir() const { return library.getUserPresetDir(); }
    const juce::String& getPluginCode() const { return library.getPluginCode(); }

    //==========================================================================================
    // The library

    // Reads the favourites file, rebuilds the preset list (PresetLibrary::rescan), then the
    // favourite flags, the current index and the navigation order. Does not notify.
    void rescan();

    juce::String diskSignature() const { return library.diskSignature(); }

    // Reloads favourites and rescans when the folder changed since the last scan; true then.
    bool refreshIfChanged();

    // Saves the current state as a user preset (PresetLibrary::savePreset); the current preset,
    // saved under its own name, is written over its own file wherever it lies.
    SaveResult savePreset (const juce::String& name, const juce::String& category, const juce::StringArray& tags,
                           const juce::String& description, const juce::String& author);
    bool renamePreset (const juce::String& uuid, const juce::String& newName);
    bool deletePreset (const juce::String& uuid);
    bool revealPresetFolder() { return library.revealPresetFolder (folderOpener); }

    const std::vector<FactoryPreset>& getFactoryPresets() const { return library.getFactoryPresets(); }
    const std::vector<PresetInfo>& getPresets() const { return library.getPresets(); }
    const std::vector<int>& getCycle() const { return navigation.getCycle(); }
    const std::vector<int>& getFullOrder() const { return navigation.getFullOrder(); }
    // How often this instance saved the preset with this uuid: undo snapshots keep it to tell
    // a save since the snapshot.
    int getSaveCount (const juce::String& uuid) const;
    // Drops every save count, for the undo history's owner once it holds no snapshot: a count is
    // only ever compared with one taken earlier, so none is needed any more, and the counts of
    // presets saved over a long session do not pile up.
    void forgetSaveCounts();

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

    void loadFavourites() { favourites.loadFavourites(); }
    void saveFavourites() { favourites.saveFavourites(); }
    void resolveLegacyFavourites() { favourites.resolveLegacyFavourites (library.getPresets()); }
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
    // The page's form of the list (makePresetList), built again only once the list changed:
    // the page state is sent after most calls, the list changes far less often. Read only;
    // message thread only, like the list.
    juce::var getPageList() const;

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
    // Loads the preset at this preset index unless it is current already.
    void loadIfNotCurrent (int index);
    // The preset's state as a tree of the parameter state's type; invalid when it cannot be read.
    juce::ValueTree readState (const PresetInfo& preset) const;

    // Runs on the message thread: now when already there, else posted; a posted call does
    // nothing once the manager is gone.
    void onMessageThread (std::function<void (PresetManager&)> work);
    // Clears the applying flag once the parameter notifications queued so far are delivered.
    void postApplyingDone();

    juce::AudioProcessorValueTreeState& parameterState;
    PresetLibrary library;
    PresetFavourites favourites;
    PresetNavigation navigation;

    juce::String currentUuid, currentName, currentCategory;
    int currentIndex = -1;
    std::map<juce::String, int> saveCounts; // under the lock: undo snapshots read it
    CycleFilter cycleFilter;
    mutable juce::CriticalSection lock;
    mutable juce::var pageList;
    mutable int pageListVersion = -1;

    std::atomic<bool> modified { false };
    std::atomic<bool> applying { false };
    std::atomic<bool> notifyPending { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
} // namespace tarvo
