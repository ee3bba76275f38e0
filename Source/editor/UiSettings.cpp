/*
 * Reads and writes the shared settings JSON beside the user preset folder, with the size limit
 * applied both ways. update serialises read-modify-write with a function-local static lock.
 */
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

juce::var fromText (const juce::String& text)
{
    // Valid JSON that is not an object, such as an array or a number, also gives an empty object,
    // so callers can always dereference getDynamicObject.
    if (const auto parsed = WebJson::parse (text); parsed && parsed->getDynamicObject() != nullptr)
        return *parsed;
    return juce::var (new juce::DynamicObject());
}

juce::String toText (const juce::var& settings)
{
    auto text = WebJson::toIndentedString (settings);
    return text.getNumBytesAsUTF8() > (size_t) maxFileBytes ? juce::String() : text;
}

juce::var loadUiSettings()
{
    const auto file = uiSettingsFile();
    // An oversized file is read as empty text, giving an empty object.
    return fromText (file.existsAsFile() && file.getSize() <= maxFileBytes ? file.loadFileAsString() : juce::String());
}

bool update (const std::function<bool (juce::DynamicObject& settings)>& change)
{
    static juce::CriticalSection lock;
    const juce::ScopedLock scope (lock);

    auto settings = loadUiSettings();
    if (! change (*settings.getDynamicObject()))
        return false;

    const auto text = toText (settings);
    if (text.isEmpty())
        return false;

    const auto file = uiSettingsFile();
    return file.getParentDirectory().createDirectory() && SafeFile::replaceWithText (file, text);
}
} // namespace UiSettings
