#include "UiSettings.h"

#include "presets/PresetManager.h"
#include "storage/SafeFile.h"
#include "web/WebJson.h"

namespace UiSettings
{
juce::File uiSettingsFile()
{
    return tarvo::PresetManager::getUserPresetDir ("TARVO", "Grumbolt Lite").getSiblingFile ("ui-settings.json");
}

juce::var loadUiSettings()
{
    const auto file = uiSettingsFile();
    if (file.existsAsFile() && file.getSize() <= maxFileBytes)
        if (const auto parsed = WebJson::parse (file.loadFileAsString()); parsed && parsed->getDynamicObject() != nullptr)
            return *parsed;
    return juce::var (new juce::DynamicObject());
}

bool update (const std::function<bool (juce::DynamicObject& settings)>& change)
{
    static juce::CriticalSection lock;
    const juce::ScopedLock scope (lock);

    auto settings = loadUiSettings();
    if (! change (*settings.getDynamicObject()))
        return false;

    const auto text = WebJson::toIndentedString (settings);
    if (text.getNumBytesAsUTF8() > (size_t) maxFileBytes)
        return false;

    const auto file = uiSettingsFile();
    return file.getParentDirectory().createDirectory() && SafeFile::replaceWithText (file, text);
}
} // namespace UiSettings
