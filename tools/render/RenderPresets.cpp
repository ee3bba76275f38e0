/*
 * Carries out the renderer's state and preset options on a processor and its preset manager.
 * loadState checks a chunk file before applying it, and loadPreset tries exact preset names before
 * falling back to a file path. saveState serialises the processor's current state, and list prints
 * the manager's presets. Each failure comes back as a message, which main.cpp turns into a
 * RenderError.
 */
#include "RenderPresets.h"

#include "presets/PresetFile.h"
#include "storage/SafeFile.h"

namespace RenderPresets
{
namespace
{
// A host chunk is a few kilobytes; anything far larger is not one.
constexpr juce::int64 maxStateFileBytes = 16 << 20;
} // namespace

std::optional<juce::String> loadState (GrumboltLiteAudioProcessor& processor, const juce::File& file)
{
    if (! file.existsAsFile())
        return "state file not found: " + file.getFullPathName();

    juce::MemoryBlock chunk;
    // The size test runs first so an oversized file is never read into memory, and the chunk is
    // parsed once as a check so that setStateInformation only sees one that reads as valid.
    if (file.getSize() > maxStateFileBytes || ! file.loadFileAsData (chunk)
        || ! GrumboltLiteAudioProcessor::readStateChunk (chunk.getData(), (int) chunk.getSize()).isValid())
        return "not a state chunk of this plug-in: " + file.getFullPathName();

    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    return std::nullopt;
}

std::optional<juce::String> loadPreset (GrumboltLiteAudioProcessor& processor, const juce::String& nameOrPath)
{
    auto& manager = *processor.getPresetManager();

    // The first exact name match wins; if that preset fails to load, the error is reported instead
    // of trying the text as a path.
    for (const auto& preset : manager.getPresets())
    {
        if (preset.name == nameOrPath)
        {
            if (! manager.loadPreset (preset.uuid))
                return "preset \"" + nameOrPath + "\" cannot be read";
            return std::nullopt;
        }
    }

    // Only reached when no preset has this name; a relative path is taken from the working
    // directory.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (nameOrPath);
    if (! file.existsAsFile())
        return "no preset named \"" + nameOrPath + "\" and no such file (--list-presets lists them)";

    const auto read = tarvo::presetfile::readFile (file, processor.getState().state.getType());
    if (! read)
        return "not a readable preset file: " + file.getFullPathName();
    // A file with no plug-in code is accepted, and only a different, non-empty code is refused.
    if (read->meta.plugin.isNotEmpty() && read->meta.plugin != manager.getPluginCode())
        return "preset file of another plug-in (\"" + read->meta.plugin + "\"): " + file.getFullPathName();

    manager.applyTree (read->state);
    return std::nullopt;
}

std::optional<juce::String> saveState (GrumboltLiteAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    // An empty chunk is treated as a failure, just as a failed write is.
    if (chunk.isEmpty() || ! SafeFile::replaceWithData (file, chunk.getData(), chunk.getSize()))
        return "cannot write state file: " + file.getFullPathName();
    return std::nullopt;
}

void list (GrumboltLiteAudioProcessor& processor, std::ostream& out)
{
    for (const auto& preset : processor.getPresetManager()->getPresets())
        out << preset.name << "\t" << preset.category << "\t" << tarvo::PresetManager::sourceName (preset.source) << "\t"
            << preset.uuid << "\n";
}
} // namespace RenderPresets
