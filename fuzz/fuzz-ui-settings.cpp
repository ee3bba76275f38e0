// libFuzzer target: UI settings files into the settings loader and one read-modify-write.
//
// Each input becomes "ui-settings.json" in the target's own home. Checked on every input:
//  - loading always gives an object;
//  - a file over the size limit reads as empty, whatever it holds;
//  - an update that changes nothing writes a file within the limit that loads back as what was
//    loaded (but for a number too large for a double, written as null), and writing that again
//    gives the same file;
//  - for inputs whose length is a multiple of 512 (reading a whole megabyte is slow), the same file padded with zero bytes up to the
//    limit still reads as it did unpadded.

#include "FuzzHome.h"
#include "editor/UiSettings.h"
#include "web/WebJson.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
juce::File home;

juce::String asText (const juce::var& settings) { return WebJson::toCompactString (settings); }

// Pads (or cuts) the file to this size without writing the bytes: the gap reads as zeros.
void resize (const juce::File& file, juce::int64 size)
{
    if (truncate (file.getFullPathName().toRawUTF8(), (off_t) size) != 0)
        std::abort();
}

bool keepsEverything()
{
    return UiSettings::update ([] (juce::DynamicObject&) { return true; });
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    home = FuzzHome::create();
    UiSettings::uiSettingsFile().getParentDirectory().createDirectory();
    std::atexit ([] { home.deleteRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) UiSettings::maxFileBytes)
        return 0;

    const auto file = UiSettings::uiSettingsFile();
    FuzzHome::writeInput (file, data, size);

    const auto loaded = UiSettings::loadUiSettings();
    if (loaded.getDynamicObject() == nullptr)
        __builtin_trap();
    const auto text = asText (loaded);

    if (size % 512 == 0 && size > 0)
    {
        resize (file, UiSettings::maxFileBytes);
        if (asText (UiSettings::loadUiSettings()) != text)
            __builtin_trap();
    }
    resize (file, UiSettings::maxFileBytes + 1);
    const auto oversized = UiSettings::loadUiSettings();
    if (oversized.getDynamicObject() == nullptr || ! oversized.getDynamicObject()->getProperties().isEmpty())
        __builtin_trap();

    FuzzHome::writeInput (file, data, size);
    if (! keepsEverything())
        return 0;
    if (file.getSize() > UiSettings::maxFileBytes)
        __builtin_trap();

    const auto firstFile = file.loadFileAsString();
    const auto reloaded = UiSettings::loadUiSettings();
    // A number too large for a double reads as infinite and is written as null, which reads back
    // as no value (a null member, which the compact text leaves out); without one the settings
    // come back as they were.
    if (! text.contains ("null") && asText (reloaded) != text)
        __builtin_trap();

    // Nulls are written back as nulls, so a rewrite of what was written changes nothing.
    if (! keepsEverything() || file.loadFileAsString() != firstFile)
        __builtin_trap();
    return 0;
}
