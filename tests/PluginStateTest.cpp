/*
 * Checks how the processor turns its parameter state into a host chunk and back: the chunk's byte
 * layout, a full round trip, defaults for whatever a tree lacks, how odd values are sanitised,
 * that presets leave the host bypass alone, what the session element restores in the preset
 * browser, and that malformed chunks are refused whole. The helpers build chunks from raw text,
 * take and load chunks as a host would, and read or set parameters in real units. Tests call
 * setAllAwayFromDefaults before a load, so a value that then equals its default shows the load
 * reset it.
 */
#include "params/ParamID.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::MemoryBlock chunkOf (GrumboltLiteAudioProcessor& processor)
{
    juce::MemoryBlock block;
    // The chunk is exactly what getStateInformation hands a host to store.
    processor.getStateInformation (block);
    return block;
}

// A host chunk around the given text, in the framework's binary XML layout; a leading zero
// byte on request.
juce::MemoryBlock chunkFromText (const juce::String& text, bool leadingZero = false)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // writeInt stores little-endian, so this value lands as the bytes 0x56 0x43 0x32 0x21 that the
    // layout test expects at the chunk's start.
    out.writeInt (0x21324356);
    // The length counts the text's UTF-8 bytes plus the optional leading zero, but not the closing
    // zero. For "<PARAMS/>" it is 9, and the whole chunk is 8 + 9 + 1 = 18 bytes.
    out.writeInt ((int) text.getNumBytesAsUTF8() + (leadingZero ? 1 : 0));
    if (leadingZero)
        out.writeByte (0);
    out << text;
    // The closing zero byte ends the chunk in this layout; the layout test checks the last byte is
    // zero.
    out.writeByte (0);
    out.flush();
    return block;
}

void load (GrumboltLiteAudioProcessor& processor, const juce::MemoryBlock& chunk)
{
    // Passes pointer and size exactly as a host does, so the processor's own size checks apply.
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

float valueOf (GrumboltLiteAudioProcessor& processor, const char* id)
{
    // Reads the raw value in the parameter's real units, not the normalised 0..1 one.
    return processor.getState().getRawParameterValue (id)->load();
}

void setValue (GrumboltLiteAudioProcessor& processor, const juce::String& id, float value)
{
    auto* param = processor.getState().getParameter (id);
    // The real value is mapped to 0..1 first, so it snaps to the parameter's step grid the same
    // way a host change would.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// The default as a parameter holds it once set: on its step grid (the level controls' default
// of -6 dB lies between two steps).
float defaultOf (GrumboltLiteAudioProcessor& processor, const juce::String& id)
{
    auto* param = processor.getState().getParameter (id);
    return param->convertFrom0to1 (param->getDefaultValue());
}

// Moves every parameter away from its default.
void setAllAwayFromDefaults (GrumboltLiteAudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        // Treated as ranged so that normalised positions can be turned back into real values and
        // compared.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        const float held = param->convertFrom0to1 (param->getDefaultValue());
        // Tries the positions in order and takes the first whose real value differs from the
        // default. If the default already sits where 0.37 lands, 0.61 is tried next, then 1 and 0.
        for (float normalised : { 0.37f, 0.61f, 1.0f, 0.0f })
        {
            // Compares real values rather than normalised ones, because several normalised
            // positions can land on the same step.
            if (param->convertFrom0to1 (normalised) != held)
            {
                param->setValueNotifyingHost (normalised);
                break;
            }
        }
    }
}

std::map<juce::String, float> valuesOf (GrumboltLiteAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    // The default state has one child per parameter, keyed by its "id" property, so the map gets
    // one entry per parameter id.
    for (const auto& child : processor.getDefaultState())
    {
        const auto id = child["id"].toString();
        values[id] = processor.getState().getRawParameterValue (id)->load();
    }
    return values;
}
} // namespace

TEST (PluginState, ChunkLayoutOfAFreshInstance)
{
    GrumboltLiteAudioProcessor processor;
    const auto chunk = chunkOf (processor);
    const auto* bytes = static_cast<const juce::uint8*> (chunk.getData());

    // 8 header bytes and 1 closing zero make 9, so anything larger holds some text.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field equals the size minus the 8-byte header and the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);

    // The text starts after the 8-byte header and runs to the first zero byte.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    // The text's length matching the header shows there is no zero byte inside the text before the
    // terminator.
    EXPECT_EQ ((size_t) text.getNumBytesAsUTF8(), chunk.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Every line break is CR LF: once the CR LF pairs are removed, no bare LF is left.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    // Children are written on their own lines, indented by two spaces.
    EXPECT_TRUE (text.contains ("\r\n  <PARAM id=\"env_thresh\""));

    // The framework's own reader takes it.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getIntAttribute ("stateVersion"), 1);
    // 44 parameters, the count the round trip asserts, plus the session element.
    EXPECT_EQ (xml->getNumChildElements(), 45);
    // The session is the last child, at index 44.
    const auto* session = xml->getChildElement (44);
    ASSERT_NE (session, nullptr);
    EXPECT_EQ (session->getTagName(), "SESSION");
    juce::StringArray attributes;
    for (int i = 0; i < session->getNumAttributes(); ++i)
        attributes.add (session->getAttributeName (i));
    // StringArray equality compares item by item in order, so this pins the attribute order too.
    EXPECT_EQ (attributes, juce::StringArray ({ "uuid", "modified", "fav", "cat", "tags", "source", "program" }));
}

TEST (PluginState, RoundTripRestoresEveryParameterButKickTrim)
{
    GrumboltLiteAudioProcessor source;
    setAllAwayFromDefaults (source);
    // Set after the sweep so kick trim holds a known value, 5, that the restored instance does not
    // take over.
    setValue (source, ParamID::kickTrim, 5.0f);
    const auto saved = valuesOf (source);
    ASSERT_EQ (saved.size(), 44u);

    GrumboltLiteAudioProcessor restored;
    load (restored, chunkOf (source));
    for (const auto& [id, value] : saved)
    {
        if (id == ParamID::kickTrim)
        {
            // Kick trim comes back as 0 in the new instance, not as the 5 that was saved.
            EXPECT_EQ (valueOf (restored, ParamID::kickTrim), 0.0f);
        }
        else
        {
            EXPECT_EQ (valueOf (restored, id.toRawUTF8()), value) << id;
        }
        EXPECT_NE (value, defaultOf (source, id)) << id << " was not moved, so this check proves nothing";
    }
}

// Whatever the tree lacks takes its default, not the value the instance had.
TEST (PluginState, MissingParametersTakeTheirDefaults)
{
    GrumboltLiteAudioProcessor processor;
    setAllAwayFromDefaults (processor);
    // The tree carries only env_thresh, while every parameter in the instance has been moved away
    // from its default.
    load (processor, chunkFromText ("<PARAMS stateVersion=\"1\"><PARAM id=\"env_thresh\" value=\"-40\"/></PARAMS>"));

    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -40.0f);
    for (const auto& child : processor.getDefaultState())
    {
        const auto id = child["id"].toString();
        if (id != ParamID::envThresh)
        {
            // Each other parameter is reset to its default by the load, not kept at the value the
            // sweep gave it.
            EXPECT_EQ (valueOf (processor, id.toRawUTF8()), defaultOf (processor, id)) << id;
        }
    }
    // These pin two of the defaults checked above to concrete numbers, so a changed default shows
    // up here.
    EXPECT_EQ (valueOf (processor, ParamID::autoMeas), 2.0f);
    EXPECT_EQ (valueOf (processor, ParamID::kickClipOs), 3.0f);
}

// Trees from elsewhere: unknown, duplicate, out-of-range, non-numeric and non-finite values, and
// more than one session element.
TEST (PluginState, OddTreesLoadWithinRangesAndSaveClean)
{
    GrumboltLiteAudioProcessor processor;
    // The tree has no stateVersion, an unknown id, a PARAM without id, a duplicate, out-of-range
    // and non-numeric values, a PARAM without value, and two SESSION elements. The second SESSION
    // carries id and value attributes that look like a parameter's.
    load (processor, chunkFromText ("<PARAMS>"
                                    "<PARAM id=\"future_param\" value=\"3\"/>"
                                    "<PARAM value=\"1\"/>"
                                    "<PARAM id=\"env_thresh\" value=\"-10\"/>"
                                    "<PARAM id=\"env_thresh\" value=\"-50\"/>"
                                    "<PARAM id=\"flt_cutoff\" value=\"99999\"/>"
                                    "<PARAM id=\"rmb_size\" value=\"nan\"/>"
                                    "<PARAM id=\"kick_out\" value=\"-inf\"/>"
                                    "<PARAM id=\"flt_res\" value=\"1e999\"/>"
                                    "<PARAM id=\"env2_depth\" value=\"0.1E99999880790\"/>"
                                    "<PARAM id=\"auto_hold_db\" value=\"-3e+0000000000012345678901\"/>"
                                    "<PARAM id=\"env_hold\" value=\"0.2e-99999999999\"/>"
                                    "<PARAM id=\"nz_size\" value=\"50x1e99999999999\"/>"
                                    "<PARAM id=\"verb_type\" value=\"1.7\"/>"
                                    "<PARAM id=\"flt_drive\" value=\"loud\"/>"
                                    "<PARAM id=\"env_curve\"/>"
                                    "<SESSION uuid=\"first\"/>"
                                    "<SESSION uuid=\"second\" id=\"kick_clip_os\" value=\"3\"/>"
                                    "</PARAMS>"));

    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -10.0f); // the first of two wins
    // 99999 is brought down to 20000, inside the range the saved-values check below enforces.
    EXPECT_EQ (valueOf (processor, ParamID::fltCutoff), 20000.0f);
    // NaN falls back to the parameter's default.
    EXPECT_EQ (valueOf (processor, ParamID::rmbSize), defaultOf (processor, ParamID::rmbSize));
    // Unlike NaN, -inf gives a finite value, -12, rather than the default.
    EXPECT_EQ (valueOf (processor, ParamID::kickOut), -12.0f);
    // 1e999 overflows a double to infinity and is held at 1.
    EXPECT_EQ (valueOf (processor, ParamID::fltRes), 1.0f);
    // Exponents of ten digits or more, beyond a double's: infinite, or zero when negative.
    EXPECT_EQ (valueOf (processor, ParamID::env2Depth), 1.0f);
    // The huge exponent makes the number negative infinity, held here at -24.
    EXPECT_EQ (valueOf (processor, ParamID::autoHoldDb), -24.0f);
    EXPECT_EQ (valueOf (processor, ParamID::envHold), 0.0f);
    EXPECT_EQ (valueOf (processor, ParamID::nzSize), 50.0f); // the number ends before the "e"
    // A fractional value for this parameter is rounded to 2.
    EXPECT_EQ (valueOf (processor, ParamID::verbType), 2.0f);
    // Text that is not a number, and a PARAM with no value at all, both read as 0.
    EXPECT_EQ (valueOf (processor, ParamID::fltDrive), 0.0f);
    EXPECT_EQ (valueOf (processor, ParamID::envCurve), 0.0f);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunkOf (processor).getData(), (int) chunkOf (processor).getSize());
    ASSERT_NE (xml, nullptr);
    // The second SESSION's id and value were not taken as a parameter, and only one session
    // element is written.
    EXPECT_EQ (xml->getNumChildElements(), 45); // 44 parameters and the session
    juce::StringArray ids;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        // Collecting distinct ids shows that each written PARAM has its own id, with no duplicate
        // carried over.
        ids.addIfNotAlreadyThere (child->getStringAttribute ("id"));
        const float value = (float) child->getDoubleAttribute ("value");
        auto* param = processor.getState().getParameter (child->getStringAttribute ("id"));
        // Each written id names an existing parameter, so unknown ids from the loaded tree were
        // dropped.
        ASSERT_NE (param, nullptr) << child->getStringAttribute ("id");
        // Every written value is finite and inside its parameter's range, whatever the loaded tree
        // held.
        EXPECT_TRUE (std::isfinite (value));
        EXPECT_GE (value, param->getNormalisableRange().start);
        EXPECT_LE (value, param->getNormalisableRange().end);
    }
    EXPECT_EQ (ids.size(), 44);

    // What it saved reloads to the same bytes.
    const auto saved = chunkOf (processor);
    load (processor, saved);
    // Saving is stable: reloading what was saved and saving again gives identical bytes.
    EXPECT_EQ (chunkOf (processor), saved);

    // A PARAMS without children is a tree that lacks everything.
    setAllAwayFromDefaults (processor);
    load (processor, chunkFromText ("<PARAMS/>"));
    for (const auto& [id, value] : valuesOf (processor))
        EXPECT_EQ (value, defaultOf (processor, id)) << id;
}

TEST (PluginState, PresetStatesNeverCarryOrChangeTheBypass)
{
    GrumboltLiteAudioProcessor processor;
    // The preset tree leaves out the host bypass parameter, while the full host state carries it.
    EXPECT_FALSE (processor.createPresetState().getChildWithProperty ("id", ParamID::hostBypass).isValid());
    EXPECT_TRUE (processor.createFullState().getChildWithProperty ("id", ParamID::hostBypass).isValid());
    EXPECT_EQ ((int) processor.createFullState()["stateVersion"], 1);

    // Bypass is switched on before the preset loads, so a preset that reset it would show here.
    setValue (processor, ParamID::hostBypass, 1.0f);
    auto* manager = processor.getPresetManager();
    ASSERT_NE (manager, nullptr);
    ASSERT_TRUE (manager->loadPreset ("factory:Wall Room"));
    EXPECT_EQ (valueOf (processor, ParamID::hostBypass), 1.0f);
    // The preset itself did apply, since verbType changed, while bypass stayed on.
    EXPECT_EQ (valueOf (processor, ParamID::verbType), 1.0f);

    // A preset tree that does carry a bypass value still leaves the bypass alone.
    auto tree = processor.createFullState();
    // The tree now asks for bypass off; applyPresetState must still ignore it.
    tree.getChildWithProperty ("id", ParamID::hostBypass).setProperty ("value", 0.0f, nullptr);
    processor.applyPresetState (tree);
    EXPECT_EQ (valueOf (processor, ParamID::hostBypass), 1.0f);

    setValue (processor, ParamID::hostBypass, 0.0f);
    // With bypass off, a preset load leaves it off: presets move it in neither direction.
    ASSERT_TRUE (manager->loadPreset ("factory-init-0001"));
    EXPECT_EQ (valueOf (processor, ParamID::hostBypass), 0.0f);
}

// The session element carries the browser's current preset and filter through a host save.
TEST (PluginState, SessionRestoresCurrentPresetAndFilter)
{
    GrumboltLiteAudioProcessor processor;
    auto* manager = processor.getPresetManager();
    // The tags attribute holds an empty item between its commas.
    load (processor, chunkFromText ("<PARAMS><SESSION uuid=\"factory:Tight Sub\" modified=\"1\" fav=\"1\" cat=\"Kick\" "
                                    "tags=\"kick,,bass\" source=\"factory\"/></PARAMS>"));
    EXPECT_EQ (manager->getCurrentUuid(), "factory:Tight Sub");
    // The name comes from the preset the uuid names.
    EXPECT_EQ (manager->getCurrentName(), "Tight Sub");
    EXPECT_TRUE (manager->isModified());
    const auto filter = manager->getCycleFilter();
    EXPECT_TRUE (filter.fav);
    EXPECT_EQ (filter.cat, "Kick");
    EXPECT_EQ (filter.source, "factory");
    // The empty tag item is kept in the session filter, in its place.
    EXPECT_EQ (filter.tags, juce::StringArray ({ "kick", "", "bass" }));

    // Saved again, and read back by another instance.
    GrumboltLiteAudioProcessor other;
    // The session survives a save by one instance and a load by another.
    load (other, chunkOf (processor));
    EXPECT_EQ (other.getPresetManager()->getCurrentUuid(), "factory:Tight Sub");
    EXPECT_TRUE (other.getPresetManager()->isModified());
    EXPECT_EQ (other.getPresetManager()->getCycleFilter().tags, filter.tags);

    // A session naming a preset that no longer exists, and a chunk without session: no current
    // preset, not modified. Only the session changes the filter.
    load (processor, chunkFromText ("<PARAMS><SESSION uuid=\"gone\" modified=\"1\"/></PARAMS>"));
    // An unknown uuid leaves no current preset (index -1) and clears the modified flag.
    EXPECT_EQ (manager->getCurrentUuid(), "");
    EXPECT_EQ (manager->getCurrentIndex(), -1);
    EXPECT_FALSE (manager->isModified());
    // A session without fav resets the filter's fav flag, even though the previous session had set
    // it.
    EXPECT_FALSE (manager->getCycleFilter().fav);

    ASSERT_TRUE (manager->loadPreset ("factory:Tight Sub"));
    // A chunk with no session clears the current preset that loadPreset just set.
    load (processor, chunkFromText ("<PARAMS/>"));
    EXPECT_EQ (manager->getCurrentUuid(), "");
    EXPECT_FALSE (manager->isModified());
}

// A root named in another case is taken, and then applied like any other.
TEST (PluginState, RootTagIsMatchedIgnoringCase)
{
    GrumboltLiteAudioProcessor processor;
    // The lowercase root is accepted, and its child is applied like any other.
    load (processor, chunkFromText ("<params><PARAM id=\"env_thresh\" value=\"-33\"/></params>"));
    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -33.0f);
}

// Nothing about a refused chunk reaches the instance: parameters and preset browser stay.
TEST (PluginState, RefusedChunksChangeNothing)
{
    GrumboltLiteAudioProcessor processor;
    ASSERT_TRUE (processor.getPresetManager()->loadPreset ("factory:Bloom Wash"));
    setValue (processor, ParamID::envThresh, -45.0f);
    // The state to compare against after every refused load; it covers both parameters and
    // session.
    const auto before = chunkOf (processor);

    const juce::String good = "<PARAMS><PARAM id=\"env_thresh\" value=\"-3\"/></PARAMS>";
    // 60000 opening tags that are never closed, nested one inside the next.
    const auto deep = juce::String::repeatedString ("<PARAM>", 60000);

    auto withLength = [] (juce::MemoryBlock chunk, juce::uint32 length) {
        // Overwrites the 32-bit length field at bytes 4 to 7 in little-endian order; 0xffffffff
        // reads as -1 when taken as a signed int.
        static_cast<juce::uint32*> (chunk.getData())[1] = juce::ByteOrder::swapIfBigEndian (length);
        return chunk;
    };
    auto withByte = [] (juce::MemoryBlock chunk, int offset, char byte) {
        // Changes one byte in place; at offset 0 that breaks the magic, and at 8 plus a text index
        // it lands inside the text.
        static_cast<char*> (chunk.getData())[offset] = byte;
        return chunk;
    };

    struct Case
    {
        const char* what;
        juce::MemoryBlock chunk;
    };
    const Case cases[] {
        { "garbage", juce::MemoryBlock ("not a chunk at all, just text", 29) },
        { "wrong magic", withByte (chunkFromText (good), 0, 'X') },
        { "eight bytes", juce::MemoryBlock (chunkFromText (good).getData(), 8) },
        { "zero length", withLength (chunkFromText (good), 0) },
        { "negative length", withLength (chunkFromText (good), 0xffffffffu) },
        { "text starts with a zero byte", chunkFromText (good, true) },
        { "unparsable XML", chunkFromText ("<PARAMS><PARAM id=\"env_thresh\" value=\"-3\"></PARAMS") },
        { "another root", chunkFromText ("<SETTINGS><PARAM id=\"env_thresh\" value=\"-3\"/></SETTINGS>") },
        { "plain text", chunkFromText ("env_thresh=-3") },
        { "nested too deep for the parser's stack", chunkFromText ("<PARAMS>" + deep) },
        { "binary attribute with a huge size", chunkFromText ("<PARAMS><PARAM id=\"env_thresh\" base64:value=\"-1.AAAA\"/></PARAMS>") },
        { "broken UTF-8", withByte (chunkFromText (good), 8 + good.indexOf ("thresh"), '\xff') },
        { "document type with entities",
          chunkFromText ("<!DOCTYPE PARAMS [<!ENTITY a \"&a;&a;\">]><PARAMS><PARAM id=\"env_thresh\" value=\"&a;\"/></PARAMS>") },
    };
    for (const auto& c : cases)
    {
        load (processor, c.chunk);
        // An unchanged chunk shows that no parameter and no session field moved.
        EXPECT_EQ (chunkOf (processor), before) << c.what;
        EXPECT_EQ (processor.getPresetManager()->getCurrentUuid(), "factory:Bloom Wash") << c.what;
    }
    // An empty block, and a null pointer with a non-zero size, are refused as well.
    load (processor, juce::MemoryBlock());
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (chunkOf (processor), before);

    // The same text in a proper chunk is taken, so each case above failed for its own fault.
    load (processor, chunkFromText (good));
    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -3.0f);
}
