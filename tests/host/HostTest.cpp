// Loads the built VST3 bundle through the framework's VST3 hosting, headless, and checks what a
// host sees of it. The bundle path comes as --plugin=PATH.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "HostSupport.h"
#include "support/TestHome.h"

using namespace hostsupport;

TEST (Host, DescriptionAndParameters)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, pluginPath());
    ASSERT_EQ (found.size(), 1) << pluginPath();
    EXPECT_EQ (found[0]->name, "Grumbolt Lite");
    EXPECT_EQ (found[0]->manufacturerName, "TARVO");
    EXPECT_EQ (found[0]->version, "1.0.3");
    EXPECT_FALSE (found[0]->isInstrument);
    EXPECT_TRUE (found[0]->category.contains ("Fx"));

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);

    const juce::StringArray names {
        "Threshold", "Trigger Source", "Length", "Size", "High Cut", "High Cut Res", "Low Cut", "Low Cut Reso",
        "Drive", "Filter Char", "Kick", "Rumble", "Source", "Verb Type", "Noise Type", "Noise Move", "Noise Grain",
        "Noise Mode", "Grit Crunch", "Grit Center", "Grit Bed", "Rubble Density", "Rubble Size", "Rubble Click",
        "Noise Stereo", "Verb P2", "Verb Focus", "Verb Width", "Start", "Attack", "Hold", "Release", "Curve",
        "Clip On", "Ceiling", "Output", "Clip Oversampling",
        "Bypass", "Rumble Trim", "Auto Gain", "Kick Trim", "Auto Gain Hold", "Auto Gain Measure", "Env Depth",
        "Program" // the framework's program change for the program list (TheFactoryPresetsAreThePrograms)
    };
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), names.size());

    juce::StringArray notAutomatable;
    for (int i = 0; i < params.size(); ++i)
    {
        EXPECT_EQ (params[i]->getName (100), names[i]) << "position " << i;
        if (! params[i]->isAutomatable())
            notAutomatable.add (params[i]->getName (100));
    }
    EXPECT_EQ (notAutomatable, juce::StringArray ({ "Clip Oversampling", "Auto Gain", "Auto Gain Hold", "Auto Gain Measure" }));

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getValue(), 0.0f);

    struct TextCase
    {
        const char* name;
        float normalised;
        const char* text;
    };
    const TextCase texts[] {
        { "Env Depth", 0.2f, "20 %" },
        { "Kick", 0.75f, "0.0 dB" },
        { "Output", 0.5f, "0 dB" },
        { "Ceiling", 1.0f, "0.0 dB" },
        { "Clip Oversampling", 1.0f, "8x" },
        { "Threshold", 1.0f, "0 dB" },
    };
    for (const auto& t : texts)
    {
        auto* p = byName (*plugin, t.name);
        ASSERT_NE (p, nullptr) << t.name;
        EXPECT_EQ (p->getText (t.normalised, 100), t.text) << t.name;
    }
}

TEST (Host, BusLayouts)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getBusCount (true), 2);
    EXPECT_EQ (plugin->getBusCount (false), 1);

    struct Case
    {
        int in, out, side;
        bool accepted;
    };
    const Case cases[] {
        { 2, 2, 1, true },
        { 2, 2, 2, true },
        { 1, 1, 1, true },
        { 1, 2, 1, true },
        { 2, 2, 0, true },
        { 2, 1, 1, false },
        { 2, 2, 3, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out, c.side)), c.accepted)
            << c.in << " in, " << c.out << " out, " << c.side << " side";
}

TEST (Host, LatencyFollowsOversampling)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    auto* oversampling = byName (*plugin, "Clip Oversampling");
    ASSERT_NE (oversampling, nullptr);

    const std::pair<float, int> cases[] { { 1.0f, 62 }, { 0.0f, 0 }, { 1.0f / 3.0f, 55 }, { 2.0f / 3.0f, 60 } };
    for (const auto& [normalised, latency] : cases)
    {
        plugin->releaseResources();
        oversampling->setValueNotifyingHost (normalised);
        prepare (*plugin, 48000.0, 512);
        EXPECT_EQ (plugin->getLatencySamples(), latency) << normalised;
    }
    plugin->releaseResources();
}

// While audio runs, a factor change reaches the host through the plug-in's 200 ms timer.
TEST (Host, LatencyChangeWhilePlayingIsReported)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    prepare (*plugin, 48000.0, 512);
    ASSERT_EQ (plugin->getLatencySamples(), 62);

    byName (*plugin, "Clip Oversampling")->setValueNotifyingHost (1.0f / 3.0f); // 2x
    juce::AudioBuffer<float> buffer (3, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20 && plugin->getLatencySamples() != 55; ++i) // a busy machine may delay the timer
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
    }
    EXPECT_EQ (plugin->getLatencySamples(), 55);
    plugin->releaseResources();
}

// Every block size up to the prepared maximum, processed and bypassed: finite output, and once
// bypassed the input comes back delayed by exactly the reported latency.
TEST (Host, ProcessesEveryBlockSizeAndBypassesLatencyAligned)
{
    constexpr int maxBlock = 512;
    auto plugin = loadPlugin (48000.0, maxBlock);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setBusesLayout (layoutOf (2, 2, 1)));
    prepare (*plugin, 48000.0, maxBlock);
    const int latency = plugin->getLatencySamples();
    ASSERT_EQ (latency, 62);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    juce::MidiBuffer midi;
    juce::int64 position = 0;
    std::vector<float> history; // channel 0 of every input sample fed so far

    auto run = [&] (int n, bool checkBypassed) {
        juce::AudioBuffer<float> buffer (3, n);
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            const float x = 0.5f * (float) std::sin (0.013 * (double) (position + i));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            history.push_back (x);
        }
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i)));
            if (checkBypassed)
            {
                const auto index = (size_t) (position + i - latency);
                ASSERT_EQ (buffer.getSample (0, i), history[index]) << "block size " << n << " sample " << i;
            }
        }
        position += n;
    };

    for (int n = 1; n <= maxBlock; ++n)
        run (n, false);

    bypass->setValueNotifyingHost (1.0f);
    run (maxBlock, false);
    run (maxBlock, false); // the 20 ms fade is over after these two
    run (maxBlock, false);
    for (int n = 1; n <= maxBlock; ++n)
        run (n, true);

    bypass->setValueNotifyingHost (0.0f);
    for (int n = maxBlock; n >= 1; n -= 7)
        run (n, false);
    plugin->releaseResources();
}

TEST (Host, StateRoundTrip)
{
    auto source = loadPlugin();
    ASSERT_NE (source, nullptr);
    const std::pair<const char*, float> settings[] { { "Threshold", 0.3f }, { "Verb Type", 1.0f }, { "Output", 0.8f }, { "Auto Gain", 0.0f } };
    for (const auto& [name, value] : settings)
        byName (*source, name)->setValueNotifyingHost (value);
    // The plug-in notes "modified" and restores its preset session on the message thread, as a
    // host's own message loop would let it.
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (200); };
    settle();

    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);
    ASSERT_GT (chunk.getSize(), 0u);

    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
    settle();

    for (int i = 0; i < source->getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (restored->getParameters()[i]->getValue(), source->getParameters()[i]->getValue())
            << source->getParameters()[i]->getName (100);

    // The first restore may settle the preset session (a modified flag without a current preset
    // comes back off); from then on a restore gives back the very same chunk.
    juce::MemoryBlock again;
    restored->getStateInformation (again);
    auto third = loadPlugin();
    ASSERT_NE (third, nullptr);
    third->setStateInformation (again.getData(), (int) again.getSize());
    settle();
    juce::MemoryBlock onceMore;
    third->getStateInformation (onceMore);
    EXPECT_EQ (onceMore, again);
}

// What the processor does on a restore reaches a host through the wrapper: the bypass comes back
// from the chunk, the kick trim returns to 0 dB.
TEST (Host, StateRestoreKeepsBypassAndResetsKickTrim)
{
    auto source = loadPlugin();
    ASSERT_NE (source, nullptr);
    source->getBypassParameter()->setValueNotifyingHost (1.0f);
    byName (*source, "Kick Trim")->setValueNotifyingHost (0.9f);
    byName (*source, "Threshold")->setValueNotifyingHost (0.3f);

    juce::MemoryBlock chunk;
    source->getStateInformation (chunk);

    auto restored = loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (restored->getBypassParameter()->getValue(), 1.0f);
    EXPECT_NEAR (byName (*restored, "Kick Trim")->getValue(), 24.0f / 36.0f, 1.0e-6f); // 0 dB of -24..12
    EXPECT_EQ (byName (*restored, "Threshold")->getValue(), byName (*source, "Threshold")->getValue());
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (juce::String (argv[i]).startsWith ("--plugin="))
        {
            // The build passes a path with ".." parts; the bundle loader needs the bundle's own name.
            std::error_code error;
            const auto given = juce::String (argv[i]).fromFirstOccurrenceOf ("=", false, false).toStdString();
            pluginPath() = std::filesystem::weakly_canonical (given, error).string();
        }

    if (pluginPath().isEmpty())
    {
        std::cerr << "usage: grumbolt-host-tests --plugin=PATH-TO-BUNDLE.vst3\n";
        return 2;
    }

    // The plug-in keeps presets and settings under HOME: never the real one in a test.
    const auto home = TestHome::create ("grumbolt-host-home");

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}

// The host's preset menu lists the factory presets by name, as the plug-in's program list, and
// choosing one loads the preset; the plug-in loads it on its own message thread and the host's
// parameters follow.
TEST (Host, TheFactoryPresetsAreThePrograms)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), 56);
    juce::StringArray names;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        names.add (plugin->getProgramName (i));
    EXPECT_EQ (names[0], "Init");
    EXPECT_EQ (names[4], "Tight Sub");
    EXPECT_TRUE (names.contains ("Kick Push"));
    names.removeEmptyStrings();
    names.removeDuplicates (false);
    EXPECT_EQ (names.size(), 56);

    plugin->setCurrentProgram (4);
    auto* curve = byName (*plugin, "Curve");
    auto* highCut = byName (*plugin, "High Cut");
    ASSERT_NE (curve, nullptr);
    ASSERT_NE (highCut, nullptr);
    for (int i = 0; i < 40 && highCut->getCurrentValueAsText() != "120 Hz"; ++i) // a busy machine may delay the timer
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (highCut->getCurrentValueAsText(), "120 Hz");
    EXPECT_EQ (curve->getCurrentValueAsText(), "-30 %");
    EXPECT_EQ (plugin->getCurrentProgram(), 4);
}
