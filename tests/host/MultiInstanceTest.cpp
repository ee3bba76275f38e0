// Eight instances of the built bundle in one host process, as in a session with one on every kick
// track. Each processes audio on a thread of its own while, at random, editors open and close
// (two start at once), presets are saved, renamed, deleted and starred from the open editors,
// the host moves parameters, and states are saved and restored into other instances. Nothing may
// be lost or mixed up: every saved preset is on disk with its uuid and in every instance's list,
// the favourites file holds every star set and not cleared, every state restores the parameters
// it holds and the instance's sound, no editor shows another instance's values, and no process
// or descriptor is left.
//
// The editors' pages are the real ones in the real web view; the test reaches each through a tap
// on the line between the editor and its helper (BridgeTap.cpp), in a copy of the bundle.
// GRUMBOLT_MULTI_SECONDS sets the length of the random part (default 20 s); GRUMBOLT_STRESS_SEED
// replays the choices of a run. It needs an X display (ctest host-multi starts a virtual one).

#include "../../tools/common/FixedTempoPlayHead.h"
#include "EditorTap.h"
#include "HostSupport.h"
#include "webview/XSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

using namespace hostsupport;

namespace
{
constexpr int instanceCount = 8;
constexpr int maxOpenEditors = 3;
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr double waitSeconds = 60.0;     // for a page or a call on a loaded machine under a sanitizer
constexpr float roundingLimit = 1.0e-4f; // -80 dB of the output's peak
constexpr const char *kickTrimName = "Kick Trim", *kickTrimId = "kick_trim";
constexpr float kickTrimZero = 24.0f / 36.0f; // 0 dB of -24..12: every state load resets it
constexpr const char* initUuid = "factory-init-0001";

double runSeconds()
{
    return juce::jmax (1.0, juce::SystemStats::getEnvironmentVariable ("GRUMBOLT_MULTI_SECONDS", "20").getDoubleValue());
}

juce::File dataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("TARVO").getChildFile ("Grumbolt Lite");
}
juce::File presetFolder() { return dataFolder().getChildFile ("Presets"); }

// A kick on every beat at 120 bpm, the same at every call for the same position.
void fillKicks (juce::AudioBuffer<float>& buffer, juce::int64 position)
{
    const double beat = sampleRate * 0.5;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double since = std::fmod ((double) (position + i), beat) / sampleRate;
        const auto x = (float) (0.9 * std::exp (-since / 0.2) * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 100.0 * std::exp (-since / 0.03)) * since));
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, x);
    }
}

int channelsOf (juce::AudioPluginInstance& plugin)
{
    return juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;
    return true;
}

// Audio on a thread of its own, paced near real time, as a host's engine runs an instance, with
// the host's transport playing.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& p) : plugin (p)
    {
        plugin.setPlayHead (&playHead);
        thread = std::thread ([this] { run(); });
    }
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
        plugin.setPlayHead (nullptr);
    }
    juce::int64 blocks() const { return processed.load(); }
    bool clean() const { return ! sawNonFinite.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (channelsOf (plugin), blockSize);
        juce::MidiBuffer midi;
        for (juce::int64 position = 0; running; position += blockSize)
        {
            fillKicks (buffer, position);
            playHead.position = position;
            plugin.processBlock (buffer, midi);
            if (! allFinite (buffer))
                sawNonFinite = true;
            ++processed;
            std::this_thread::sleep_for (std::chrono::milliseconds (8));
        }
    }

    juce::AudioPluginInstance& plugin;
    FixedTempoPlayHead playHead { 120.0, sampleRate };
    std::atomic<bool> running { true }, sawNonFinite { false };
    std::atomic<juce::int64> processed { 0 };
    std::thread thread;
};

juce::MemoryBlock stateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock chunk;
    plugin.getStateInformation (chunk);
    return chunk;
}

// The XML of a binary chunk in the framework's layout (magic, length, text).
std::unique_ptr<juce::XmlElement> chunkXml (const void* data, size_t size)
{
    if (size <= 9)
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4))));
}

// Parameter values in their own units, from what the host stores: the framework's VST3 host keeps
// the plug-in's own chunk (the processor's state first) in its "IComponent" element.
std::map<juce::String, double> chunkValues (const juce::MemoryBlock& hostChunk)
{
    std::map<juce::String, double> values;
    const auto host = chunkXml (hostChunk.getData(), hostChunk.getSize());
    juce::MemoryBlock component;
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr
        || ! component.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText()))
        return values;
    if (const auto xml = chunkXml (component.getData(), component.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}

// What an editor's page shows against what its instance holds; empty when they agree on every
// control the page has.
juce::String editorMismatches (const EditorTap& tap, juce::AudioPluginInstance& plugin, size_t controls)
{
    const auto held = chunkValues (stateOf (plugin));
    juce::StringArray wrong;
    if (tap.relayValues().size() < controls)
        wrong.add ("the page knows " + juce::String ((int) tap.relayValues().size()) + " of " + juce::String ((int) controls) + " controls");
    for (const auto& [name, shown] : tap.relayValues())
    {
        const auto found = held.find (name);
        if (found == held.end())
        {
            wrong.add (name + " is not a parameter");
            continue;
        }
        const double value = found->second;
        bool same = false;
        if (shown.isBool())
            same = (bool) shown == (value >= 0.5);
        else if (const int choices = tap.choicesOf (name); choices > 1)
            same = juce::roundToInt ((double) shown * (choices - 1)) == juce::roundToInt (value);
        else
            same = std::abs ((double) shown - value) <= 1.0e-4 * juce::jmax (1.0, std::abs (value));
        if (! same)
            wrong.add (name + " shows " + shown.toString() + ", holds " + juce::String (value));
    }
    return wrong.joinIntoString ("; ");
}

// A preset file's uuid and name; empty when it is not one.
std::pair<juce::String, juce::String> presetIdentity (const juce::File& file)
{
    const auto xml = juce::parseXML (file);
    if (xml == nullptr)
        return {};
    return { xml->getStringAttribute ("uuid"), xml->getStringAttribute ("name") };
}

std::set<juce::String> favouritesOnDisk()
{
    std::set<juce::String> uuids;
    for (const auto& line : juce::StringArray::fromLines (presetFolder().getChildFile (".favourites").loadFileAsString()))
        if (line.isNotEmpty())
            uuids.insert (line);
    return uuids;
}

//==============================================================================================
// The session: instances, their audio, open editors, and what the test expects on disk.
class Session
{
public:
    Session (const TappedBundle& b, unsigned seed) : bundle (b), rng (seed) {}

    juce::String load (int count = instanceCount)
    {
        for (int i = 0; i < count; ++i)
        {
            auto plugin = loadPlugin (sampleRate, blockSize, bundle.bundle.getFullPathName());
            if (plugin == nullptr)
                return "instance " + juce::String (i) + " did not load";
            // Each instance its own sound, so that a mix-up shows.
            std::uniform_real_distribution<float> unit (0.0f, 1.0f);
            for (auto* p : plugin->getParameters())
                if (p != plugin->getBypassParameter())
                    p->setValue (unit (rng));
            prepare (*plugin, sampleRate, blockSize);
            instances.push_back (std::move (plugin));
        }
        return {};
    }

    void startAudio()
    {
        for (auto& plugin : instances)
            audio.push_back (std::make_unique<AudioThread> (*plugin));
    }

    void stopAudio()
    {
        for (auto& thread : audio)
        {
            thread->stop();
            EXPECT_TRUE (thread->clean());
            EXPECT_GT (thread->blocks(), 0);
        }
        audio.clear();
    }

    //==========================================================================================
    // Editors

    // Opens the editor of an instance and waits until its tap runs (not for its page).
    bool openEditor (int instance)
    {
        auto* editor = instances[(size_t) instance]->createEditor();
        if (editor == nullptr)
            return false;
        Open open { instance, std::unique_ptr<juce::AudioProcessorEditor> (editor), nullptr };
        std::uniform_int_distribution<int> x (0, 296), y (0, 246);
        editor->setTopLeftPosition (x (rng), y (rng));
        editor->addToDesktop (0);
        editor->setVisible (true);

        juce::String name;
        xsession::pumpUntil (
            [&] {
                for (const auto& running : EditorTap::running (bundle.tapFolder))
                    if (knownTaps.insert (running).second)
                        name = running;
                return name.isNotEmpty();
            },
            waitSeconds);
        if (name.isEmpty())
            return false;
        open.tap = std::make_unique<EditorTap> (bundle.tapFolder, name);
        editors.push_back (std::move (open));
        note ("editor " + juce::String (instance) + " opened (tap " + name + ")");
        return true;
    }

    // Until the page has started and has every control's value from its own instance.
    bool waitForPage (size_t index)
    {
        auto& open = editors[index];
        const auto ready = [&] {
            open.tap->update();
            return open.tap->pageStarted() && editorMismatches (*open.tap, *instances[(size_t) open.instance], controls()).isEmpty();
        };
        if (xsession::pumpUntil (ready, waitSeconds))
            return true;
        ADD_FAILURE() << "editor of instance " << open.instance << ": "
                      << editorMismatches (*open.tap, *instances[(size_t) open.instance], controls()) << "; the web view log ends:\n"
                      << dataFolder().getChildFile ("webview.log").loadFileAsString().getLastCharacters (3000);
        return false;
    }

    void closeEditor (size_t index)
    {
        note ("editor " + juce::String (editors[index].instance) + " closed");
        consoleErrors.addArray (editors[index].tap->consoleErrors());
        editors.erase (editors.begin() + (std::ptrdiff_t) index);
    }

    // The framework's VST3 client (JUCE 7.0.5) forgets the host's run loop for every open editor
    // when one of them closes, as long as the host hands all of them the same loop (as the
    // framework's own host does): the plug-in's messages then wait until another editor opens.
    // So an editor that closes among others makes room for another one at once.
    void closeAndReplace (size_t index)
    {
        const int closed = editors[index].instance;
        closeEditor (index);
        if (editors.empty())
            return;
        for (int i = 1; i < instanceCount; ++i)
            if (const int next = (closed + i) % instanceCount; ! isOpen (next))
            {
                ASSERT_TRUE (openEditor (next));
                waitForPage (editors.size() - 1);
                return;
            }
    }

    void closeAllEditors()
    {
        while (! editors.empty())
            closeEditor (editors.size() - 1);
    }

    bool isOpen (int instance) const
    {
        return std::any_of (editors.begin(), editors.end(), [instance] (const Open& o) { return o.instance == instance; });
    }

    //==========================================================================================
    // Native calls through an open editor

    std::optional<juce::var> call (size_t index, const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        auto& tap = *editors[index].tap;
        const auto id = tap.call (name, arguments);
        if (id < 0)
        {
            ADD_FAILURE() << "could not hand " << name << " to the tap of editor " << editors[index].instance;
            return std::nullopt;
        }
        std::optional<juce::var> answer;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        xsession::pumpUntil (
            [&] {
                tap.update();
                answer = tap.result (id);
                return answer.has_value();
            },
            waitSeconds);
        if (! answer)
            ADD_FAILURE() << "no answer to " << name << " from editor " << editors[index].instance << " after "
                          << (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 << " s; the web view log ends:\n"
                          << dataFolder().getChildFile ("webview.log").loadFileAsString().getLastCharacters (3000);
        return answer;
    }

    void savePreset (size_t index)
    {
        // One save in four goes over a preset that exists: it keeps that preset's uuid.
        std::uniform_int_distribution<int> pick (0, 3);
        const bool over = ! presets.empty() && pick (rng) == 0;
        const auto name = over ? std::next (presets.begin(), (long) (rng() % presets.size()))->second
                               : "Track " + juce::String (editors[index].instance) + " take " + juce::String (++takes);
        // The page reads the list again before it saves: only a preset it lists (and asked about)
        // is replaced.
        openBrowser (index);
        const auto answer = call (index, "savePreset", { name, "Multi", "", "", "multi-instance test" });
        note ("save \"" + name + "\" from editor " + juce::String (editors[index].instance));
        ASSERT_TRUE (answer.has_value()) << name;
        ASSERT_TRUE ((bool) answer->getProperty ("ok", false)) << name << ": " << answer->getProperty ("error", {}).toString();

        const auto [uuid, written] = presetIdentity (presetFolder().getChildFile (name + ".preset"));
        EXPECT_EQ (written, name);
        if (over)
        {
            const auto before = std::find_if (presets.begin(), presets.end(), [&] (const auto& p) { return p.second == name; });
            EXPECT_EQ (uuid, before->first) << "saved over " << name;
        }
        presets[uuid] = name;
    }

    // The page reads the list again whenever its preset browser opens, so it acts on what is on
    // disk now, changes of other instances included.
    void openBrowser (size_t index)
    {
        const auto state = call (index, "refreshPresets", {});
        ASSERT_TRUE (state.has_value() && state->getProperty ("presets", {}).isArray());
    }

    void renamePreset (size_t index)
    {
        if (presets.empty())
            return;
        openBrowser (index);
        auto& [uuid, name] = *std::next (presets.begin(), (long) (rng() % presets.size()));
        const auto newName = "Renamed " + juce::String (++takes);
        note ("rename \"" + name + "\" to \"" + newName + "\" from editor " + juce::String (editors[index].instance));
        const auto answer = call (index, "renamePreset", { uuid, newName });
        ASSERT_TRUE (answer.has_value() && (bool) *answer) << name;
        name = newName;
    }

    void deletePreset (size_t index)
    {
        if (presets.empty())
            return;
        openBrowser (index);
        const auto found = std::next (presets.begin(), (long) (rng() % presets.size()));
        note ("delete \"" + found->second + "\" from editor " + juce::String (editors[index].instance));
        const auto answer = call (index, "deletePreset", { found->first });
        ASSERT_TRUE (answer.has_value() && (bool) *answer) << found->second;
        favourites.erase (found->first);
        presets.erase (found);
    }

    void star (size_t index)
    {
        // A user preset, the factory Init, or a uuid no preset has (the page may star anything).
        std::vector<juce::String> candidates { initUuid, "not-listed-" + juce::String (rng() % 3) };
        for (const auto& [uuid, name] : presets)
            candidates.push_back (uuid);
        const auto uuid = candidates[rng() % candidates.size()];
        openBrowser (index);
        const bool on = favourites.count (uuid) == 0 || rng() % 4 == 0;
        note ((on ? "star " : "unstar ") + uuid + " from editor " + juce::String (editors[index].instance));
        const auto answer = call (index, "setFavorite", { uuid, on });
        ASSERT_TRUE (answer.has_value() && (bool) *answer) << uuid;
        if (on)
            favourites.insert (uuid);
        else
            favourites.erase (uuid);
    }

    //==========================================================================================
    // The host's own doings

    void moveParameter (int instance)
    {
        auto& plugin = *instances[(size_t) instance];
        const auto& params = plugin.getParameters();
        auto* p = params[(int) (rng() % (unsigned) params.size())];
        // A program change loads a whole factory preset later, on the plug-in's own timer, in the
        // middle of whatever step comes next; the host tests and the program tests cover it.
        if (p == plugin.getBypassParameter() || p->getName (100) == "Program")
            return;
        p->setValue (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
        note ("instance " + juce::String (instance) + " sets " + p->getName (100));
    }

    void saveState (int instance)
    {
        saved.push_back (stateOf (*instances[(size_t) instance]));
        note ("instance " + juce::String (instance) + " state saved");
    }

    // The instance then holds every parameter the chunk holds (a state load sets the kick trim
    // back to 0 dB).
    void restoreState (int instance)
    {
        if (saved.empty())
            return;
        const auto& chunk = saved[rng() % saved.size()];
        auto& plugin = *instances[(size_t) instance];
        plugin.setStateInformation (chunk.getData(), (int) chunk.getSize());
        note ("instance " + juce::String (instance) + " state restored");

        auto expected = chunkValues (chunk);
        expected[kickTrimId] = 0.0;
        // Within a float's rounding: a restored value has been seen to come back one float step
        // off (Reso 0.15) since the program list and the deferred restart came in; why is open.
        const auto restored = chunkValues (stateOf (plugin));
        ASSERT_EQ (restored.size(), expected.size());
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (restored.at (id), value, 1.0e-6 * std::max (1.0, std::abs (value))) << id;
    }

    //==========================================================================================
    void randomStep()
    {
        const auto instance = (int) (rng() % instanceCount);
        std::uniform_int_distribution<int> kind (0, 9);
        const int choice = kind (rng);

        if (editors.size() < 2 || (choice == 0 && editors.size() < maxOpenEditors))
        {
            // Two editors start together when there is room: their helpers and pages load at once.
            std::vector<int> closed;
            for (int i = 0; i < instanceCount; ++i)
                if (! isOpen (i))
                    closed.push_back (i);
            std::shuffle (closed.begin(), closed.end(), rng);
            const auto before = editors.size();
            for (size_t i = 0; i < closed.size() && editors.size() < maxOpenEditors && i < 2; ++i)
                ASSERT_TRUE (openEditor (closed[i]));
            for (auto i = before; i < editors.size(); ++i)
                if (! waitForPage (i))
                    return;
            return;
        }
        const auto index = rng() % editors.size();
        switch (choice)
        {
            case 1: closeAndReplace (index); break;
            case 2: savePreset (index); break;
            case 3: renamePreset (index); break;
            case 4: deletePreset (index); break;
            case 5: star (index); break;
            case 6: moveParameterAndCheckEditors (instance); break;
            case 7: saveState (instance); break;
            case 8: restoreState (instance); break;
            default: savePreset (index); break;
        }
    }

    // The instance's own editor follows; no other editor moves.
    void moveParameterAndCheckEditors (int instance)
    {
        moveParameter (instance);
        checkEditors();
    }

    void checkEditors()
    {
        for (auto& open : editors)
        {
            juce::String wrong;
            const bool agree = xsession::pumpUntil (
                [&] {
                    open.tap->update();
                    wrong = editorMismatches (*open.tap, *instances[(size_t) open.instance], controls());
                    return wrong.isEmpty();
                },
                waitSeconds);
            EXPECT_TRUE (agree) << "editor of instance " << open.instance << ": " << wrong;
        }
    }

    // Every open editor's instance lists exactly the user presets on disk, with their favourites.
    void checkPresetLists()
    {
        for (size_t i = 0; i < editors.size(); ++i)
        {
            const auto state = call (i, "refreshPresets", {});
            ASSERT_TRUE (state.has_value());
            std::map<juce::String, juce::String> listed;
            std::set<juce::String> starred;
            for (const auto& entry : *state->getProperty ("presets", {}).getArray())
            {
                if (entry.getProperty ("source", {}) == juce::var ("user"))
                    listed[entry.getProperty ("uuid", {}).toString()] = entry.getProperty ("name", {}).toString();
                if ((bool) entry.getProperty ("favorite", false))
                    starred.insert (entry.getProperty ("uuid", {}).toString());
            }
            std::set<juce::String> expectedStars;
            for (const auto& uuid : favourites)
                if (presets.count (uuid) > 0 || uuid == initUuid)
                    expectedStars.insert (uuid);
            EXPECT_EQ (listed, presets) << "instance " << editors[i].instance;
            EXPECT_EQ (starred, expectedStars) << "instance " << editors[i].instance;
        }
    }

    void checkFiles()
    {
        std::map<juce::String, juce::String> onDisk;
        for (const auto& entry : juce::RangedDirectoryIterator (presetFolder(), true, "*.preset", juce::File::findFiles))
        {
            const auto [uuid, name] = presetIdentity (entry.getFile());
            EXPECT_EQ (entry.getFile().getFileNameWithoutExtension(), name);
            onDisk[uuid] = name;
        }
        EXPECT_EQ (onDisk, presets);
        EXPECT_EQ (favouritesOnDisk(), favourites);
    }

    // Each instance, prepared afresh, sounds as a new instance given its state does.
    void checkSound()
    {
        // The same input at the same host positions.
        const auto render = [] (juce::AudioPluginInstance& plugin) {
            juce::AudioBuffer<float> all (channelsOf (plugin), blockSize * 60);
            juce::AudioBuffer<float> block (channelsOf (plugin), blockSize);
            juce::MidiBuffer midi;
            FixedTempoPlayHead playHead (120.0, sampleRate);
            plugin.setPlayHead (&playHead);
            for (int b = 0; b < 60; ++b)
            {
                fillKicks (block, (juce::int64) b * blockSize);
                playHead.position = (juce::int64) b * blockSize;
                plugin.processBlock (block, midi);
                for (int ch = 0; ch < block.getNumChannels(); ++ch)
                    all.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
            }
            plugin.setPlayHead (nullptr);
            return all;
        };
        for (int i = 0; i < instanceCount; ++i)
        {
            // A state load sets the kick trim back to 0 dB: the instance has it there too. The host
            // hands a parameter change to the processor with the next block.
            auto& plugin = *instances[(size_t) i];
            byName (plugin, kickTrimName)->setValue (kickTrimZero);
            juce::AudioBuffer<float> silence (channelsOf (plugin), blockSize);
            silence.clear();
            juce::MidiBuffer midi;
            plugin.processBlock (silence, midi);
            const auto chunk = stateOf (plugin);
            prepare (plugin, sampleRate, blockSize);
            const auto own = render (plugin);

            auto fresh = loadPlugin (sampleRate, blockSize, bundle.bundle.getFullPathName());
            ASSERT_NE (fresh, nullptr);
            fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
            prepare (*fresh, sampleRate, blockSize);
            const auto restored = render (*fresh);

            // Equal but for rounding: a loaded value reaches the parameter through its 0..1 form.
            float difference = 0.0f;
            for (int ch = 0; ch < own.getNumChannels(); ++ch)
                for (int s = 0; s < own.getNumSamples(); ++s)
                    difference = juce::jmax (difference, std::abs (own.getSample (ch, s) - restored.getSample (ch, s)));
            const float peak = own.getMagnitude (0, own.getNumSamples());
            EXPECT_GT (peak, 0.01f) << "instance " << i;
            EXPECT_LE (difference, roundingLimit * peak) << "instance " << i;
        }
    }

    void note (const juce::String& what) { history.add (what); }

    size_t editorCount() const { return editors.size(); }
    EditorTap& tap (size_t index) { return *editors[index].tap; }
    int instanceOf (size_t index) const { return editors[index].instance; }

    // After the helper ended, every open editor's view opens again in a new one: each editor is
    // given the new tap whose page shows its instance's values.
    bool retapAll()
    {
        std::vector<std::unique_ptr<EditorTap>> fresh;
        for (auto& open : editors)
            open.tap.reset();
        const auto found = [&] {
            for (const auto& name : EditorTap::running (bundle.tapFolder))
                if (knownTaps.insert (name).second)
                    fresh.push_back (std::make_unique<EditorTap> (bundle.tapFolder, name));
            for (auto& candidate : fresh)
                candidate->update();
            for (auto& open : editors)
                for (auto& candidate : fresh)
                    if (open.tap == nullptr && candidate != nullptr && candidate->pageStarted()
                        && editorMismatches (*candidate, *instances[(size_t) open.instance], controls()).isEmpty())
                        open.tap = std::move (candidate);
            fresh.erase (std::remove (fresh.begin(), fresh.end(), nullptr), fresh.end());
            return std::all_of (editors.begin(), editors.end(), [] (const Open& o) { return o.tap != nullptr; });
        };
        return xsession::pumpUntil (found, waitSeconds);
    }

    // The page of an editor flips a toggle of its instance: that instance follows and no other
    // instance moves. The host then sets it back, which the page is told (a message as if from
    // the page leaves the real page as it was), and every editor shows its own instance's values.
    void flipToggleFromPage (size_t index)
    {
        auto& open = editors[index];
        auto& plugin = *instances[(size_t) open.instance];
        open.tap->update();
        juce::String name;
        for (const auto& [control, shown] : open.tap->relayValues())
            if (shown.isBool() && name.isEmpty())
                name = control;
        ASSERT_TRUE (name.isNotEmpty()) << "the page of editor " << open.instance << " shows no toggle";
        std::vector<std::map<juce::String, double>> before;
        for (auto& instance : instances)
            before.push_back (chunkValues (stateOf (*instance)));
        std::vector<float> normalised;
        for (auto* p : plugin.getParameters())
            normalised.push_back (p->getValue());

        const bool on = before[(size_t) open.instance][name] < 0.5;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("eventType", "valueChanged");
        payload->setProperty ("value", on);
        ASSERT_TRUE (open.tap->post ("__juce__toggle" + name, juce::var (payload)));
        note ("the page of editor " + juce::String (open.instance) + " sets " + name + (on ? " on" : " off"));
        EXPECT_TRUE (xsession::pumpUntil ([&] { return (chunkValues (stateOf (plugin))[name] >= 0.5) == on; }, waitSeconds))
            << name << " of instance " << open.instance;
        for (size_t i = 0; i < instances.size(); ++i)
        {
            if ((int) i != open.instance)
            {
                EXPECT_EQ (chunkValues (stateOf (*instances[i]))[name], before[i][name]) << name << " of instance " << i;
            }
        }

        for (int i = 0; i < plugin.getParameters().size(); ++i)
            if (auto* p = plugin.getParameters()[i]; p->getValue() != normalised[(size_t) i])
                p->setValue (normalised[(size_t) i]);
        checkEditors();
    }
    juce::AudioPluginInstance& instance (int i) { return *instances[(size_t) i]; }
    const juce::StringArray& getHistory() const { return history; }
    const juce::StringArray& getConsoleErrors() const { return consoleErrors; }
    const std::set<juce::String>& tapsStarted() const { return knownTaps; }

    // The controls the page binds: every parameter but the host's bypass, the rumble trim and
    // the framework's program change (the host's program list).
    size_t controls() const { return (size_t) instances.front()->getParameters().size() - 3; }

private:
    struct Open
    {
        int instance;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<EditorTap> tap;
    };

    const TappedBundle& bundle;
    std::mt19937 rng;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<std::unique_ptr<AudioThread>> audio;
    std::vector<Open> editors;
    std::set<juce::String> knownTaps;

    std::map<juce::String, juce::String> presets; // uuid -> name, as the files must hold them
    std::set<juce::String> favourites;
    std::vector<juce::MemoryBlock> saved;
    int takes = 0;

    juce::StringArray history, consoleErrors;
};
} // namespace

TEST (MultiInstance, EightInstancesShareTheProcessTheFolderAndTheFavourites)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! xsession::available())
        GTEST_SKIP() << "no X display (ctest host-multi runs this on a virtual one)";

    const TappedBundle bundle (juce::File (pluginPath()), juce::File (GRUMBOLT_BRIDGE_TAP_BINARY));
    presetFolder().deleteRecursively();
    Session session (bundle, stressSeed());
    ASSERT_EQ (session.load(), juce::String());

    // The framework's own descriptors (display connection, fonts) are opened by a first editor.
    ASSERT_TRUE (session.openEditor (0));
    ASSERT_TRUE (session.waitForPage (0));
    session.closeEditor (0);
    ASSERT_TRUE (xsession::pumpUntil ([] { return xsession::descendantsOf (getpid()).empty(); }, waitSeconds));
    const int descriptorsBefore = xsession::openFileDescriptors();

    session.startAudio();
    const auto end = juce::Time::getMillisecondCounterHiRes() + runSeconds() * 1000.0;
    int steps = 0;
    while (juce::Time::getMillisecondCounterHiRes() < end && ! ::testing::Test::HasFatalFailure())
    {
        session.randomStep();
        xsession::pumpFor (0.02);
        ++steps;
    }

    if (! ::testing::Test::HasFatalFailure())
    {
        while (session.editorCount() < 2)
            session.randomStep();
        session.checkEditors();
        session.checkPresetLists();
    }
    session.closeAllEditors();
    session.stopAudio();

    EXPECT_TRUE (xsession::pumpUntil ([] { return xsession::descendantsOf (getpid()).empty(); }, waitSeconds))
        << xsession::descendantsOf (getpid()).size() << " processes left";
    EXPECT_EQ (xsession::openFileDescriptors(), descriptorsBefore);
    EXPECT_TRUE (session.getConsoleErrors().isEmpty()) << session.getConsoleErrors().joinIntoString ("\n");

    session.checkFiles();
    session.checkSound();

    std::cout << steps << " steps, " << session.tapsStarted().size() << " editors opened\n";
    if (::testing::Test::HasFailure())
        std::cout << "last steps:\n  " << session.getHistory().joinIntoString ("\n  ").getLastCharacters (4000) << "\n";
}

// Two editors in one host process are two views of one helper, which runs one web process for
// both. Each shows and moves its own instance only; a helper that dies takes both views along and
// both come back; closing one leaves the other view and the helper; closing the last ends the
// helper and its engine processes.
TEST (MultiInstance, TwoEditorsAreTwoViewsOfOneHelper)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! xsession::available())
        GTEST_SKIP() << "no X display (ctest host-multi runs this on a virtual one)";

    const TappedBundle bundle (juce::File (pluginPath()), juce::File (GRUMBOLT_BRIDGE_TAP_BINARY));
    Session session (bundle, stressSeed());
    ASSERT_EQ (session.load (2), juce::String());
    const auto engineProcesses = [] (int helper) {
        std::vector<int> pids;
        for (const int pid : xsession::descendantsOf (helper))
            if (xsession::commandOf (pid).startsWith ("WebKit"))
                pids.push_back (pid);
        return pids;
    };
    const auto bothWays = [&session] {
        for (size_t index = 0; index < session.editorCount(); ++index)
        {
            SCOPED_TRACE ("editor of instance " + juce::String (session.instanceOf (index)).toStdString());
            for (int move = 0; move < 3; ++move)
                session.moveParameter (session.instanceOf (index));
            session.checkEditors();
            session.flipToggleFromPage (index);
        }
    };

    for (const int instance : { 0, 1 })
    {
        ASSERT_TRUE (session.openEditor (instance));
        ASSERT_TRUE (session.waitForPage ((size_t) instance));
    }
    const int helper = session.tap (0).getHelperPid();
    EXPECT_GT (helper, 0);
    EXPECT_EQ (session.tap (1).getHelperPid(), helper);
    EXPECT_NE (session.tap (1).getName(), session.tap (0).getName());
    const auto engine = engineProcesses (helper);
    EXPECT_EQ (std::count_if (engine.begin(), engine.end(), [] (int pid) { return xsession::commandOf (pid).startsWith ("WebKitWebProces"); }), 1);
    bothWays();

    {
        SCOPED_TRACE ("the shared helper killed");
        kill (helper, SIGKILL);
        ASSERT_TRUE (session.retapAll()) << "not every editor came back";
        EXPECT_TRUE (xsession::pumpUntil ([&] { return ! xsession::isAlive (helper); }, waitSeconds));
        EXPECT_NE (session.tap (0).getHelperPid(), helper);
        EXPECT_EQ (session.tap (1).getHelperPid(), session.tap (0).getHelperPid());
        bothWays();
    }

    const int restarted = session.tap (1).getHelperPid();
    {
        SCOPED_TRACE ("one editor closed");
        const auto kept = session.tap (1).getName();
        session.closeEditor (0);
        xsession::pumpFor (1.0);
        EXPECT_TRUE (xsession::isAlive (restarted));
        EXPECT_EQ (session.tap (0).getName(), kept);
        EXPECT_TRUE (session.tap (0).isRunning());
        for (int move = 0; move < 3; ++move)
            session.moveParameter (session.instanceOf (0));
        session.checkEditors();

        // The framework's client takes the plug-in's messages again once another editor opens
        // (see closeAndReplace); it opens in the same helper, the other view untouched.
        ASSERT_TRUE (session.openEditor (0));
        ASSERT_TRUE (session.waitForPage (1));
        EXPECT_EQ (session.tap (1).getHelperPid(), restarted);
        EXPECT_EQ (session.tap (0).getName(), kept);
        bothWays();
    }

    const auto processes = engineProcesses (restarted);
    EXPECT_FALSE (processes.empty());
    session.closeAllEditors();
    EXPECT_TRUE (xsession::pumpUntil (
        [&] {
            return ! xsession::isAlive (restarted)
                   && std::none_of (processes.begin(), processes.end(), [] (int pid) { return xsession::isAlive (pid); });
        },
        waitSeconds));
    EXPECT_TRUE (xsession::pumpUntil ([] { return xsession::descendantsOf (getpid()).empty(); }, waitSeconds))
        << xsession::descendantsOf (getpid()).size() << " processes left";
    if (::testing::Test::HasFailure())
        std::cout << "last steps:\n  " << session.getHistory().joinIntoString ("\n  ").getLastCharacters (4000) << "\n";
}
