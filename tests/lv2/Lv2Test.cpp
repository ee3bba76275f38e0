// The built LV2 bundle in a small lilv host (tests/lv2/Lv2Host): found on LV2_PATH as hosts
// find it, described as the VST3 describes its parameters, rendering as grumbolt-render
// renders, and keeping its state through a host session. The ctest entry lv2 sets LV2_PATH to
// the build's LV2 folder; without it these tests are skipped.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sys/stat.h>

#include <map>

#include "Lv2Host.h"
#include "host/HostSupport.h"

namespace
{
const std::string pluginUri = "urn:tarvo:grumbolt-lite";
constexpr int block = 512;
constexpr double leadSeconds = 0.1; // silence before the first kick: see kickLoop

// Skips without LV2_PATH: the plain host tests run this binary without it.
class Lv2 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {}).isEmpty())
            GTEST_SKIP() << "LV2_PATH is not set (the lv2 ctest sets it to the build's LV2 folder)";
    }
};

// A folder for the files handed to the render tool, removed when the tests end.
juce::File scratch()
{
    struct Folder
    {
        Folder() { file.createDirectory(); }
        ~Folder() { file.deleteRecursively(); }
        const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grumbolt-lv2-test", "", false);
    };
    static const Folder folder;
    return folder.file;
}

// Runs the render tool; its output (stdout and stderr) on failure.
juce::String runRenderTool (const juce::StringArray& arguments, bool& ok)
{
    juce::ChildProcess tool;
    juce::StringArray command { GRUMBOLT_RENDER_BINARY };
    command.addArray (arguments);
    ok = tool.start (command);
    const auto output = ok ? tool.readAllProcessOutput() : juce::String ("cannot start ") + GRUMBOLT_RENDER_BINARY;
    ok = ok && tool.waitForProcessToFinish (120000) && tool.getExitCode() == 0;
    return output;
}

// One line of `grumbolt-render --list-params`: ID, name, min..max, default X (text), automatable.
struct ParamRow
{
    juce::String id, name, defaultText;
    float minimum, maximum, defaultValue;
};

std::vector<ParamRow> parameterTable()
{
    bool ok = false;
    const auto text = runRenderTool ({ "--list-params" }, ok);
    std::vector<ParamRow> rows;
    for (const auto& line : juce::StringArray::fromLines (text.trim()))
    {
        const auto cells = juce::StringArray::fromTokens (line, "\t", "");
        if (cells.size() < 4)
            continue;
        const auto range = cells[2];
        const auto def = cells[3].fromFirstOccurrenceOf ("default ", false, false);
        rows.push_back ({ cells[0], cells[1], def.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false),
                          range.upToFirstOccurrenceOf ("..", false, false).getFloatValue(),
                          range.fromFirstOccurrenceOf ("..", false, false).getFloatValue(), def.upToFirstOccurrenceOf (" ", false, false).getFloatValue() });
    }
    return rows;
}

// A kick on every beat of `bars` bars (a falling sine under a decay), on both channels, after
// `leadSeconds` of silence. The silence matters: the LV2 client prepares the plug-in when the
// host creates it, so parameters and state set by the host afterwards reach the level ramps as
// changes (20 ms ramps, 50 ms for reverb delay times), where the render tool sets them before
// preparing. Ramping on silence leaves every filter and reverb at exactly zero, so the output
// can be compared sample for sample.
floatwav::Audio kickLoop (double rate, double bpm, int bars, float gain = 0.9f, double offsetBeats = 0.0)
{
    const double beat = rate * 60.0 / bpm;
    const int lead = (int) (rate * leadSeconds);
    const int frames = lead + (int) std::ceil (bars * 4 * beat);
    std::vector<float> x ((size_t) frames, 0.0f);
    for (int b = 0; b < bars * 4; ++b)
    {
        const int start = lead + (int) std::llround ((b + offsetBeats) * beat);
        double phase = 0.0;
        for (int i = 0; start + i < frames && i < (int) (0.4 * rate); ++i)
        {
            const double t = i / rate;
            x[(size_t) (start + i)] = (float) (gain * std::exp (-t / 0.08) * std::sin (phase));
            phase += 2.0 * juce::MathConstants<double>::pi * (50.0 + 180.0 * std::exp (-t / 0.02)) / rate;
        }
    }
    return { { x, x }, rate };
}

float largestDifference (const floatwav::Audio& a, const floatwav::Audio& b)
{
    if (a.channels.size() != b.channels.size() || a.frames() != b.frames())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (size_t ch = 0; ch < a.channels.size(); ++ch)
        for (size_t i = 0; i < a.channels[ch].size(); ++i)
            largest = std::max (largest, std::abs (a.channels[ch][i] - b.channels[ch][i]));
    return largest;
}

float peak (const floatwav::Audio& a)
{
    float p = 0.0f;
    for (const auto& channel : a.channels)
        for (const auto x : channel)
            p = std::max (p, std::abs (x));
    return p;
}

using Settings = std::vector<std::pair<std::string, float>>;

juce::StringArray setArguments (const Settings& settings)
{
    juce::StringArray arguments;
    for (const auto& [id, value] : settings)
        arguments.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
    return arguments;
}

// The render tool's output for the same input and settings (and the latency it reports).
floatwav::Audio renderReference (const floatwav::Audio& input, const std::vector<float>* side, double bpm,
                                 juce::StringArray extra, int* latency = nullptr)
{
    const auto in = scratch().getChildFile ("in.wav"), sideFile = scratch().getChildFile ("side.wav"),
               out = scratch().getChildFile ("reference.wav"), summary = scratch().getChildFile ("summary.json");
    floatwav::write (in.getFullPathName().toStdString(), input);
    juce::StringArray arguments { "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--bpm", juce::String (bpm),
                                  "--block", juce::String (block), "--summary-json", summary.getFullPathName() };
    if (side != nullptr)
    {
        floatwav::write (sideFile.getFullPathName().toStdString(), { { *side }, input.sampleRate });
        arguments.addArray ({ "--sidechain", sideFile.getFullPathName() });
    }
    arguments.addArray (extra);
    bool ok = false;
    const auto output = runRenderTool (arguments, ok);
    EXPECT_TRUE (ok) << output;
    if (latency != nullptr)
        *latency = (int) juce::JSON::parse (summary)["latency_samples"];
    return floatwav::read (out.getFullPathName().toStdString());
}

// The latency port once the plug-in has caught up with its settings (it re-checks its latency
// on a timer of its own, 200 ms): silent blocks until the port shows `expected` or 3 s pass.
float settledLatency (lv2host::Instance& instance, float expected)
{
    std::vector<float> silence (block, 0.0f), out1 (block), out2 (block);
    const float* in[] { silence.data(), silence.data() };
    float* out[] { out1.data(), out2.data() };
    for (int i = 0; i < 60 && instance.latency() != expected; ++i)
    {
        juce::Thread::sleep (50);
        instance.run (in, nullptr, out, block, std::nullopt, 0);
    }
    return instance.latency();
}

// Settings that differ from the defaults in every module (the source family stays: see
// RendersAsTheRenderToolDoes), for the state tests.
const Settings stateSettings { { "verb_type", 1.0f }, { "flt_cutoff", 900.0f }, { "env1_div", 4.0f }, { "kick_clip_os", 1.0f }, { "kick_out", -3.0f }, { "rmb_auto", 0.0f } };

// The base64 text of the plug-in's chunk in a saved host state (its StateString property), and
// where it sits in the text.
struct StateStringSpan
{
    size_t start = std::string::npos, length = 0;
};

StateStringSpan findStateString (const std::string& turtle)
{
    const auto key = turtle.find ("<" + pluginUri + ":StateString>");
    if (key == std::string::npos)
        return {};
    const auto open = turtle.find ('"', key);
    const auto close = turtle.find ('"', open + 1);
    return { open, close + 1 - open };
}

// The parameters a chunk holds (its XML without the preset browser's SESSION element).
juce::String parametersOf (const juce::MemoryBlock& chunk)
{
    if (chunk.getSize() < 9)
        return {};
    auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) chunk.getData() + 8, (int) chunk.getSize() - 9));
    if (xml == nullptr)
        return {};
    xml->deleteAllChildElementsWithTagName ("SESSION");
    return xml->toString();
}

juce::MemoryBlock chunkOf (const std::string& turtle)
{
    const auto span = findStateString (turtle);
    juce::MemoryBlock chunk;
    if (span.start != std::string::npos)
        chunk.fromBase64Encoding (turtle.substr (span.start + 1, span.length - 2));
    return chunk;
}
} // namespace

TEST_F (Lv2, BundleIsFoundAndDescribesItsParametersAsTheVst3Does)
{
    lv2host::World world;
    ASSERT_TRUE (world.has (pluginUri));
    const auto info = world.describe (pluginUri);
    EXPECT_EQ (info.name, "Grumbolt Lite");

    // The module and the web view helper inside the bundle.
    const juce::File bundle (info.bundlePath);
    EXPECT_EQ (bundle.getFileName(), "Grumbolt Lite.lv2");
    EXPECT_EQ (juce::File (info.binaryPath), bundle.getChildFile ("Grumbolt Lite.so"));
    struct stat helper
    {
    };
    ASSERT_EQ (stat (bundle.getChildFile ("grumbolt-webview").getFullPathName().toRawUTF8(), &helper), 0);
    EXPECT_TRUE (helper.st_mode & S_IXUSR);
    ASSERT_EQ (info.uiClasses.size(), 1u);
    EXPECT_EQ (info.uiClasses[0], "http://lv2plug.in/ns/extensions/ui#X11UI");
    EXPECT_EQ (info.uiBinaries[0], info.binaryPath);

    // Stereo in and out, the side-chain as a third input in a group of its own, the latency port.
    std::vector<std::string> ports;
    for (const auto& port : info.ports)
        ports.push_back (port.symbol + " " + port.kind + " " + port.group + (port.reportsLatency ? " latency" : ""));
    EXPECT_EQ (ports, (std::vector<std::string> { "audio_in_1 audio in Input", "audio_in_2 audio in Input",
                                                  "audio_in_3 audio in Sidechain", "audio_out_1 audio out Output",
                                                  "audio_out_2 audio out Output", "in atom in ", "out atom out ",
                                                  "latency control out  latency", "freeWheeling control in ",
                                                  "enabled control in " }));

    // Every parameter, in the VST3's order, with its name, range and default; the lists and
    // switches with their items at the values the client reads.
    const auto table = parameterTable();
    auto vst3 = hostsupport::loadPlugin();
    ASSERT_NE (vst3, nullptr);
    const auto& vst3Parameters = vst3->getParameters();
    // The VST3 has one more at the end, the framework's program change for its program list;
    // the LV2 lists its programs as presets (TheFactoryPresetsAreListedByNameAndOneLoadsItsValues).
    ASSERT_EQ (table.size() + 1, (size_t) vst3Parameters.size());
    EXPECT_EQ (vst3Parameters.getLast()->getName (100), "Program");
    ASSERT_EQ (info.parameters.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& p = info.parameters[i];
        const auto& row = table[i];
        const auto* vst3Parameter = vst3Parameters[(int) i];
        SCOPED_TRACE (row.id);
        EXPECT_EQ (p.id, row.id.toStdString());
        EXPECT_EQ (p.label, row.name.toStdString());
        EXPECT_EQ (juce::String (p.label), vst3Parameter->getName (100));
        const float tolerance = 1.0e-5f * (row.maximum - row.minimum);
        EXPECT_NEAR (p.minimum, row.minimum, tolerance);
        EXPECT_NEAR (p.maximum, row.maximum, tolerance);
        EXPECT_NEAR (p.defaultValue, row.defaultValue, tolerance);

        EXPECT_EQ (p.enumeration, vst3Parameter->isDiscrete());
        if (! vst3Parameter->isDiscrete())
            continue;
        const int steps = vst3Parameter->getNumSteps();
        ASSERT_EQ (p.scalePoints.size(), (size_t) steps);
        for (int k = 0; k < steps; ++k)
        {
            EXPECT_FLOAT_EQ (p.scalePoints[(size_t) k].first, row.minimum + (float) k);
            EXPECT_EQ (juce::String (p.scalePoints[(size_t) k].second), vst3Parameter->getText ((float) k / (float) (steps - 1), 100));
        }
        EXPECT_EQ (juce::String (p.scalePoints[(size_t) (p.defaultValue - row.minimum)].second), row.defaultText);
    }
}

// The same input and settings through the LV2 in the lilv host and through grumbolt-render give
// the same samples, at three rates, with the host's time in every block or only in the first
// one (as hosts send it while the transport runs on unchanged), the side-chain as the trigger,
// and parameters the host sets after creating the plug-in. The latency port follows the
// clipper's oversampling.
//
// One difference is inherent in the format: the host sets its parameters after the plug-in was
// prepared, where the render tool sets them before. A change of the rumble's source family
// (reverb to noise) while running makes the auto gain measure afresh, which a plug-in prepared
// with that source never does, so its gain settles a little differently: by 1e-5 at most over
// these two bars (2e-5 over four). That case is held to 1e-4 (-80 dB); every other is exact.
TEST_F (Lv2, RendersAsTheRenderToolDoes)
{
    struct Case
    {
        double rate, bpm;
        bool timeEveryBlock, sideChain;
        Settings settings;
        float bound;
    };
    const Case cases[] {
        { 44100.0, 120.0, true, false, {}, 0.0f },
        { 48000.0, 100.0, false, false, { { "nz_type", 1.0f }, { "env1_div", 3.0f }, { "flt_char", 2.0f }, { "kick_clip_os", 1.0f }, { "rmb_auto", 0.0f } }, 0.0f },
        { 96000.0, 140.0, true, true, { { "trig_source", 1.0f }, { "verb_type", 2.0f }, { "rmb_width", 0.5f }, { "kick_clip_os", 0.0f } }, 0.0f },
        { 48000.0, 120.0, true, false, { { "src_type", 1.0f }, { "nz_type", 1.0f } }, 1.0e-4f },
    };

    lv2host::World world;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.bpm) + " bpm");
        const auto input = kickLoop (c.rate, c.bpm, 2);
        // The side-chain kicks half a beat after the main ones, so they are heard apart.
        const auto side = kickLoop (c.rate, c.bpm, 2, 0.9f, 0.5).channels[0];
        int latency = -1;
        const auto reference = renderReference (input, c.sideChain ? &side : nullptr, c.bpm, setArguments (c.settings), &latency);
        ASSERT_EQ (reference.frames(), input.frames());

        lv2host::Instance instance (world, pluginUri, c.rate, block);
        ASSERT_TRUE (instance.valid());
        for (const auto& [id, value] : c.settings)
            instance.set (id, value);
        const auto output = lv2host::render (instance, input, c.sideChain ? &side : nullptr, { c.bpm, c.timeEveryBlock }, block);

        EXPECT_GT (peak (output), 0.1f);
        const auto difference = largestDifference (output, reference);
        EXPECT_LE (difference, c.bound);
        std::cout << "[ lv2 vs render ] " << c.rate << " Hz: largest difference " << difference << "\n";
        EXPECT_EQ (settledLatency (instance, (float) latency), (float) latency);
    }
}

// A host saves the plug-in's state into its session (the VST3's chunk, as text) and restores it
// into a new instance, which then plays as the saved one did.
TEST_F (Lv2, StateRoundTripsThroughAHostSession)
{
    lv2host::World world;
    std::string saved;
    {
        lv2host::Instance instance (world, pluginUri, 48000.0, block);
        ASSERT_TRUE (instance.valid());
        for (const auto& [id, value] : stateSettings)
            instance.set (id, value);
        lv2host::render (instance, kickLoop (48000.0, 120.0, 0), nullptr, {}, block); // the lead silence applies them
        saved = instance.saveState();
    }
    ASSERT_NE (findStateString (saved).start, std::string::npos) << saved;

    // The chunk is the one the render tool writes as a host's state for the same settings.
    const auto chunk = chunkOf (saved);
    const auto referenceChunk = scratch().getChildFile ("reference.state");
    auto arguments = setArguments (stateSettings);
    arguments.addArray ({ "--kicks", "1", "--out", scratch().getChildFile ("state-ref.wav").getFullPathName(), "--save-state",
                          referenceChunk.getFullPathName() });
    bool ok = false;
    const auto toolOutput = runRenderTool (arguments, ok);
    ASSERT_TRUE (ok) << toolOutput;
    juce::MemoryBlock expected;
    referenceChunk.loadFileAsData (expected);
    EXPECT_TRUE (chunk == expected) << chunk.getSize() << " bytes, the render tool's " << expected.getSize();

    // A new instance restores it, saves the same parameters back (no preset is current, so it is
    // not "modified" any more) and renders as the render tool does with that chunk.
    lv2host::Instance restored (world, pluginUri, 48000.0, block);
    ASSERT_TRUE (restored.restoreState (saved));
    const auto input = kickLoop (48000.0, 120.0, 2);
    const auto output = lv2host::render (restored, input, nullptr, {}, block);
    EXPECT_EQ (parametersOf (chunkOf (restored.saveState())), parametersOf (chunk));
    EXPECT_TRUE (parametersOf (chunk).contains ("flt_cutoff"));
    EXPECT_EQ (largestDifference (output, renderReference (input, nullptr, 120.0, { "--state", referenceChunk.getFullPathName() })), 0.0f);
}

// The preset browser's situation travels with the session: a factory preset loaded and left as
// it is stays current and unmodified through a save, a restore and playing, and a new instance
// that only played is not "modified" either (the page would mark its preset name).
TEST_F (Lv2, SessionKeepsTheCurrentPresetUnmodified)
{
    const auto session = [] (const juce::MemoryBlock& chunk) {
        const auto xml = juce::parseXML (juce::String::fromUTF8 ((const char*) chunk.getData() + 8, (int) chunk.getSize() - 9));
        auto* element = xml != nullptr ? xml->getChildByName ("SESSION") : nullptr;
        return element != nullptr ? element->getStringAttribute ("uuid") + " modified=" + element->getStringAttribute ("modified")
                                  : juce::String ("no session");
    };
    const auto input = kickLoop (48000.0, 120.0, 1);
    lv2host::World world;

    lv2host::Instance fresh (world, pluginUri, 48000.0, block);
    ASSERT_TRUE (fresh.valid());
    lv2host::render (fresh, input, nullptr, {}, block);
    juce::Thread::sleep (300); // the preset manager's notices reach its message thread
    const auto freshState = fresh.saveState();
    EXPECT_EQ (session (chunkOf (freshState)), " modified=0");

    // A session whose state is the render tool's chunk with a factory preset loaded.
    const auto presetChunk = scratch().getChildFile ("preset.state");
    bool ok = false;
    const auto toolOutput = runRenderTool ({ "--preset", "Bassline Deep Bass", "--kicks", "1", "--out",
                                             scratch().getChildFile ("preset.wav").getFullPathName(), "--save-state",
                                             presetChunk.getFullPathName() },
                                           ok);
    ASSERT_TRUE (ok) << toolOutput;
    juce::MemoryBlock chunk;
    presetChunk.loadFileAsData (chunk);
    const auto expected = session (chunk);
    ASSERT_TRUE (expected.endsWith (" modified=0") && expected.startsWith ("factory:")) << expected;
    auto saved = freshState;
    const auto span = findStateString (saved);
    saved.replace (span.start, span.length, "\"" + chunk.toBase64Encoding().toStdString() + "\"");

    lv2host::Instance restored (world, pluginUri, 48000.0, block);
    ASSERT_TRUE (restored.restoreState (saved));
    lv2host::render (restored, input, nullptr, {}, block);
    juce::Thread::sleep (300);
    EXPECT_EQ (session (chunkOf (restored.saveState())), expected);
}

// States from a damaged session: the host restores them without complaint; the plug-in keeps
// what it had and goes on playing.
TEST_F (Lv2, CorruptSessionStateIsRefused)
{
    const auto chunkText = [] (const juce::String& xml, int lengthChange = 0) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8() + lengthChange);
        out << xml;
        out.writeByte (0);
        return "\"" + out.getMemoryBlock().toBase64Encoding().toStdString() + "\"";
    };
    const std::pair<const char*, std::string> damaged[] {
        { "not base64", "\"%%% no state here %%%\"" },
        { "wrong magic", "\"" + juce::MemoryBlock ("GARBAGE-GARBAGE-GARBAGE", 23).toBase64Encoding().toStdString() + "\"" },
        { "truncated XML", chunkText ("<?xml version=\"1.0\"?><PARAMS stateVersion=\"1\"><PARAM id=\"flt_cutoff\" va") },
        { "another root", chunkText ("<?xml version=\"1.0\"?><PRESET><PARAM id=\"flt_cutoff\" value=\"50\"/></PRESET>") },
        { "zero length", chunkText ("", 0) },
        { "a number, not text", "\"7\"^^<http://www.w3.org/2001/XMLSchema#int>" },
    };

    lv2host::World world;
    lv2host::Instance instance (world, pluginUri, 48000.0, block);
    ASSERT_TRUE (instance.valid());
    for (const auto& [id, value] : stateSettings)
        instance.set (id, value);
    const auto input = kickLoop (48000.0, 120.0, 1);
    lv2host::render (instance, kickLoop (48000.0, 120.0, 0), nullptr, {}, block);
    const auto before = instance.saveState();
    const auto span = findStateString (before);
    ASSERT_NE (span.start, std::string::npos) << before;

    for (const auto& [what, replacement] : damaged)
    {
        SCOPED_TRACE (what);
        auto session = before;
        session.replace (span.start, span.length, replacement);
        instance.restoreState (session); // a host may or may not parse it; the plug-in must cope
        EXPECT_GT (peak (lv2host::render (instance, input, nullptr, {}, block)), 0.1f);
        EXPECT_TRUE (chunkOf (instance.saveState()) == chunkOf (before));
    }
}

// A host's preset menu lists the factory presets by name, from the bundle, and loading one
// gives the plug-in the preset's values: it announces them to the host (from its own message
// thread, so the test plays blocks until they come).
TEST_F (Lv2, TheFactoryPresetsAreListedByNameAndOneLoadsItsValues)
{
    lv2host::World world;
    const auto presets = world.presets (pluginUri);
    ASSERT_EQ (presets.size(), 56u);
    std::map<std::string, std::string> uriByLabel;
    for (const auto& preset : presets)
    {
        EXPECT_FALSE (preset.label.empty()) << preset.uri;
        uriByLabel[preset.label] = preset.uri;
    }
    EXPECT_EQ (uriByLabel.size(), 56u); // no two alike
    for (const char* name : { "Init", "Tight Sub", "Kick Push", "Wall Wall" })
        EXPECT_EQ (uriByLabel.count (name), 1u) << name;

    lv2host::Instance instance (world, pluginUri, 48000.0, block);
    ASSERT_TRUE (instance.valid());
    ASSERT_TRUE (instance.loadPreset (uriByLabel["Tight Sub"]));
    std::map<std::string, float> announced;
    const std::vector<float> silence (block, 0.0f);
    std::vector<float> left (block), right (block);
    const float* in[] { silence.data(), silence.data() };
    float* out[] { left.data(), right.data() };
    for (int b = 0; b < 100 && announced.count ("env_curve") == 0; ++b)
    {
        instance.run (in, nullptr, out, block, {}, (long long) b * block);
        for (const auto& [id, value] : instance.takeAnnouncements())
            announced[id] = value;
        juce::Thread::sleep (20);
    }
    EXPECT_NEAR (announced["env_curve"], -0.3f, 1.0e-6f);
    EXPECT_EQ (announced["flt_cutoff"], 120.0f);
    EXPECT_EQ (announced["flt_locut"], 30.0f);
}
