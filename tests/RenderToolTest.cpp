/*
 * Runs the render tool as a child process and checks its exit status, its printed text and the
 * files it writes. runRender builds the command from the binary path and the given arguments, then
 * collects the combined output and the exit code. TempFolder gives each test an empty directory,
 * deleted with everything in it when the test ends. writeSine makes input WAV files and readerFor
 * opens the rendered ones, so each test writes its inputs, runs the tool and reads the results
 * back. The preset test also writes into the real user preset folder and removes it at its end.
 */
#include "presets/PresetManager.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
// Result of one run. The defaults (exit code -1, no output) are what a test sees when the tool
// could not be started, so any exit-code check then fails.
struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Output is read until the child closes it, and only then is the exit awaited, for at most 60 s. A
// failed start returns the default Run.
Run runRender (const juce::StringArray& args)
{
    // GRUMBOLT_RENDER_BINARY is a macro holding the tool's path; it becomes the first word of the
    // command line.
    juce::StringArray command { GRUMBOLT_RENDER_BINARY };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command))
        return {};
    Run run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

// The folder member is initialised before the constructor body runs, so a name not yet taken under
// the system temp directory is picked first and then created. The destructor removes it
// recursively. Tests that count the files in it rely on it starting empty.
struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File file (const char* name) const { return folder.getChildFile (name); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("render-test", "");
};

// Writes a 60 Hz sine of amplitude 0.5, identical on every channel, as a 24-bit WAV. The released
// stream is handed to the writer, and the file is finished when the writer is destroyed at the end
// of the function. ASSERT_NE may only be used in a function returning void, so this helper returns
// nothing.
void writeSine (const juce::File& file, double rate, int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * i / rate));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned) channels, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// Returns null when the file is missing or in no registered format; the caller owns the reader.
std::unique_ptr<juce::AudioFormatReader> readerFor (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}
} // namespace

TEST (RenderTool, SynthesisedKicksRenderWithSummary)
{
    TempFolder temp;
    const auto out = temp.file ("kicks.wav");
    const auto json = temp.file ("summary.json");
    const auto run = runRender ({ "--kicks", "2", "--bpm", "120", "--set", "kick_out=-6", "--set", "env_thresh=-100", "--set", "mix_lvl=0",
                                  "--set", "env_hold=0.4", "--out", out.getFullPathName(), "--summary-json", json.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("env_thresh=-100")) << run.output; // below the threshold's range
    EXPECT_FALSE (run.output.contains ("env_hold")) << run.output;       // in range, though no float is exactly 0.4

    auto reader = readerFor (out);
    ASSERT_NE (reader, nullptr);
    // With no input file to take a rate from, kicks are rendered as 48 kHz stereo 32-bit float.
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->lengthInSamples, 192000); // 8 beats at 120 bpm

    // frames of 192000 is 4 s at 48000 Hz. The latency of 62 samples is the same figure the
    // latency test expects.
    const auto summary = juce::JSON::parse (json);
    for (auto key : { "frames", "sample_rate", "channels", "peak_dbfs", "rms_dbfs", "k_loudness_db", "onsets", "latency_samples", "realtime_factor" })
        EXPECT_TRUE (summary.hasProperty (key)) << key;
    EXPECT_EQ ((int) summary["frames"], 192000);
    EXPECT_EQ ((int) summary["channels"], 2);
    EXPECT_EQ ((int) summary["latency_samples"], 62);
    EXPECT_DOUBLE_EQ ((double) summary["sample_rate"], 48000.0);
    // The synthesised kick peaks at 0.9 (-0.9 dBFS); the output gain takes 6 dB off (no rumble).
    EXPECT_NEAR ((double) summary["peak_dbfs"], -6.9, 0.6);
    EXPECT_GT ((double) summary["realtime_factor"], 0.0);
}

// The synthesised kick decays as a real one does, so the beat has room for the rumble; the 808
// style rings on into the next beat. Read from the kick alone (no rumble) at 120 bpm: the level
// of the last 100 ms before the second beat against the first kick's peak.
TEST (RenderTool, KickStylesTightAndLong)
{
    TempFolder temp;
    // Renders one kick with latency compensation, so the kick starts at sample 0, and returns the
    // tail level in dB. Passing null leaves the style option out, which tests the default. Every
    // call overwrites the same style.wav.
    const auto tailDb = [&temp] (const char* style) {
        const auto out = temp.file ("style.wav");
        juce::StringArray args { "--kicks", "1", "--set", "mix_lvl=0", "--compensate-latency", "--out", out.getFullPathName() };
        if (style != nullptr)
            args.addArray (juce::StringArray { "--kick-style", style });
        const auto run = runRender (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        auto reader = readerFor (out);
        // An unreadable file gives 0 dB, which fails the tight bound below.
        if (reader == nullptr)
            return 0.0f;
        // Reads the first 24000 samples of the left channel: one beat at 120 bpm at the 48 kHz the
        // tool renders kicks at.
        juce::AudioBuffer<float> audio (1, 24000);
        reader->read (&audio, 0, 24000, 0, true, false);
        // Divides the peak of samples 19200..23999 (the last 100 ms of the beat) by the peak of
        // samples 0..4799 (the first 100 ms). The -200 floor keeps a silent tail finite. A tail at
        // 1/1000 of the head gives -60 dB.
        return juce::Decibels::gainToDecibels (audio.getMagnitude (0, 19200, 4800) / audio.getMagnitude (0, 0, 4800), -200.0f);
    };
    const float byDefault = tailDb (nullptr), tight = tailDb ("tight"), long808 = tailDb ("808");
    // Exact float equality: leaving out --kick-style must render the same samples as tight.
    EXPECT_EQ (byDefault, tight);
    EXPECT_LT (tight, -60.0f);
    EXPECT_GT (long808, -12.0f);
    EXPECT_LT (long808, -6.0f);
}

TEST (RenderTool, FileInputKeepsRateAndFeedsBothOutputs)
{
    TempFolder temp;
    const auto in = temp.file ("in.wav");
    const auto out = temp.file ("out.wav");
    // One second of mono 44.1 kHz input. The output must keep that rate and length instead of
    // switching to 48 kHz.
    writeSine (in, 44100.0, 1, 44100);
    const auto run = runRender ({ "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--block", "300" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    auto reader = readerFor (out);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 44100);

    juce::AudioBuffer<float> audio (2, 44100);
    reader->read (&audio, 0, 44100, 0, true, true);
    // The input peaks at 0.5, so a peak above 0.4 shows the signal came through.
    EXPECT_GT (audio.getMagnitude (0, 0, 44100), 0.4f);
    // The mono input feeds both outputs, so left and right must be equal; every 97th sample is
    // checked.
    for (int i = 0; i < 44100; i += 97)
        ASSERT_EQ (audio.getSample (0, i), audio.getSample (1, i));
}

// Bypassed, the plug-in is a pure delay of its reported latency; compensated, the render is the
// input itself, sample for sample, to the last one.
TEST (RenderTool, CompensatedLatencyLinesOutputUpWithInput)
{
    TempFolder temp;
    const auto in = temp.file ("in.wav");
    const auto out = temp.file ("out.wav");
    // 10000 frames of stereo input at 48 kHz. Both passes write the same out.wav.
    writeSine (in, 48000.0, 2, 10000);

    for (const bool compensate : { false, true })
    {
        // host_bypass=1 is set in both passes, so the only processing left is the delay.
        juce::StringArray args { "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--set", "host_bypass=1" };
        if (compensate)
            args.add ("--compensate-latency");
        const auto run = runRender (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The printed text includes the latency as a JSON field, with the same 62 samples the
        // summary test expects.
        EXPECT_TRUE (run.output.contains ("\"latency_samples\": 62")) << run.output;

        auto original = readerFor (in);
        auto rendered = readerFor (out);
        // With or without compensation, the output has exactly the input's length.
        ASSERT_EQ (rendered->lengthInSamples, 10000);
        juce::AudioBuffer<float> a (2, 10000), b (2, 10000);
        original->read (&a, 0, 10000, 0, true, true);
        rendered->read (&b, 0, 10000, 0, true, true);
        // Without compensation, output sample i on the right channel equals input sample i - 62:
        // sample 100 equals input 38, and samples 0..61 are zero.
        const int shift = compensate ? 0 : 62;
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (b.getSample (1, i), i >= shift ? a.getSample (1, i - shift) : 0.0f) << "sample " << i;
    }
}

// Every unusable command line: exit status 2, one line of explanation, and the target file is
// neither created nor touched.
TEST (RenderTool, BadInputFailsCleanlyWithoutPartialOutput)
{
    TempFolder temp;
    const auto out = temp.file ("out.wav");
    // kept.wav exists before the runs and holds known text. The last case names it as --out, and
    // it must be unchanged afterwards.
    const auto kept = temp.file ("kept.wav");
    kept.replaceWithText ("precious");
    // A file with a .wav name but text content, for the "readable" case.
    const auto garbage = temp.file ("garbage.wav");
    garbage.replaceWithText ("this is not audio");
    const auto o = out.getFullPathName();

    // Arguments for one run, and a substring the single error line must contain.
    struct Case
    {
        juce::StringArray args;
        const char* mentions;
    };
    // In order: no --out; no input source; input file absent; unreadable input; unknown parameter;
    // non-numeric value; non-numeric kick count; unknown option; unknown style; a style given with
    // a file input; output folder absent; a failure with an existing output file.
    const Case cases[] {
        { {}, "--out" },
        { { "--out", o }, "--in" },
        { { "--out", o, "--in", temp.file ("missing.wav").getFullPathName() }, "not found" },
        { { "--out", o, "--in", garbage.getFullPathName() }, "readable" },
        { { "--out", o, "--kicks", "1", "--set", "no_such_param=1" }, "no_such_param" },
        { { "--out", o, "--kicks", "1", "--set", "env_thresh=loud" }, "not a number" },
        { { "--out", o, "--kicks", "zero" }, "--kicks" },
        { { "--out", o, "--kicks", "1", "--frobnicate" }, "--frobnicate" },
        { { "--out", o, "--kicks", "1", "--kick-style", "soft" }, "--kick-style" },
        { { "--out", o, "--in", garbage.getFullPathName(), "--kick-style", "808" }, "--kick-style" },
        { { "--out", temp.file ("no/such/folder/out.wav").getFullPathName(), "--kicks", "1" }, "folder" },
        { { "--out", kept.getFullPathName(), "--kicks", "1", "--set", "kick_out=x" }, "not a number" },
    };
    for (const auto& c : cases)
    {
        const auto run = runRender (c.args);
        EXPECT_EQ (run.exitCode, 2) << c.args.joinIntoString (" ");
        // After trailing whitespace is trimmed, the output is exactly one line.
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).size(), 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        EXPECT_FALSE (out.exists()) << c.args.joinIntoString (" ");
    }
    EXPECT_EQ (kept.loadFileAsString(), "precious");
    // Only kept.wav and garbage.wav remain: none of the twelve runs leaves an output or a
    // temporary file.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 2); // no temporary files left behind
}

// --list-presets, --preset (by name or path), --state and --save-state; --set applies last.
TEST (RenderTool, PresetsAndStateChunks)
{
    TempFolder temp;
    // The preset manager gives the user preset folder for this vendor and product name. The test
    // creates it and deletes it at the end.
    const auto userFolder = tarvo::PresetManager::getUserPresetDir ("TARVO", "Grumbolt Lite");
    ASSERT_TRUE (userFolder.createDirectory());
    const auto userPreset = userFolder.getChildFile ("My Render.preset");
    // This preset carries plugin="Grbl". Elsewhere has no plugin attribute and still loads by
    // path, while Foreign, with "Othr", is refused.
    userPreset.replaceWithText ("<TarvoPreset name=\"My Render\" plugin=\"Grbl\"><PARAMS>"
                                "<PARAM id=\"env_thresh\" value=\"-22\"/><PARAM id=\"kick_out\" value=\"-4\"/></PARAMS></TarvoPreset>");
    const auto elsewhere = temp.file ("Elsewhere.preset");
    elsewhere.replaceWithText ("<TarvoPreset name=\"Elsewhere\"><PARAMS><PARAM id=\"env_thresh\" value=\"-17\"/></PARAMS></TarvoPreset>");
    const auto foreign = temp.file ("Foreign.preset");
    foreign.replaceWithText ("<TarvoPreset name=\"Foreign\" plugin=\"Othr\"><PARAMS/></TarvoPreset>");

    // --list-presets prints one tab-separated line per preset: name, category, factory or user,
    // identifier.
    const auto listed = runRender ({ "--list-presets" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    const auto lines = juce::StringArray::fromLines (listed.output.trimEnd());
    // 57 lines in all. The single user preset written above comes last, with an empty category and
    // an identifier of "user:" plus its file name.
    ASSERT_EQ (lines.size(), 57);
    EXPECT_TRUE (lines[0].startsWith ("Bassline Deep Bass\tBassline\tfactory\tfactory:")) << lines[0];
    EXPECT_EQ (lines[56], "My Render\t\tuser\tuser:My Render.preset");
    // The Init preset's identifier does not follow the "factory:" form.
    EXPECT_TRUE (lines.contains ("Init\tEssentials\tfactory\tfactory-init-0001"));

    // Reads a saved chunk back: the value of one parameter, or with "SESSION" the session's preset.
    auto chunkValue = [] (const juce::File& file, const juce::String& id) {
        juce::MemoryBlock chunk;
        file.loadFileAsData (chunk);
        // readStateChunk turns the saved bytes into a ValueTree. Parameters are children found by
        // their "id" property, and the session is a child named SESSION. The file is loaded again
        // on each call, so the result reflects the latest save.
        const auto tree = GrumboltLiteAudioProcessor::readStateChunk (chunk.getData(), (int) chunk.getSize());
        return id == "SESSION" ? tree.getChildWithName ("SESSION")["uuid"] : tree.getChildWithProperty ("id", id)["value"];
    };

    const auto first = temp.file ("first.chunk");
    auto run = runRender ({ "--kicks", "1", "--preset", "Kick Push", "--out", temp.file ("a.wav").getFullPathName(),
                            "--save-state", first.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ ((double) chunkValue (first, "kick_out"), 6.0); // Kick Push drives the clipper
    // The session records the factory preset's identifier, in the same "factory:" form the listing
    // uses.
    EXPECT_TRUE (chunkValue (first, "SESSION").toString().startsWith ("factory:"));

    const auto second = temp.file ("second.chunk");
    // Starts from the first chunk. --set is applied after it, so env_thresh changes while kick_out
    // keeps the preset's 6.
    run = runRender ({ "--kicks", "1", "--state", first.getFullPathName(), "--set", "env_thresh=-41", "--out",
                       temp.file ("b.wav").getFullPathName(), "--save-state", second.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ ((double) chunkValue (second, "kick_out"), 6.0);
    EXPECT_EQ ((double) chunkValue (second, "env_thresh"), -41.0);

    // The user preset, loaded by name, gives -22. The preset outside any preset folder, loaded by
    // full path, gives -17.
    const std::pair<juce::String, double> byNameOrPath[] { { "My Render", -22.0 }, { elsewhere.getFullPathName(), -17.0 } };
    for (const auto& [preset, threshold] : byNameOrPath)
    {
        // Each pass overwrites second.chunk, so env_thresh shows which preset was loaded.
        run = runRender ({ "--kicks", "1", "--preset", preset, "--out", temp.file ("c.wav").getFullPathName(), "--save-state",
                           second.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ ((double) chunkValue (second, "env_thresh"), threshold) << preset;
    }

    const auto out = temp.file ("never.wav");
    // kept.chunk is the --save-state target of the last case. That case fails on a bad value and
    // must leave the file's text as it was.
    const auto kept = temp.file ("kept.chunk");
    kept.replaceWithText ("precious");
    struct Case
    {
        juce::StringArray args;
        const char* mentions;
    };
    const Case cases[] {
        { { "--preset", "No Such Preset" }, "No Such Preset" },
        { { "--preset", foreign.getFullPathName() }, "another plug-in" },
        { { "--preset", temp.file ("a.wav").getFullPathName() }, "not a readable preset" },
        { { "--state", temp.file ("missing.chunk").getFullPathName() }, "not found" },
        { { "--state", temp.file ("a.wav").getFullPathName() }, "not a state chunk" },
        { { "--save-state", temp.file ("no/such/folder/s.chunk").getFullPathName() }, "folder" },
        { { "--save-state", kept.getFullPathName(), "--set", "kick_out=x" }, "not a number" },
    };
    for (const auto& c : cases)
    {
        // Every case renders one kick to never.wav, which must never appear.
        juce::StringArray args { "--kicks", "1", "--out", out.getFullPathName() };
        args.addArray (c.args);
        run = runRender (args);
        EXPECT_EQ (run.exitCode, 2) << c.args.joinIntoString (" ");
        EXPECT_EQ (juce::StringArray::fromLines (run.output.trimEnd()).size(), 1) << run.output;
        EXPECT_TRUE (run.output.contains (c.mentions)) << run.output;
        EXPECT_FALSE (out.exists()) << c.args.joinIntoString (" ");
    }
    EXPECT_EQ (kept.loadFileAsString(), "precious");

    // Removes the user preset so that it does not appear in later listings.
    userFolder.deleteRecursively();
}
