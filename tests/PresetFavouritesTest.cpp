// The favourites file of a real processor's preset library: old entries resolved and the file
// rewritten, what a second instance reads back, and two instances writing it at once.

#include "tests/support/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using tarvo::PresetManager;

TEST (PresetFavourites, LegacyEntriesAreResolvedAndTheFileRewritten)
{
    UserPresetFolder user;
    user.folder.createDirectory();
    user.file (PresetManager::migratedMarkerName).create();
    user.file (PresetManager::favouritesFileName)
        .replaceWithText ("zz-not-listed\r\nSubtle\tKick Rumble Pump\n\nOld\tNo Such Preset\rfactory:Wall Room\r\n");

    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    const auto pump = findPresetNamed (manager, "Kick Rumble Pump")->uuid;
    EXPECT_TRUE (findPreset (manager, pump)->favourite);
    EXPECT_TRUE (findPreset (manager, "factory:Wall Room")->favourite);

    // Sorted uuids, CR LF between them and none after the last; the legacy lines are gone and
    // an entry for a preset that is not listed stays.
    juce::StringArray expected { pump, "factory:Wall Room", "zz-not-listed" };
    expected.sort (false);
    EXPECT_EQ (user.file (PresetManager::favouritesFileName).loadFileAsString(), expected.joinIntoString ("\r\n"));

    // A uuid that could not be read back as one line is not stored.
    manager.setFavourite ("two\nlines", true);
    manager.setFavourite ("tab\tbed", true);
    manager.setFavourite ({}, true);
    manager.setFavourite (juce::String::repeatedString ("x", 5000), true);
    EXPECT_EQ (user.file (PresetManager::favouritesFileName).loadFileAsString(), expected.joinIntoString ("\r\n"));

    manager.setFavourite (pump, false);
    EXPECT_FALSE (findPreset (manager, pump)->favourite);
    EXPECT_FALSE (user.file (PresetManager::favouritesFileName).loadFileAsString().contains (pump));
}

// What a second instance reads from the file the first one wrote is what the first one kept:
// lines no uuid can be are not carried along, a uuid that starts with the byte order mark
// character keeps it, and one read from an overlong UTF-8 sequence is written whole.
TEST (PresetFavourites, WhatIsKeptSurvivesAWriteAndASecondRead)
{
    const juce::String mark = juce::String::charToString (0xfeff);
    struct Case
    {
        std::string bytes;
        juce::StringArray kept;
    };
    const Case cases[] {
        { "factory:Wall Room\r\n" + std::string (4097, 'x') + "\r\nzz-not-listed", { "factory:Wall Room", "zz-not-listed" } },
        { "\xef\xbb\xbfplain", { "plain" } }, // the encoding's mark
        { "\xef\xbb\xbf\xef\xbb\xbf"
          "first",
          { mark + "first" } },
        { "zz-\xc1\x8d", { "zz-M" } }, // 'M' in two bytes
    };

    for (const auto& c : cases)
    {
        UserPresetFolder user;
        user.folder.createDirectory();
        user.file (PresetManager::migratedMarkerName).create();
        const auto favourites = user.file (PresetManager::favouritesFileName);
        favourites.replaceWithData (c.bytes.data(), c.bytes.size());

        GrumboltLiteAudioProcessor processor;
        auto& manager = *processor.getPresetManager();
        manager.setFavourite ("factory:Wall Room", findPreset (manager, "factory:Wall Room")->favourite); // a rewrite
        const auto written = favourites.loadFileAsString();

        GrumboltLiteAudioProcessor second;
        auto& reread = *second.getPresetManager();
        reread.setFavourite ("factory:Wall Room", findPreset (reread, "factory:Wall Room")->favourite);
        EXPECT_EQ (favourites.loadFileAsString(), written) << c.bytes.substr (0, 40);
        EXPECT_EQ (juce::StringArray::fromLines (written), c.kept) << c.bytes.substr (0, 40);
    }
}

// Two instances in two host processes star and clear favourites at the same moment: each keeps
// its own copy of the set and rewrites the shared file, as separate processes do. Every star set
// and not cleared is in the file afterwards, and no cleared one.
TEST (PresetFavourites, TwoWritersAtOnceLoseNoChange)
{
    UserPresetFolder user;
    user.folder.createDirectory();
    const auto file = user.file (PresetManager::favouritesFileName);
    constexpr int perWriter = 40;

    std::set<juce::String> expected;
    const auto writer = [&file] (const juce::String& prefix) {
        tarvo::PresetFavourites favourites (file);
        for (int i = 0; i < perWriter; ++i)
        {
            favourites.setFavourite ({}, prefix + juce::String (i), true);
            if (i % 4 == 3)
                favourites.setFavourite ({}, prefix + juce::String (i - 2), false);
        }
    };
    for (const juce::String prefix : { "a-", "b-" })
        for (int i = 0; i < perWriter; ++i)
            if (i % 4 != 1)
                expected.insert (prefix + juce::String (i));

    std::thread other (writer, juce::String ("b-"));
    writer ("a-");
    other.join();

    tarvo::PresetFavourites reader (file);
    reader.loadFavourites();
    EXPECT_EQ (reader.getUuids(), expected);
}

// An instance that saves, renames or deletes a preset scans the folder again and keeps that
// scan's signature; the favourites another instance set before that scan must be in its list
// too, not only those it read the last time it noticed a change.
TEST (PresetFavourites, AScanOfItsOwnKeepsTheOtherInstancesStars)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor first, second;
    auto& mine = *first.getPresetManager();
    auto& theirs = *second.getPresetManager();

    theirs.setFavourite ("factory:Wall Room", true);
    ASSERT_TRUE (mine.savePreset ("Mine", {}, {}, {}, {}).ok);
    mine.refreshIfChanged();
    EXPECT_TRUE (findPreset (mine, "factory:Wall Room")->favourite);

    theirs.setFavourite (findPresetNamed (theirs, "Init")->uuid, true);
    ASSERT_TRUE (mine.renamePreset (findPresetNamed (mine, "Mine")->uuid, "Mine Too"));
    mine.refreshIfChanged();
    EXPECT_TRUE (findPresetNamed (mine, "Init")->favourite);
}
