#pragma once

#include "presets/PresetManager.h"
#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

// The user preset folder of the test home, empty at the start and removed at the end of a
// test, so every test sees only the files it wrote itself.
struct UserPresetFolder
{
    UserPresetFolder() { folder.deleteRecursively(); }
    ~UserPresetFolder() { folder.deleteRecursively(); }

    // A preset file: the root's attributes as given (XML attribute text), one parameter value.
    juce::File write (const juce::String& relativePath, const juce::String& attributes, float envThresh = -20.0f) const
    {
        const auto file = folder.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("<TarvoPreset " + attributes + "><PARAMS stateVersion=\"1\"><PARAM id=\"env_thresh\" value=\""
                              + juce::String (envThresh) + "\"/></PARAMS></TarvoPreset>");
        return file;
    }

    juce::File file (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

    const juce::File folder = tarvo::PresetManager::getUserPresetDir ("TARVO", "Grumbolt Lite");
};

inline float valueOf (GrumboltLiteAudioProcessor& processor, const juce::String& id)
{
    return processor.getState().getRawParameterValue (id)->load();
}

// As a host or a knob on the page sets it: notifying the listeners.
inline void setValue (GrumboltLiteAudioProcessor& processor, const juce::String& id, float value)
{
    auto* param = processor.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The entry of the preset list with this uuid; null when there is none.
inline const tarvo::PresetManager::PresetInfo* findPreset (const tarvo::PresetManager& manager, const juce::String& uuid)
{
    for (const auto& preset : manager.getPresets())
        if (preset.uuid == uuid)
            return &preset;
    return nullptr;
}

inline const tarvo::PresetManager::PresetInfo* findPresetNamed (const tarvo::PresetManager& manager, const juce::String& name)
{
    for (const auto& preset : manager.getPresets())
        if (preset.name == name)
            return &preset;
    return nullptr;
}
