/*
 * Checks how preset files are read and written. readFile should accept wrapped, foreign-rooted and
 * legacy documents, in UTF-8 with a byte order mark or in UTF-16, and give no preset for broken,
 * oversized or unsafe ones. It also covers how tags are parsed and joined, the attribute order
 * that wrap produces, the format of newUuid, and that a writeFile failing part-way leaves the old
 * file as it was. Each test works in a fresh TempFolder, removed when the test ends, and
 * stateElement builds a one-parameter PARAMS tree whose value thresholdOf reads back after
 * parsing.
 */
#include "presets/PresetFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace tarvo;

namespace
{
// The state type readFile is told to look for among the document's children.
const juce::Identifier stateType ("PARAMS");

struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    // Runs even when an ASSERT ends the test early, so no folder is left behind.
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    // An unused name under the temp directory, so runs do not share files.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("preset-file-test", "");
};

juce::File write (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text);
    return file;
}

std::unique_ptr<juce::XmlElement> stateElement (float threshold = -30.0f)
{
    juce::ValueTree state (stateType);
    // The same stateVersion the processor writes in its chunks.
    state.setProperty ("stateVersion", 1, nullptr);
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "env_thresh", nullptr);
    param.setProperty ("value", threshold, nullptr);
    state.appendChild (param, nullptr);
    return state.createXml();
}

PresetMeta sampleMeta()
{
    PresetMeta meta;
    meta.uuid = "3f2a6c1e-0d4b-4a8e-9b7c-2e5f1a0d6c3b";
    meta.name = "Deep & Dark";
    meta.category = "Bass";
    meta.tags = { "kick rumble", "dark" };
    meta.author = "Someone";
    // The ampersand in the name, and the arrow and quotes here, need XML escaping, which the wrap
    // test checks in the written text.
    meta.description = "Kick -> long \"tail\"";
    meta.plugin = "Grbl";
    meta.pluginName = "Grumbolt Lite";
    meta.pluginVersion = "1.0.3";
    meta.created = "2026-01-02T03:04:05.678+01:00";
    return meta;
}

float thresholdOf (const ParsedPreset& preset)
{
    // Finds the env_thresh PARAM in the parsed state and reads its value back as a float.
    return (float) preset.state.getChildWithProperty ("id", "env_thresh")["value"];
}
} // namespace

// Which documents read, and where their name and metadata come from.
TEST (PresetFile, ReadsWrappedForeignRootedAndLegacyDocuments)
{
    TempFolder temp;

    // The state child is named in lowercase inside the wrapper element.
    const auto lowerCaseState = presetfile::readFile (
        write (temp.file ("a.preset"), "<TarvoPreset uuid=\"u-1\" name=\"Lower\" category=\"Cat\" tags=\"x\">"
                                       "<params stateVersion=\"1\"><PARAM id=\"env_thresh\" value=\"-12\"/></params></TarvoPreset>"),
        stateType);
    ASSERT_TRUE (lowerCaseState);
    EXPECT_FALSE (lowerCaseState->legacy);
    EXPECT_EQ (lowerCaseState->meta.uuid, "u-1");
    EXPECT_EQ (lowerCaseState->meta.name, "Lower");
    EXPECT_EQ (lowerCaseState->meta.category, "Cat");
    // The lowercase child comes back with the state type's own spelling, PARAMS.
    EXPECT_TRUE (lowerCaseState->state.hasType (stateType)); // so applying it does not ignore it
    EXPECT_EQ (thresholdOf (*lowerCaseState), -12.0f);

    // The root is foreign, and another child comes before the state, yet the name and author are
    // still read from the root's attributes.
    const auto foreignRoot = presetfile::readFile (
        write (temp.file ("b.preset"), "<Foo name=\"Foo One\" author=\"A\"><Other/><PARAMS><PARAM id=\"env_thresh\" value=\"-7\"/></PARAMS></Foo>"),
        stateType);
    ASSERT_TRUE (foreignRoot);
    EXPECT_FALSE (foreignRoot->legacy);
    EXPECT_EQ (foreignRoot->meta.name, "Foo One");
    EXPECT_EQ (foreignRoot->meta.author, "A");
    EXPECT_EQ (thresholdOf (*foreignRoot), -7.0f);

    // A bare PARAMS root is legacy: it has no uuid, and its name is the file name without the
    // extension.
    const auto legacy = presetfile::readFile (
        write (temp.file ("Old Favourite.preset"), "<PARAMS><PARAM id=\"env_thresh\" value=\"-20\"/></PARAMS>"), stateType);
    ASSERT_TRUE (legacy);
    EXPECT_TRUE (legacy->legacy);
    EXPECT_EQ (legacy->meta.uuid, "");
    EXPECT_EQ (legacy->meta.name, "Old Favourite");
    EXPECT_EQ (thresholdOf (*legacy), -20.0f);

    // With an empty uuid and no name attribute, the name falls back to the file name.
    const auto unnamed = presetfile::readFile (
        write (temp.file ("Named By File.preset"), "<TarvoPreset uuid=\"\" plugin=\"Other\"><PARAMS/></TarvoPreset>"), stateType);
    ASSERT_TRUE (unnamed);
    EXPECT_EQ (unnamed->meta.name, "Named By File");
    EXPECT_EQ (unnamed->meta.uuid, "");
    EXPECT_EQ (unnamed->meta.plugin, "Other"); // the library, not the reader, skips foreign files
}

// Files from other editors may start with a byte order mark, and some are UTF-16: they read as
// the plain UTF-8 file does. Broken encodings and unsafe documents still give no preset.
TEST (PresetFile, ReadsUtf8WithAMarkAndUtf16InEitherByteOrder)
{
    TempFolder temp;
    // "Grüne Welle" and a drum (U+1F941, a surrogate pair in UTF-16)
    const juce::String name (juce::CharPointer_UTF8 ("Gr\xc3\xbcne Welle \xf0\x9f\xa5\x81"));
    const juce::String document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TarvoPreset uuid=\"u-7\" name=\"" + name
                                  + "\"><PARAMS><PARAM id=\"env_thresh\" value=\"-9\"/></PARAMS></TarvoPreset>";
    // Encodes text as UTF-16 with a mark in the chosen byte order. A code point above 0xFFFF is
    // split into a pair: U+1F941 minus 0x10000 is 0xF941, which gives 0xD800 + 0x3E = 0xD83E and
    // 0xDC00 + 0x141 = 0xDD41.
    const auto utf16 = [] (const juce::String& text, bool bigEndian) {
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            std::vector<juce::uint16> units;
            if (c >= 0x10000)
                units = { (juce::uint16) (0xd800 + ((c - 0x10000) >> 10)), (juce::uint16) (0xdc00 + ((c - 0x10000) & 0x3ff)) };
            else
                units = { (juce::uint16) c };
            for (const auto u : units)
            {
                const char high = (char) (u >> 8), low = (char) (u & 0xff);
                // Big-endian puts the high byte first; little-endian puts the low byte first.
                bytes += bigEndian ? std::string { high, low } : std::string { low, high };
            }
        }
        return bytes;
    };
    const std::string utf8 (document.toRawUTF8());

    struct Case
    {
        const char* what;
        std::string bytes;
        bool reads;
    };
    // In the lone-surrogate cases, substr(2) drops the second piece's mark, so only one mark leads
    // the file. The cut case leaves an odd number of bytes.
    const Case cases[] {
        { "UTF-8 with a mark", "\xef\xbb\xbf" + utf8, true },
        { "UTF-16 little-endian", utf16 (document, false), true },
        { "UTF-16 big-endian", utf16 (document, true), true },
        { "UTF-16 cut inside a character", utf16 (document, false).substr (0, utf16 (document, false).size() - 1), false },
        { "UTF-16 with a lone high surrogate", utf16 ("<PARAMS a=\"", false) + std::string ("\x00\xd8", 2) + utf16 ("\"/>", false).substr (2), false },
        { "UTF-16 with a lone low surrogate", utf16 ("<PARAMS a=\"", true) + std::string ("\xdc\x00", 2) + utf16 ("\"/>", true).substr (2), false },
        { "UTF-8 with a mark and a broken sequence", "\xef\xbb\xbf<PARAMS a=\"\xc3\"/>", false },
        { "UTF-16 with a document type", utf16 ("<!DOCTYPE PARAMS [<!ENTITY x \"y\">]><PARAMS>&x;</PARAMS>", false), false },
        { "UTF-16 mark only", "\xff\xfe", false },
    };
    for (const auto& c : cases)
    {
        const auto file = temp.file ("Encoded.preset");
        file.replaceWithData (c.bytes.data(), c.bytes.size());
        const auto read = presetfile::readFile (file, stateType);
        // ASSERT stops at the first mismatch, since a missing preset cannot be inspected.
        ASSERT_EQ (read.has_value(), c.reads) << c.what;
        if (c.reads)
        {
            EXPECT_EQ (read->meta.uuid, "u-7") << c.what;
            EXPECT_EQ (read->meta.name, name) << c.what;
            EXPECT_EQ (thresholdOf (*read), -9.0f) << c.what;
        }
    }
}

TEST (PresetFile, TagsAreTrimmedWithoutEmptyItemsAndWrittenWithBareCommas)
{
    // Each item is trimmed and empty ones are dropped, but duplicates are kept in order.
    const auto tags = presetfile::tagsFromString ("  kick rumble , resonant,, kick rumble ,");
    EXPECT_EQ (tags, juce::StringArray ({ "kick rumble", "resonant", "kick rumble" }));
    EXPECT_TRUE (presetfile::tagsFromString ("").isEmpty());
    EXPECT_TRUE (presetfile::tagsFromString (" , ,").isEmpty());

    auto meta = sampleMeta();
    meta.tags = { " kick rumble", "", "resonant ", "kick rumble" };
    // wrap accepts a null state. Its tags are trimmed, empty items dropped, and the rest joined
    // with commas and no spaces.
    EXPECT_EQ (presetfile::wrap (meta, nullptr)->getStringAttribute ("tags"), "kick rumble,resonant,kick rumble");
}

TEST (PresetFile, WrapWritesAttributesInOrderAndReadsBackUnchanged)
{
    TempFolder temp;
    const auto meta = sampleMeta();
    const auto root = presetfile::wrap (meta, stateElement (-31.0f));

    juce::StringArray names;
    for (int i = 0; i < root->getNumAttributes(); ++i)
        names.add (root->getAttributeName (i));
    // The attributes keep this order, "format" first.
    EXPECT_EQ (names, juce::StringArray ({ "format", "uuid", "name", "category", "tags", "author", "description", "plugin",
                                           "pluginName", "pluginVersion", "created" }));
    EXPECT_EQ (root->getStringAttribute ("format"), "1");
    ASSERT_EQ (root->getNumChildElements(), 1);
    EXPECT_EQ (root->getChildElement (0)->getTagName(), "PARAMS");

    const auto file = temp.file ("Deep & Dark.preset");
    ASSERT_TRUE (presetfile::writeFile (*root, file));
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("Kick -&gt; long &quot;tail&quot;"));
    // Output uses CR LF line breaks, with children indented by two spaces.
    EXPECT_TRUE (text.contains ("\r\n  <PARAMS"));

    const auto read = presetfile::readFile (file, stateType);
    ASSERT_TRUE (read);
    EXPECT_FALSE (read->legacy);
    EXPECT_EQ (read->meta.uuid, meta.uuid);
    EXPECT_EQ (read->meta.name, meta.name);
    EXPECT_EQ (read->meta.category, meta.category);
    // A tag with an inner space, "kick rumble", survives the write and the read.
    EXPECT_EQ (read->meta.tags, meta.tags);
    EXPECT_EQ (read->meta.author, meta.author);
    EXPECT_EQ (read->meta.description, meta.description);
    EXPECT_EQ (read->meta.plugin, meta.plugin);
    EXPECT_EQ (read->meta.pluginName, meta.pluginName);
    EXPECT_EQ (read->meta.pluginVersion, meta.pluginVersion);
    EXPECT_EQ (read->meta.created, meta.created);
    EXPECT_EQ (thresholdOf (*read), -31.0f);

    // An empty description is left out; an empty author is still written.
    auto bare = meta;
    bare.description = {};
    bare.author = {};
    const auto bareRoot = presetfile::wrap (bare, nullptr);
    // An empty description is left out of the attributes, while an empty author is still written.
    EXPECT_FALSE (bareRoot->hasAttribute ("description"));
    EXPECT_TRUE (bareRoot->hasAttribute ("author"));
    EXPECT_EQ (bareRoot->getNumChildElements(), 0);
}

TEST (PresetFile, NewUuidIsVersionFourLowerCase)
{
    juce::StringArray seen;
    for (int i = 0; i < 200; ++i)
    {
        const auto id = presetfile::newUuid();
        ASSERT_EQ (id.length(), 36) << id;
        // Index 14 holds the version digit; index 19 holds the variant digit, one of 8, 9, a or b.
        EXPECT_EQ (id[14], '4') << id;
        EXPECT_TRUE (juce::String ("89ab").containsChar (id[19])) << id;
        for (int pos : { 8, 13, 18, 23 })
            EXPECT_EQ (id[pos], '-') << id;
        // Apart from the dashes, only lowercase hex digits appear.
        EXPECT_TRUE (id.removeCharacters ("-").containsOnly ("0123456789abcdef")) << id;
        seen.addIfNotAlreadyThere (id);
    }
    // 200 distinct values from 200 calls.
    EXPECT_EQ (seen.size(), 200);
}

TEST (PresetFile, BadFilesGiveNoPreset)
{
    TempFolder temp;
    const juce::String valid = "<TarvoPreset name=\"x\"><PARAMS><PARAM id=\"env_thresh\" value=\"-1\"/></PARAMS></TarvoPreset>";

    // Valid content padded past the size limit with a comment.
    const auto huge = temp.file ("huge.preset");
    {
        juce::FileOutputStream out (huge);
        out << valid << "<!--";
        const juce::String filler = juce::String::repeatedString ("x", 4096);
        // Writes 4096-byte pieces until the position passes maxFileBytes, so the file ends up
        // larger than the limit.
        while (out.getPosition() <= presetfile::maxFileBytes)
            out << filler;
        out << "-->";
    }

    const auto outside = write (temp.file ("outside.txt"), "<PARAM id=\"env_thresh\" value=\"-1\"/>");
    struct Case
    {
        const char* what;
        juce::File file;
    };
    const Case cases[] {
        { "missing", temp.file ("missing.preset") },
        { "empty", write (temp.file ("empty.preset"), "") },
        { "garbage", write (temp.file ("garbage.preset"), "\x01\x02 this is not XML <<<") },
        { "truncated", write (temp.file ("truncated.preset"), valid.dropLastCharacters (20)) },
        { "no state child", write (temp.file ("nostate.preset"), "<TarvoPreset name=\"x\"><STATE/></TarvoPreset>") },
        { "state only deeper down", write (temp.file ("deeper.preset"), "<TarvoPreset><A><PARAMS/></A></TarvoPreset>") },
        { "a folder", temp.file ("folder.preset") },
        { "too big", huge },
        { "document type naming another file",
          write (temp.file ("doctype.preset"), "<!DOCTYPE PARAMS SYSTEM \"" + outside.getFullPathName() + "\"><PARAMS>&x;</PARAMS>") },
    };
    // Made a directory after the case list is built, so the "a folder" case points at a folder
    // rather than a file.
    temp.file ("folder.preset").createDirectory();
    ASSERT_GT (huge.getSize(), presetfile::maxFileBytes);

    for (const auto& c : cases)
        EXPECT_FALSE (presetfile::readFile (c.file, stateType)) << c.what;

    // The padded file is refused for its size alone.
    const auto small = write (temp.file ("small.preset"), valid + "<!--" + juce::String::repeatedString ("x", 4096) + "-->");
    // The same valid content with a short comment reads fine, so the large file was refused only
    // for its size.
    EXPECT_TRUE (presetfile::readFile (small, stateType));
}

// A write that fails part-way (here: the process may not grow a file past 1 kB) must leave the
// existing preset as it was and no temporary file behind.
TEST (PresetFile, FailedWriteKeepsTheExistingFile)
{
    TempFolder temp;
    const auto target = write (temp.file ("Keep Me.preset"), "precious");

    auto meta = sampleMeta();
    meta.description = juce::String::repeatedString ("long ", 1000);
    const auto root = presetfile::wrap (meta, stateElement());

    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that going over the size limit makes the write fail with an error
    // instead of ending the process.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // A 1024-byte soft limit, well below the document with its 5000-character description.
    small.rlim_cur = 1024;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    const bool written = presetfile::writeFile (*root, target);

    // The limit and handler are restored right after the write, before any ASSERT could return
    // early.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (written);
    EXPECT_EQ (target.loadFileAsString(), "precious");
    // Only the original file remains, so no temporary file was left behind.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1);

    // Without the limit the same write replaces the file.
    ASSERT_TRUE (presetfile::writeFile (*root, target));
    EXPECT_TRUE (presetfile::readFile (target, stateType));
    // A successful write also leaves a single file in the folder.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}
