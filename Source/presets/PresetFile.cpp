/*
 * Reads and writes preset documents. readFile limits the size, loads the raw bytes and parses them
 * with XmlGuard, then readElement accepts either a wrapper root whose child is the state tree, or
 * a bare state tree, which it flags as legacy. The metadata comes from the root's attributes, and
 * tagsFromString splits the tags. Writing goes the other way: wrap builds the root with attributes
 * and moves the state element in, writerFormat fixes the text settings, and writeFile hands the
 * text to SafeFile. stateTreeFrom gives every tree found through a case-insensitive match exactly
 * the requested type.
 */
#include "PresetFile.h"

#include "storage/SafeFile.h"
#include "storage/XmlGuard.h"

namespace tarvo::presetfile
{
namespace
{
// The tag is matched ignoring case, but whoever applies the tree compares its type exactly:
// the tree always gets the exact state type, so a tree that reads also loads.
juce::ValueTree stateTreeFrom (const juce::XmlElement& element, const juce::Identifier& stateType)
{
    auto tree = juce::ValueTree::fromXml (element);
    // An invalid tree goes back unchanged so the caller rejects it, and a tree already of the
    // exact type needs no copy.
    if (! tree.isValid() || tree.hasType (stateType))
        return tree;

    // A tag that differs only in case, such as "params" read for "PARAMS", is rebuilt under
    // stateType with the same properties and children.
    juce::ValueTree typed (stateType);
    typed.copyPropertiesAndChildrenFrom (tree, nullptr);
    return typed;
}
} // namespace

juce::String newUuid()
{
    juce::Random random;
    random.setSeedRandomly();

    juce::uint8 bytes[16];
    // Each byte keeps the top 8 of the 32 bits that nextInt returns.
    for (auto& b : bytes)
        b = (juce::uint8) ((juce::uint32) random.nextInt() >> 24);

    bytes[6] = (juce::uint8) ((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = (juce::uint8) ((bytes[8] & 0x3f) | 0x80); // variant 10

    // The 16 bytes give 32 hex digits without separators. Cutting them at 8, 12, 16 and 20 gives
    // groups of 8-4-4-4-12, which is 36 characters with the hyphens.
    const auto hex = juce::String::toHexString (bytes, (int) sizeof (bytes), 0).toLowerCase();
    return hex.substring (0, 8) + "-" + hex.substring (8, 12) + "-" + hex.substring (12, 16) + "-"
           + hex.substring (16, 20) + "-" + hex.substring (20);
}

juce::StringArray tagsFromString (const juce::String& text)
{
    juce::StringArray pieces;
    // With no quote characters given, every comma splits, so " a, ,b " yields "a" and "b".
    pieces.addTokens (text, ",", {});
    juce::StringArray tags;
    for (const auto& piece : pieces)
        if (const auto tag = piece.trim(); tag.isNotEmpty())
            tags.add (tag);
    return tags;
}

std::optional<ParsedPreset> readElement (const juce::XmlElement& element, const juce::Identifier& stateType)
{
    const auto type = stateType.toString();

    // A root that is itself the state tree carries no metadata attributes, so every meta field
    // stays empty.
    if (element.getTagName().equalsIgnoreCase (type))
    {
        ParsedPreset preset;
        preset.state = stateTreeFrom (element, stateType);
        preset.legacy = true;
        if (! preset.state.isValid())
            return std::nullopt;
        return preset;
    }

    const juce::XmlElement* stateElement = nullptr;
    // Only direct children are searched, and the first one whose tag matches wins.
    for (auto* child : element.getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase (type))
        {
            stateElement = child;
            break;
        }
    }
    if (stateElement == nullptr)
        return std::nullopt;

    ParsedPreset preset;
    preset.state = stateTreeFrom (*stateElement, stateType);
    if (! preset.state.isValid())
        return std::nullopt;

    auto& meta = preset.meta;
    meta.uuid = element.getStringAttribute ("uuid");
    meta.name = element.getStringAttribute ("name");
    meta.category = element.getStringAttribute ("category");
    meta.tags = tagsFromString (element.getStringAttribute ("tags"));
    meta.author = element.getStringAttribute ("author");
    meta.description = element.getStringAttribute ("description");
    meta.plugin = element.getStringAttribute ("plugin");
    meta.pluginName = element.getStringAttribute ("pluginName");
    meta.pluginVersion = element.getStringAttribute ("pluginVersion");
    meta.created = element.getStringAttribute ("created");
    return preset;
}

std::optional<ParsedPreset> readFile (const juce::File& file, const juce::Identifier& stateType)
{
    // Checking the size first keeps an oversized file from being loaded at all. The check after
    // loading catches a file that grew in between.
    if (! file.existsAsFile() || file.getSize() > maxFileBytes)
        return std::nullopt;

    // The text is read here rather than by the framework's file parser, which would also follow
    // file references inside the document; its encodings (a byte order mark, UTF-16) are read
    // all the same, since other editors write them.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || (juce::int64) bytes.getSize() > maxFileBytes)
        return std::nullopt;

    const auto root = XmlGuard::parseDocument (bytes.getData(), bytes.getSize());
    if (root == nullptr)
        return std::nullopt;

    auto preset = readElement (*root, stateType);
    // A name is filled in only for a document that parsed. A legacy file always gets it, since
    // legacy metadata is empty.
    if (preset && preset->meta.name.isEmpty())
        preset->meta.name = file.getFileNameWithoutExtension();
    return preset;
}

std::unique_ptr<juce::XmlElement> wrap (const PresetMeta& meta, std::unique_ptr<juce::XmlElement> stateElement)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);
    root->setAttribute ("format", formatVersion);
    root->setAttribute ("uuid", meta.uuid);
    root->setAttribute ("name", meta.name);
    root->setAttribute ("category", meta.category);

    juce::StringArray tags;
    for (const auto& tag : meta.tags)
        if (const auto trimmed = tag.trim(); trimmed.isNotEmpty())
            tags.add (trimmed);
    root->setAttribute ("tags", tags.joinIntoString (","));

    root->setAttribute ("author", meta.author);
    // Reading an absent attribute gives an empty string, so leaving out an empty description reads
    // back the same.
    if (meta.description.isNotEmpty())
        root->setAttribute ("description", meta.description);
    root->setAttribute ("plugin", meta.plugin);
    root->setAttribute ("pluginName", meta.pluginName);
    root->setAttribute ("pluginVersion", meta.pluginVersion);
    root->setAttribute ("created", meta.created);

    // Without a state element the root has no child, and readElement would then return nothing for
    // it.
    if (stateElement != nullptr)
        root->addChildElement (stateElement.release());
    return root;
}

juce::XmlElement::TextFormat writerFormat()
{
    juce::XmlElement::TextFormat format;
    format.addDefaultHeader = true;
    format.dtd = {};
    format.customHeader = {};
    format.customEncoding = {};
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return format;
}

bool writeFile (const juce::XmlElement& root, const juce::File& target)
{
    return SafeFile::replaceWithText (target, root.toString (writerFormat()));
}
} // namespace tarvo::presetfile
