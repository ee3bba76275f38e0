// The editor timer's streams, fed by writing the processor's real meter and envelope records
// the way the audio thread does.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"
#include "tests/support/PageRecorder.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct TimerRig
{
    TimerRig()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        editor = std::make_unique<GrumboltLiteAudioProcessorEditor> (processor);
        page = std::make_unique<PageRecorder> (editor->getBridge().getBrowser());
    }

    ~TimerRig()
    {
        page.reset();
        editor.reset();
    }

    std::vector<PageRecorder::Event> tick (const char* eventId)
    {
        page->clear();
        editor->timerCallback();
        return page->named (eventId);
    }

    // The default shape in every envelope record, as the engine's first block publishes it.
    void publishEveryEnvelope()
    {
        for (int i = 0; i < editor->getBridge().getNumEnvelopes(); ++i)
            mseg::Shape::build (0.0f, 0.05f, 0.2f, 0.5f, 0.0f).publish (*processor.getModules().front()->getMsegData (i));
    }

    // Writes samples into the spectrum ring as the engine does.
    void writeSamples (int count, const std::function<float (int)>& sample)
    {
        for (int i = 0; i < count; ++i)
            meter.pushSample (sample (i));
    }

    GrumboltLiteAudioProcessor processor;
    MeterState& meter = processor.getMeterState();
    std::unique_ptr<GrumboltLiteAudioProcessorEditor> editor;
    std::unique_ptr<PageRecorder> page;
};
} // namespace

TEST (EditorTimer, SilentAfterTheFirstTickWhenNothingMoves)
{
    TimerRig rig;
    rig.publishEveryEnvelope();
    rig.page->clear();
    rig.editor->timerCallback();
    EXPECT_EQ (rig.page->named ("meter").size(), 1u);
    EXPECT_EQ (rig.page->named ("mseg").size(), 1u);
    EXPECT_EQ (rig.page->named ("msegState").size(), (size_t) rig.editor->getBridge().getNumEnvelopes());

    for (int i = 0; i < 3; ++i)
    {
        rig.page->clear();
        rig.editor->timerCallback();
        EXPECT_TRUE (rig.page->events.empty()) << rig.page->events.front().eventId;
    }
}

TEST (EditorTimer, MeterThresholds)
{
    TimerRig rig;
    rig.meter.laneLevel = 0.5f;
    rig.tick ("meter");

    struct Step
    {
        std::atomic<float>* field;
        float value;
        bool sent;
    };
    const Step steps[] {
        { &rig.meter.clipOverDb, -119.96f, false },
        { &rig.meter.clipOverDb, -119.9f, true },
        { &rig.meter.laneLevel, 0.5015f, true },
        { &rig.meter.laneLevel, 0.5024f, false },
        { &rig.meter.autoDb, 0.06f, true },
        { &rig.meter.kickInPeak, 0.0009f, false },
    };
    for (const auto& s : steps)
    {
        s.field->store (s.value);
        EXPECT_EQ (rig.tick ("meter").size(), s.sent ? 1u : 0u) << s.value;
    }

    rig.meter.onsetCount = 1;
    const auto sent = rig.tick ("meter");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].payload["onset"], juce::var (1));
    EXPECT_NEAR ((double) sent[0].payload["lane"], 0.5024, 1e-6); // the values of the moment, not the cached ones
    rig.meter.isPlaying = true;
    EXPECT_EQ (rig.tick ("meter").size(), 1u);
}

TEST (EditorTimer, SpectrumBandsAndSilence)
{
    TimerRig rig;
    constexpr double binHz = 48000.0 / 4096.0;

    // A sine on bin 66 lies in the top band (bins 63 to 68 at 48 kHz) and nowhere near band 0
    // (bin 1 alone).
    rig.writeSamples (4096, [binHz] (int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 66 * binHz * i / 48000.0); });
    auto fft = rig.tick ("fft");
    ASSERT_EQ (fft.size(), 1u);
    const auto& bins = fft[0].payload["bins"];
    ASSERT_EQ (bins.size(), 48);
    EXPECT_GT ((double) bins[47], 0.9);
    EXPECT_EQ ((double) bins[0], 0.0);
    EXPECT_LT ((double) bins[44], 0.1);

    // And one on bin 1 lights band 0.
    rig.writeSamples (4096, [binHz] (int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * binHz * i / 48000.0); });
    fft = rig.tick ("fft");
    ASSERT_EQ (fft.size(), 1u);
    EXPECT_GT ((double) fft[0].payload["bins"][0], 0.9);
    EXPECT_EQ ((double) fft[0].payload["bins"][47], 0.0);

    // Digital silence is sent once, then costs nothing until the signal returns.
    rig.writeSamples (4096, [] (int) { return 0.0f; });
    fft = rig.tick ("fft");
    ASSERT_EQ (fft.size(), 1u);
    for (int k = 0; k < 48; ++k)
        EXPECT_EQ ((double) fft[0].payload["bins"][k], 0.0);
    rig.writeSamples (512, [] (int) { return 0.0f; });
    EXPECT_TRUE (rig.tick ("fft").empty());
    rig.writeSamples (4096, [binHz] (int i) { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 30 * binHz * i / 48000.0); });
    EXPECT_EQ (rig.tick ("fft").size(), 1u);

    // Switched off, nothing is sent.
    rig.page->post ("fftView", juce::JSON::parse (R"({"on": false})"));
    rig.writeSamples (4096, [] (int i) { return (i % 7) * 0.1f; });
    EXPECT_TRUE (rig.tick ("fft").empty());
}

TEST (EditorTimer, ScopeSendsTheNewest768Columns)
{
    TimerRig rig;
    rig.page->post ("scopeView", juce::JSON::parse (R"({"on": true})"));
    EXPECT_TRUE (rig.tick ("scope").empty());

    auto& m = rig.meter;
    const auto writeColumns = [&m] (int count) {
        for (int i = 0; i < count; ++i)
        {
            std::array<float, MeterState::valuesPerColumn> column;
            column.fill ((float) ((uint32_t) m.columnRingCount.load() % 1000) / 1000.0f);
            m.pushColumn (column, 4.5);
        }
    };

    writeColumns (1000);
    auto scope = rig.tick ("scope");
    ASSERT_EQ (scope.size(), 1u);
    const auto& first = scope[0].payload;
    EXPECT_EQ (first["w"], juce::var (1000));
    EXPECT_EQ (first["n"], juce::var (768));
    EXPECT_EQ ((double) first["ppq"], 4.5);
    ASSERT_EQ (first["cols"].size(), 768 * 6);
    EXPECT_EQ (first["cols"][0], juce::var (232)); // column 232 = 1000 - 768, oldest first
    EXPECT_EQ (first["cols"][768 * 6 - 1], juce::var (999));

    writeColumns (10);
    scope = rig.tick ("scope");
    ASSERT_EQ (scope.size(), 1u);
    EXPECT_EQ (scope[0].payload["n"], juce::var (10));
    EXPECT_TRUE (rig.tick ("scope").empty());

    // More than fit in one event since the last one: the newest 768 again.
    writeColumns (800);
    scope = rig.tick ("scope");
    ASSERT_EQ (scope.size(), 1u);
    EXPECT_EQ (scope[0].payload["n"], juce::var (768));
    EXPECT_EQ (scope[0].payload["cols"][768 * 6 - 1], juce::var (809));
}

// Until the engine has run, the envelope records hold placeholders (a generic swell, one beat)
// that have nothing to do with the parameters: the page keeps the curve it draws from the
// parameters and shows no length until the engine publishes the real ones.
TEST (EditorTimer, EnvelopesWaitForTheEnginesFirstShape)
{
    TimerRig rig;
    rig.page->post ("msegPull", juce::JSON::parse ("{}"));
    rig.editor->timerCallback();
    rig.editor->timerCallback();
    EXPECT_TRUE (rig.page->named ("msegState").empty());
    EXPECT_TRUE (rig.page->named ("mseg").empty());

    // The engine's first block publishes the shape of the parameters and the length: a whole
    // note, four beats.
    auto* division = rig.processor.getState().getParameter ("env1_div");
    division->setValueNotifyingHost (division->convertTo0to1 (0.0f));
    juce::AudioBuffer<float> buffer (std::max (rig.processor.getTotalNumInputChannels(), rig.processor.getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    rig.processor.prepareToPlay (48000.0, 512);
    rig.processor.processBlock (buffer, midi);
    const auto states = rig.tick ("msegState");
    ASSERT_EQ (states.size(), (size_t) rig.editor->getBridge().getNumEnvelopes());
    const auto expected = mseg::Shape::build (0.0f, 0.05f, 0.2f, 0.5f, 0.0f);
    ASSERT_EQ (states[0].payload["knots"].size(), expected.count);
    for (int i = 0; i < expected.count; ++i)
        EXPECT_FLOAT_EQ ((float) states[0].payload["knots"][i]["x"], expected.points[(size_t) i].x) << i;
    ASSERT_EQ (rig.page->named ("mseg").size(), 1u);
    EXPECT_EQ ((double) rig.page->named ("mseg")[0].payload["beats"][0], 4.0);
}

TEST (EditorTimer, KnotsTravelOncePerRepublicationAndTracesWhenNew)
{
    TimerRig rig;
    rig.publishEveryEnvelope();
    rig.tick ("msegState");
    auto& envelope = *rig.processor.getModules().front()->getMsegData (0);

    const auto shape = mseg::Shape::build (0.0f, 0.1f, 0.2f, 0.3f, 0.0f);
    for (int i = 0; i < 3; ++i)
        shape.publish (envelope);
    auto states = rig.tick ("msegState");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (states[0].payload["index"], juce::var (0));
    EXPECT_EQ (states[0].payload["knots"].size(), shape.count);
    EXPECT_TRUE (rig.tick ("msegState").empty());

    // msegPull sends every envelope's knots, index 0 first.
    rig.page->clear();
    rig.page->post ("msegPull", juce::JSON::parse ("{}"));
    ASSERT_EQ (rig.page->named ("msegState").size(), (size_t) rig.editor->getBridge().getNumEnvelopes());
    EXPECT_EQ (rig.page->named ("msegState")[0].payload["index"], juce::var (0));

    envelope.playhead = 0.25f;
    EXPECT_EQ (rig.tick ("mseg").size(), 1u);
    envelope.playhead = 0.2505f;
    EXPECT_TRUE (rig.tick ("mseg").empty());

    envelope.trace[0] = 0.75f;
    envelope.traceSequence = 1;
    const auto viz = rig.tick ("viz");
    ASSERT_EQ (viz.size(), 1u);
    EXPECT_EQ (viz[0].payload["wave"].size(), rig.editor->getBridge().getNumEnvelopes());
    EXPECT_EQ (viz[0].payload["wave"][0].size(), mseg::traceBins);
    EXPECT_EQ ((double) viz[0].payload["wave"][0][0], 0.75);
    EXPECT_TRUE (rig.tick ("viz").empty());
}

// The same streams with the processor running on an audio thread of its own, as in a host: they
// keep flowing and carry values within their ranges. Under ThreadSanitizer this checks every
// hand-over between the audio thread and the editor timer. (No ASSERT while the thread runs.)
TEST (EditorTimer, StreamsWhileTheAudioThreadRuns)
{
    TimerRig rig;
    rig.processor.prepareToPlay (48000.0, 512);
    rig.page->post ("scopeView", juce::JSON::parse (R"({"on": true})"));
    const auto loop = KickSynth::kickLoop (1, 120.0, 48000.0, 2);

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (3, 512);
        juce::MidiBuffer midi;
        for (int position = 0; ! stop.load(); position = (position + 512) % (loop.getNumSamples() - 512))
        {
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, loop, ch, position, 512);
            rig.processor.processBlock (buffer, midi);
        }
    });

    size_t meters = 0, spectra = 0, scopes = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while ((meters < 3 || spectra < 3 || scopes < 3) && juce::Time::getMillisecondCounter() < deadline)
    {
        rig.page->clear();
        rig.editor->timerCallback();
        meters += rig.page->named ("meter").size();
        for (const auto& e : rig.page->named ("fft"))
        {
            ++spectra;
            const auto& bins = e.payload["bins"];
            EXPECT_EQ (bins.size(), EditorBridge::numBands);
            for (int k = 0; k < bins.size(); ++k)
                EXPECT_TRUE ((double) bins[k] >= 0.0 && (double) bins[k] <= 1.0) << (double) bins[k];
        }
        for (const auto& e : rig.page->named ("scope"))
        {
            ++scopes;
            const int n = e.payload["n"];
            EXPECT_TRUE (n >= 1 && n <= EditorBridge::maxScopeColumns) << n;
            if (const auto& cols = e.payload["cols"]; ! cols.isVoid())
            {
                EXPECT_EQ (cols.size(), n * MeterState::valuesPerColumn);
                for (int i = 0; i < cols.size(); ++i)
                    EXPECT_LE (std::abs ((int) cols[i]), 1000);
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    stop = true;
    audio.join();

    EXPECT_GE (meters, 3u);
    EXPECT_GE (spectra, 3u);
    EXPECT_GE (scopes, 3u);
}
