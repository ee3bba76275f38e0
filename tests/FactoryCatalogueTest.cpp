/*
 * Tests the factory preset catalogue in four ways: the list the preset manager builds (ten presets
 * made in code, then the embedded preset files), the embedded files as stored in the resource
 * table, loading presets into the processor's parameters, and merging user preset files from the
 * user folder. The helpers read the resource table directly, without the catalogue's code, so the
 * catalogue is compared against the raw data it is built from. Each test makes its own processor.
 * The user-preset test writes its files before it creates a processor and removes the folder once
 * that processor is gone.
 */
#include "FactoryPresetData.h"
#include "params/ParamID.h"
#include "presets/FactoryCatalogue.h"
#include "presets/PresetFile.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using tarvo::PresetManager;

namespace
{
// Returns the parameter's value in its own units, not the 0 to 1 form the host sees.
float valueOf (GrumboltLiteAudioProcessor& processor, const juce::String& id)
{
    return processor.getState().getRawParameterValue (id)->load();
}

// The embedded file itself, read without the catalogue's code.
std::unique_ptr<juce::XmlElement> embeddedFile (const char* resourceName)
{
    // Filled in by getNamedResource with the resource's byte count; the returned pointer is null
    // when no resource has that name.
    int size = 0;
    const auto* data = FactoryPresetData::getNamedResource (resourceName, size);
    if (data == nullptr)
        return nullptr;
    // parseXML gives null for text that is not well-formed XML, so callers' ASSERT_NE checks catch
    // both a missing and an unreadable resource.
    return juce::parseXML (juce::String::fromUTF8 (data, size));
}

std::unique_ptr<juce::XmlElement> embeddedFileNamed (const juce::String& fileName)
{
    // originalFilenames and namedResourceList are parallel arrays, so the index that matches the
    // file name also selects its resource symbol.
    for (int i = 0; i < FactoryPresetData::namedResourceListSize; ++i)
        if (fileName == FactoryPresetData::originalFilenames[i])
            return embeddedFile (FactoryPresetData::namedResourceList[i]);
    return nullptr;
}

// The returned pointer points into the caller's list and is null when no preset has that name.
const PresetManager::FactoryPreset* byName (const std::vector<PresetManager::FactoryPreset>& list, const juce::String& name)
{
    for (const auto& preset : list)
        if (preset.name == name)
            return &preset;
    return nullptr;
}
} // namespace

TEST (FactoryCatalogue, TenCodeBuiltPresetsThenTheFiles)
{
    GrumboltLiteAudioProcessor processor;
    const auto& list = processor.getPresetManager()->getFactoryPresets();
    // 56 is the 10 presets built in code plus the 46 embedded files counted in the next test.
    ASSERT_EQ (list.size(), 56u);

    const juce::StringArray codeBuilt { "Init", "Wall Room", "Bloom Wash", "Noise Dirt", "Tight Sub",
                                        "Long Tail", "Brown Bed", "Pink Comb", "Swell", "Dirty Drive" };
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (list[(size_t) i].name, codeBuilt[i]);
        EXPECT_EQ (list[(size_t) i].category, "Essentials");
        EXPECT_EQ (list[(size_t) i].author, "TARVO");
        EXPECT_TRUE (list[(size_t) i].tags.isEmpty());
        EXPECT_EQ (list[(size_t) i].description, "");
    }
    EXPECT_EQ (list[0].uuid, "factory-init-0001");
    // Init keeps a fixed uuid, while the other code-built presets use "factory:" followed by their
    // name; file presets use "factory:" followed by the file's own uuid, as the Kick Push check
    // below shows.
    EXPECT_EQ (list[1].uuid, "factory:Wall Room");

    // The files follow in the order of their resource table, which is alphabetical.
    EXPECT_EQ (list[10].name, "Basic Rumble on Short Kick");
    EXPECT_EQ (list[55].name, "Wall Wall");
    for (size_t i = 11; i < list.size(); ++i)
        EXPECT_EQ (list[i].author, "Dunmarsh") << list[i].name;

    // insert returns false in .second when the uuid is already in the set, which catches any uuid
    // used twice across code-built and file presets.
    std::set<juce::String> uuids;
    for (const auto& preset : list)
        EXPECT_TRUE (uuids.insert (preset.uuid).second) << "uuid used twice: " << preset.uuid;

    const auto* push = byName (list, "Kick Push");
    ASSERT_NE (push, nullptr);
    const auto file = embeddedFile ("Kick_Push_preset");
    ASSERT_NE (file, nullptr);
    ASSERT_TRUE (file->getStringAttribute ("uuid").isNotEmpty());
    EXPECT_EQ (push->uuid, "factory:" + file->getStringAttribute ("uuid"));
    EXPECT_EQ (push->category, "Kick");
    EXPECT_EQ (push->description, "Boost your Kick");
    EXPECT_EQ (push->tags, juce::StringArray ({ "kick" }));

    const auto* boomy = byName (list, "Kick Rumble Boomy");
    ASSERT_NE (boomy, nullptr);
    // The tags attribute is split into separate entries, so this file's tags string must begin
    // with the phrase "kick rumble", which the next test checks.
    EXPECT_EQ (boomy->tags, juce::StringArray ({ "kick rumble", "gritty" }));
    EXPECT_EQ (byName (list, "Bassline Deep Bass")->description, "Kick -> Bassline");

    // The file presets are parsed once and shared.
    EXPECT_EQ (&parseFactoryPresetFiles(), &parseFactoryPresetFiles());
}

// What every embedded file must carry, checked on the files as stored.
TEST (FactoryCatalogue, EmbeddedFilesAreCompleteAndConsistent)
{
    // Besides the count, each loop pass below rejects a missing or unparsable file.
    ASSERT_EQ (FactoryPresetData::namedResourceListSize, 46);
    GrumboltLiteAudioProcessor processor;
    std::map<juce::String, int> perCategory;
    std::set<juce::String> uuids;

    for (int i = 0; i < FactoryPresetData::namedResourceListSize; ++i)
    {
        const juce::String fileName (FactoryPresetData::originalFilenames[i]);
        const auto xml = embeddedFile (FactoryPresetData::namedResourceList[i]);
        ASSERT_NE (xml, nullptr) << fileName;
        // A strict less-than against the previous file name shows that the table is sorted and
        // that no name occurs twice.
        if (i > 0)
        {
            EXPECT_LT (juce::String (FactoryPresetData::originalFilenames[i - 1]), fileName);
        }

        EXPECT_EQ (xml->getTagName(), "TarvoPreset") << fileName;
        EXPECT_EQ (xml->getStringAttribute ("format"), "1") << fileName;
        // embeddedFileNamed relies on this match when the loading test looks up a file by its
        // preset name plus the extension.
        EXPECT_EQ (xml->getStringAttribute ("name") + ".preset", fileName);
        EXPECT_EQ (xml->getStringAttribute ("author"), "Dunmarsh") << fileName;
        EXPECT_EQ (xml->getStringAttribute ("plugin"), "Grbl") << fileName;
        EXPECT_EQ (xml->getStringAttribute ("pluginName"), "Grumbolt Lite") << fileName;
        EXPECT_TRUE (juce::StringArray ({ "0.7.1", "0.7.4" }).contains (xml->getStringAttribute ("pluginVersion"))) << fileName;
        // 36 characters is the length of a UUID in its usual hyphenated text form.
        EXPECT_EQ (xml->getStringAttribute ("uuid").length(), 36) << fileName;
        EXPECT_TRUE (uuids.insert (xml->getStringAttribute ("uuid")).second) << fileName;
        ++perCategory[xml->getStringAttribute ("category")];

        const auto name = xml->getStringAttribute ("name");
        const auto tags = xml->getStringAttribute ("tags");
        if (name.startsWith ("Kick Rumble") || name == "Basic Rumble on Short Kick")
        {
            EXPECT_TRUE (tags.startsWith ("kick rumble")) << fileName;
        }

        const auto* state = xml->getChildByName ("PARAMS");
        ASSERT_NE (state, nullptr) << fileName;
        EXPECT_EQ (state->getIntAttribute ("stateVersion"), 1) << fileName;
        std::set<juce::String> ids;
        for (auto* param : state->getChildIterator())
        {
            const auto id = param->getStringAttribute ("id");
            ids.insert (id);
            auto* p = processor.getState().getParameter (id);
            ASSERT_NE (p, nullptr) << fileName << ": " << id;
            // The stored value is in the parameter's own units, so it is checked against the ends
            // of the parameter's range rather than against 0 and 1.
            const auto value = (float) param->getDoubleAttribute ("value");
            EXPECT_GE (value, p->getNormalisableRange().start) << fileName << ": " << id;
            EXPECT_LE (value, p->getNormalisableRange().end) << fileName << ": " << id;
        }
        // A repeated id collapses into one entry of the set, so a file that names some parameter
        // twice also falls short of 44.
        EXPECT_EQ (ids.size(), 44u) << fileName;
    }

    // The counts add up to 8 + 2 + 14 + 12 + 3 + 4 + 1 + 2 = 46, one category for each embedded
    // file.
    const std::map<juce::String, int> expected { { "Subtle", 8 }, { "Bassline", 2 }, { "Essentials", 14 }, { "Extreme", 12 }, { "Kick", 3 }, { "Character", 4 }, { "Texture", 1 }, { "Rhythmic", 2 } };
    EXPECT_EQ (perCategory, expected);
}

TEST (FactoryCatalogue, LoadingPresetsSetsTheirValues)
{
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();

    ASSERT_TRUE (manager.loadPreset ("factory:Tight Sub"));
    EXPECT_FLOAT_EQ (valueOf (processor, ParamID::envCurve), -0.3f);
    EXPECT_EQ (valueOf (processor, ParamID::kickClipOs), 3.0f);
    EXPECT_EQ (valueOf (processor, ParamID::fltCutoff), 120.0f);
    EXPECT_EQ (manager.getCurrentUuid(), "factory:Tight Sub");

    // Init brings every parameter back to its default.
    ASSERT_TRUE (manager.loadPreset ("factory-init-0001"));
    // The default state stores each parameter's default in its 0 to 1 form, so convertFrom0to1
    // turns it into the units that valueOf reads.
    for (const auto& child : processor.getDefaultState())
    {
        auto* param = processor.getState().getParameter (child["id"].toString());
        EXPECT_EQ (valueOf (processor, child["id"].toString()), param->convertFrom0to1 (param->getDefaultValue())) << child["id"].toString();
    }

    // Every file preset loads to exactly the values in its file (as the parameter holds them),
    // and loading leaves the preset's own tree as it was read (the processor takes a copy), the
    // host's bypass, which a preset keeps, included.
    processor.getState().getParameter (ParamID::hostBypass)->setValueNotifyingHost (1.0f);
    for (const auto& preset : manager.getFactoryPresets())
    {
        // The code-built presets other than Init also start with "factory:", so the author check
        // is what leaves only the file presets.
        if (! preset.uuid.startsWith ("factory:") || preset.author != "Dunmarsh")
            continue;
        // The tree is copied deeply before loading, so the later comparison can detect any change
        // that loading makes to the preset's own tree.
        const auto asRead = preset.state.createCopy();
        ASSERT_TRUE (manager.loadPreset (preset.uuid)) << preset.name;
        EXPECT_TRUE (preset.state.isEquivalentTo (asRead)) << preset.name;
        const auto fileName = preset.name + "." + tarvo::presetfile::fileExtension;
        const auto file = embeddedFileNamed (fileName);
        ASSERT_NE (file, nullptr) << fileName;
        const auto* stateElement = file->getChildByName ("PARAMS");
        ASSERT_NE (stateElement, nullptr) << fileName;
        for (auto* param : stateElement->getChildIterator())
        {
            const auto id = param->getStringAttribute ("id");
            auto* p = processor.getState().getParameter (id);
            // Sending the file value to 0 to 1 and back gives whatever the parameter's range turns
            // it into, for example by snapping it to the range's steps. kickTrim is expected at 0
            // whatever its file says.
            const float expected = id == ParamID::kickTrim ? 0.0f : p->convertFrom0to1 (p->convertTo0to1 ((float) param->getDoubleAttribute ("value")));
            // Bypass was set to 1 before the loop and a preset keeps it, so its file value is not
            // compared.
            if (id != ParamID::hostBypass)
            {
                EXPECT_NEAR (valueOf (processor, id), expected, 1.0e-6f) << preset.name << ": " << id;
            }
        }
    }

    // A failed load must return false and leave the current uuid and the parameter values as they
    // were. envThresh serves as the sample value.
    const auto current = manager.getCurrentUuid();
    const auto threshold = valueOf (processor, ParamID::envThresh);
    EXPECT_FALSE (manager.loadPreset ("factory:No Such Preset"));
    EXPECT_FALSE (manager.loadPreset (""));
    EXPECT_EQ (manager.getCurrentUuid(), current);
    EXPECT_EQ (valueOf (processor, ParamID::envThresh), threshold);
}

// User files join the factory presets in list order; files of another plug-in stay out.
TEST (FactoryCatalogue, UserPresetsAreListedAfterTheFactoryOnes)
{
    // The user folder is found from the manufacturer and plug-in names. The test then writes its
    // files into that folder.
    const auto folder = PresetManager::getUserPresetDir ("TARVO", "Grumbolt Lite");
    const auto sub = folder.getChildFile ("My Kicks");
    ASSERT_TRUE (sub.createDirectory());
    const juce::String state = "<PARAMS><PARAM id=\"env_thresh\" value=\"-5\"/></PARAMS>";
    sub.getChildFile ("Zed.preset").replaceWithText ("<TarvoPreset name=\"Zed\">" + state + "</TarvoPreset>");
    folder.getChildFile ("Alpha.preset").replaceWithText ("<TarvoPreset uuid=\"a-1\" name=\"Alpha\" category=\"A\" plugin=\"Grbl\">" + state + "</TarvoPreset>");
    folder.getChildFile ("Foreign.preset").replaceWithText ("<TarvoPreset uuid=\"f-1\" name=\"Foreign\" plugin=\"Othr\">" + state + "</TarvoPreset>");
    // Truncated XML that cannot be parsed, so it must not appear in the list.
    folder.getChildFile ("Broken.preset").replaceWithText ("<TarvoPreset");

    {
        GrumboltLiteAudioProcessor processor;
        auto& manager = *processor.getPresetManager();
        const auto& presets = manager.getPresets();
        // 58 is the 56 factory presets plus Alpha and Zed. Foreign is left out because its plugin
        // code differs, and Broken because it cannot be parsed.
        ASSERT_EQ (presets.size(), 58u);
        // getPresets sorts by category and then by name, unlike the fixed order of
        // getFactoryPresets, and "Bassline" sorts before every other category.
        EXPECT_EQ (presets[0].name, "Bassline Deep Bass"); // factory first, by category then name
        // Alpha carries its own uuid and keeps it. Zed has none, so its uuid is built from "user:"
        // and its path relative to the folder, and its category comes from its subfolder.
        EXPECT_EQ (presets[56].uuid, "a-1");
        EXPECT_EQ (presets[57].uuid, "user:My Kicks/Zed.preset");
        EXPECT_EQ (presets[57].category, "My Kicks");
        EXPECT_EQ (presets[57].source, PresetManager::sourceUser);
        EXPECT_FALSE (presets[57].readonly);

        ASSERT_TRUE (manager.loadPreset ("user:My Kicks/Zed.preset"));
        EXPECT_EQ (valueOf (processor, ParamID::envThresh), -5.0f);
    }
    // This runs after the block above has destroyed the processor, so no preset manager is left
    // using the folder when it is deleted.
    folder.deleteRecursively();
}
