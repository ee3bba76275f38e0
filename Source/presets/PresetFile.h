#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

namespace tarvo
{
// A preset's metadata, as the attributes of a preset document's root carry it. An absent
// attribute reads as an empty string.
struct PresetMeta
{
    juce::String uuid;
    juce::String name;
    juce::String category;
    juce::StringArray tags;
    juce::String author;
    juce::String description; // omitted from the file when empty
    juce::String plugin;      // four-character code of the writer
    juce::String pluginName;
    juce::String pluginVersion;
    juce::String created; // ISO 8601 local time with milliseconds and offset
};

struct ParsedPreset
{
    juce::ValueTree state;
    PresetMeta meta;
    bool legacy = false; // the document was a bare state tree without the wrapper
};

// Conversion between a preset document (root "TarvoPreset" with the metadata as attributes and
// the state tree as its child) and (metadata, state tree). Touches no file but the one given.
namespace presetfile
{
inline constexpr const char* rootTag = "TarvoPreset";
inline constexpr const char* fileExtension = "preset";
inline constexpr const char* formatVersion = "1";

// Preset files are a few kilobytes; a file beyond this is not read at all.
inline constexpr juce::int64 maxFileBytes = 1 << 20;

// A new random identity: RFC 4122 version 4, lower case, 36 characters.
juce::String newUuid();

// Splits at every ",", trims each piece and drops empty ones; order and repeats are kept.
juce::StringArray tagsFromString (const juce::String& text);

// Reads a document element: either a wrapper with a child whose tag is stateType (ignoring
// case), or, in the legacy form, the state tree itself. Empty when no valid tree results.
std::optional<ParsedPreset> readElement (const juce::XmlElement& element, const juce::Identifier& stateType);

// readElement on the file's document element; a preset without a name takes the file's name
// without its extension. Empty for a missing, oversized, unreadable or malformed file.
std::optional<ParsedPreset> readFile (const juce::File& file, const juce::Identifier& stateType);

// The document root for a preset: the metadata as attributes, the state element moved in as
// its only child.
std::unique_ptr<juce::XmlElement> wrap (const PresetMeta& meta, std::unique_ptr<juce::XmlElement> stateElement);

// The writer settings every preset file is written with: XML declaration, CR LF, attributes
// wrapped at 60 characters.
juce::XmlElement::TextFormat writerFormat();

// Writes the document through a temporary file beside the target that then replaces it, so a
// failed write leaves an existing file as it was.
bool writeFile (const juce::XmlElement& root, const juce::File& target);
} // namespace presetfile
} // namespace tarvo
