// Stepping through the presets of a real processor: the navigation order, the filtered cycle
// with wrap-around, the deferred requests and the cycle position the page is shown.

#include "params/ParamID.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/PresetTestSupport.h"

#include <gtest/gtest.h>

using tarvo::PresetManager;

TEST (PresetNavigation, StepsThroughTheCycleWithWrapAround)
{
    UserPresetFolder user;
    for (int i = 1; i <= 5; ++i)
        user.write ("N" + juce::String (i) + ".preset", "uuid=\"n" + juce::String (i) + "\" name=\"N" + juce::String (i) + "\" category=\"Nav\"", -10.0f - (float) i);
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    manager.setCycleFilter ({ false, "Nav", {}, {} }, false);
    ASSERT_EQ (uuidsOf (manager, manager.getCycle()), juce::StringArray ({ "n1", "n2", "n3", "n4", "n5" }));

    struct Step
    {
        const char* from; // empty: no current preset
        int delta;
        const char* to;
    };
    const Step steps[] {
        { "", 1, "n1" }, { "", -1, "n5" }, { "n5", 1, "n1" }, { "n1", -1, "n5" }, { "n2", -3, "n4" }, { "n2", 7, "n4" }, { "n3", 0, "n3" }, { "factory:Wall Room", 1, "n1" }, { "factory:Wall Room", -1, "n5" }, // current preset outside the cycle
    };
    for (const auto& s : steps)
    {
        if (juce::String (s.from).isEmpty())
            manager.setCurrent ({});
        else
            ASSERT_TRUE (manager.loadPreset (s.from));
        manager.loadAdjacent (s.delta);
        EXPECT_EQ (manager.getCurrentUuid(), s.to) << s.from << " by " << s.delta;
    }
    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -15.0f);

    // A filter no preset passes leaves the cycle empty, and stepping walks the full order.
    manager.setCycleFilter ({ false, "No Such Category", {}, {} }, false);
    EXPECT_TRUE (manager.getCycle().empty());
    manager.setCurrent ({});
    manager.loadAdjacent (1);
    EXPECT_EQ (manager.getCurrentUuid(), manager.getPresets()[(size_t) manager.getFullOrder().front()].uuid);
    manager.loadAdjacent (-1);
    EXPECT_EQ (manager.getCurrentUuid(), manager.getPresets()[(size_t) manager.getFullOrder().back()].uuid);
    EXPECT_EQ (manager.getCurrentUuid(), "n5");

    // Deferred requests: a position (clamped to the cycle) wins over a step.
    manager.setCycleFilter ({ false, "Nav", {}, {} }, false);
    ASSERT_TRUE (manager.loadPreset ("n1"));
    manager.requestStep (1);
    manager.requestCyclePosition (99);
    runPendingMessages();
    EXPECT_EQ (manager.getCurrentUuid(), "n5");
    manager.requestStep (-2);
    runPendingMessages();
    EXPECT_EQ (manager.getCurrentUuid(), "n3");
}

TEST (PresetNavigation, FavouritesComeFirstWithinFactoryAndWithinUser)
{
    UserPresetFolder user;
    user.write ("alpha.preset", "uuid=\"u-a\" name=\"alpha\" category=\"Z\"");
    user.write ("Beta.preset", "uuid=\"u-b\" name=\"Beta\" category=\"A\"");
    user.write ("beta2.preset", "uuid=\"u-B\" name=\"beta\" category=\"A\"");
    user.write ("Zulu.preset", "uuid=\"u-z\" name=\"Zulu\"");
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();

    // By name ignoring case, then case-sensitively; the category plays no part.
    auto users = uuidsOf (manager, manager.getFullOrder());
    users.removeRange (0, 56);
    EXPECT_EQ (users, juce::StringArray ({ "u-a", "u-b", "u-B", "u-z" }));

    manager.setFavourite ("u-z", true);
    manager.setFavourite ("factory:Wall Room", true);
    manager.setFavourite ("factory:Bloom Wash", true);
    const auto order = uuidsOf (manager, manager.getFullOrder());
    EXPECT_EQ (order[0], "factory:Bloom Wash");
    EXPECT_EQ (order[1], "factory:Wall Room");
    EXPECT_EQ (order[2], findPresetNamed (manager, "Basic Rumble on Short Kick")->uuid);
    EXPECT_EQ (order.joinIntoString (",", 56), "u-z,u-a,u-b,u-B");

    // Only favourites, from the user part; with no favourite there the cycle is empty while
    // the page still gets the whole list.
    manager.setCycleFilter ({ true, {}, "user", {} }, false);
    EXPECT_EQ (uuidsOf (manager, manager.getCycle()), juce::StringArray ({ "u-z" }));
    manager.setFavourite ("u-z", false);
    const auto state = manager.getStateForUI();
    EXPECT_EQ (state["cycle"].size(), 0);
    EXPECT_EQ (state["presets"].size(), 60);
    EXPECT_TRUE ((bool) state["filter"]["fav"]);
    EXPECT_EQ (state["filter"]["source"].toString(), "user");
    // The page narrows the navigation order itself, so its rows follow the facets it shows.
    juce::StringArray ordered;
    for (const auto& index : *state["order"].getArray())
        ordered.add (state["presets"][(int) index]["uuid"].toString());
    EXPECT_EQ (ordered, uuidsOf (manager, manager.getFullOrder()));
    EXPECT_GT ((juce::int64) manager.getStateForUI()["serial"], (juce::int64) state["serial"]);

    // A preset outside the cycle is current with an index but no cycle position.
    manager.setCycleFilter ({ false, {}, {}, { "bass" } }, false);
    ASSERT_EQ (manager.getCycle().size(), 2u);
    ASSERT_TRUE (manager.loadPreset ("factory:Wall Room"));
    auto current = manager.getStateForUI()["current"];
    EXPECT_EQ ((int) current["index"], manager.getCurrentIndex());
    EXPECT_GE ((int) current["index"], 0);
    EXPECT_EQ ((int) current["cycleIndex"], -1);
    const auto second = manager.getPresets()[(size_t) manager.getCycle()[1]].uuid;
    ASSERT_TRUE (manager.loadPreset (second));
    current = manager.getStateForUI()["current"];
    EXPECT_EQ ((int) current["cycleIndex"], 1);
    EXPECT_EQ (current["uuid"].toString(), second);
}
