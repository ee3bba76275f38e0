#pragma once

#include "PresetFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <vector>

namespace tarvo
{
// The preset library of one plug-in instance: the factory catalogue and the user's preset
// files, the current preset with its modified flag, and the browser's cycle filter, which the
// host session remembers. Lives on the message thread; the lock guards what the host's state
// calls read from other threads.
class PresetManager : private juce::AudioProcessorValueTreeState::Listener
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

    static constexpr int sourceFactory = 0;
    static constexpr int sourceUser = 1;
    static const char* sourceName (int source) { return source == sourceUser ? "user" : "factory"; }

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

    // <application data>/<maker>/<product>/Presets
    static juce::File getUserPresetDir (const juce::String& maker, const juce::String& product);
    juce::File getUserPresetDir() const { return getUserPresetDir (maker, product); }
    const juce::String& getPluginCode() const { return pluginCode; }

    // Rebuilds the preset list from the factory catalogue and the user folder, in list order:
    // factory before user, then by category, then by name ignoring case.
    void rescan();

    const std::vector<FactoryPreset>& getFactoryPresets() const { return factoryPresets; }
    const std::vector<PresetInfo>& getPresets() const { return presets; }

    // Loads the first preset with exactly this uuid and makes it current; false when there is
    // none or it cannot be read, and then nothing changes.
    bool loadPreset (const juce::String& uuid);

    // Applies a state tree on the message thread: now when already there, else posted.
    void applyTree (const juce::ValueTree& tree);

    // Sets the current preset fields from the list entry with this uuid; a uuid that is not in
    // the list is kept with no index, name or category.
    void setCurrent (const juce::String& uuid);

    // Takes back filter, current preset and modified flag from a host session element.
    void restoreSession (const juce::ValueTree& session);
    // A host state without session: no preset is current any more.
    void notifyExternalStateLoad();

    void notifyChanged();

    // Held while the current preset fields or the cycle filter change; take it to read several
    // of them consistently.
    juce::CriticalSection& getLock() const { return lock; }
    juce::String getCurrentUuid() const;
    juce::String getCurrentName() const;
    int getCurrentIndex() const;
    CycleFilter getCycleFilter() const;
    bool isModified() const { return modified.load(); }

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Runs on the message thread: now when already there, else posted; a posted call does
    // nothing once the manager is gone.
    void onMessageThread (std::function<void (PresetManager&)> work);

    juce::AudioProcessorValueTreeState& parameterState;
    const juce::String maker, product, pluginCode, pluginVersion;
    std::vector<FactoryPreset> factoryPresets;
    std::vector<PresetInfo> presets;

    juce::String currentUuid, currentName, currentCategory;
    int currentIndex = -1;
    CycleFilter cycleFilter;
    mutable juce::CriticalSection lock;

    std::atomic<bool> modified { false };
    std::atomic<bool> applying { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetManager)
    JUCE_DECLARE_NON_COPYABLE (PresetManager)
};
} // namespace tarvo
