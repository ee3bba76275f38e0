// libFuzzer target: UI settings files into the settings loader and one read-modify-write.
//
// Each input is read as the loader reads the text of "ui-settings.json", and written back as an
// update writes it. Checked on every input, in memory, through the same functions the file
// loader and the update call:
//  - loading always gives an object;
//  - an update that changes nothing gives a file within the limit that loads back as what was
//    loaded (but for a number too large for a double, written as null), and writing that again
//    gives the same file;
//  - for inputs whose length is a multiple of 512 (reading a whole megabyte is slow), the same
//    bytes padded with zeros up to the limit still read as they did unpadded.
// The files themselves cost more than the parsing, so the whole round trip through the file in
// the target's own home runs on the first input and on every 32nd after it: the file loads as
// the text did, a file over the size limit reads as empty whatever it holds, and the update
// writes what was checked in memory, twice alike, and leaves the file as it was when it writes
// nothing.

#include "FuzzHome.h"
#include "editor/UiSettings.h"
#include "web/WebJson.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace
{
constexpr int fileRoundTripEvery = 32;

juce::File home;
int inputCount = 0;

juce::String asText (const juce::var& settings) { return WebJson::toCompactString (settings); }

// The bytes as the framework reads a text file.
juce::String readText (const void* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    return in.readEntireStreamAsString();
}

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

// The input as the settings file: read, over the limit, updated twice.
void checkFileRoundTrip (const std::uint8_t* data, std::size_t size, const juce::String& loaded, const juce::String& written)
{
    const auto file = UiSettings::uiSettingsFile();
    FuzzHome::writeInput (file, data, size);
    if (asText (UiSettings::loadUiSettings()) != loaded)
        __builtin_trap();

    resize (file, UiSettings::maxFileBytes + 1);
    const auto oversized = UiSettings::loadUiSettings();
    if (oversized.getDynamicObject() == nullptr || ! oversized.getDynamicObject()->getProperties().isEmpty())
        __builtin_trap();

    FuzzHome::writeInput (file, data, size);
    if (keepsEverything() != written.isNotEmpty())
        __builtin_trap();
    if (written.isEmpty())
    {
        // Not written: the file is still the input, byte for byte.
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes) || bytes != juce::MemoryBlock (data, size))
            __builtin_trap();
        return;
    }
    if (file.loadFileAsString() != written || ! keepsEverything() || file.loadFileAsString() != written)
        __builtin_trap();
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

    const auto loaded = UiSettings::fromText (readText (data, size));
    if (loaded.getDynamicObject() == nullptr)
        __builtin_trap();
    const auto text = asText (loaded);

    if (size % 512 == 0 && size > 0)
    {
        juce::MemoryBlock padded (data, size);
        padded.setSize ((size_t) UiSettings::maxFileBytes, true);
        if (asText (UiSettings::fromText (readText (padded.getData(), padded.getSize()))) != text)
            __builtin_trap();
    }

    const auto written = UiSettings::toText (loaded);
    if (written.isNotEmpty())
    {
        // A number too large for a double reads as infinite and is written as null, which reads
        // back as no value (a null member, which the compact text leaves out); without one the
        // settings come back as they were.
        const auto reloaded = UiSettings::fromText (written);
        if (! text.contains ("null") && asText (reloaded) != text)
            __builtin_trap();
        // Nulls are written back as nulls, so a rewrite of what was written changes nothing.
        if (UiSettings::toText (reloaded) != written)
            __builtin_trap();
    }

    if (inputCount++ % fileRoundTripEvery == 0)
        checkFileRoundTrip (data, size, text, written);
    return 0;
}
