#include "modules/rumble/MsegData.h"
#include "processor/InputSanitiser.h"
#include "processor/RunChunked.h"
#include "tests/support/ProcessorHarness.h"
#include "tools/common/FixedTempoPlayHead.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int fadeSamples = 960; // 20 ms at 48 kHz

struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (100.0);
        info.setPpqPosition (3.5);
        info.setIsPlaying (true);
        return info;
    }
};
} // namespace

TEST (Processor, HostFacingProperties)
{
    GrumboltLiteAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Grumbolt Lite");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 5.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 56); // the factory presets (HostProgramsTest.cpp)
    ASSERT_EQ (processor.getBusCount (true), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getChannelCountOfBus (true, 1), 1);
    EXPECT_TRUE (processor.getBus (true, 1)->isEnabled());
}

TEST (Processor, BusLayouts)
{
    struct Case
    {
        int in, out, side;
        bool accepted;
    };
    const Case cases[] {
        { 2, 2, 1, true },
        { 2, 2, 2, true },
        { 2, 2, 0, true },
        { 1, 1, 1, true },
        { 1, 2, 1, true },
        { 2, 1, 1, false },
        { 0, 2, 1, false },
        { 3, 3, 1, false },
        { 2, 2, 3, false },
        { 1, 1, 6, false },
    };
    for (const auto& c : cases)
    {
        GrumboltLiteAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (c.in));
        layout.inputBuses.add (c.side > 0 ? juce::AudioChannelSet::canonicalChannelSet (c.side) : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (c.out));
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.in << " in, " << c.out << " out, " << c.side << " side";
    }
}

TEST (Processor, RunChunkedSplitsOversizedBlocks)
{
    struct Case
    {
        int total, maxBlock;
        std::vector<int> pieces;
    };
    const Case cases[] {
        { 4096, 512, std::vector<int> (8, 512) },
        { 1000, 512, { 512, 488 } },
        { 512, 512, { 512 } },
        { 300, 0, { 300 } },
    };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (2, c.total);
        for (int i = 0; i < c.total; ++i)
            buffer.setSample (1, i, (float) i);
        juce::MidiBuffer midi;
        std::vector<int> lengths;
        int expectedStart = 0;
        runChunked (buffer, midi, c.maxBlock, [&] (juce::AudioBuffer<float>& piece, juce::MidiBuffer&) {
            lengths.push_back (piece.getNumSamples());
            // A piece refers to the block's own memory at its offset.
            EXPECT_EQ (piece.getReadPointer (1), buffer.getReadPointer (1) + expectedStart);
            expectedStart += piece.getNumSamples();
        });
        EXPECT_EQ (lengths, c.pieces) << c.total << " / " << c.maxBlock;
    }
}

// A host that sends more than it prepared gets the same result as one that sends prepared-size
// blocks.
TEST (Processor, OversizedBlockMatchesPreparedSizeBlocks)
{
    ProcessorHarness whole, split;
    for (auto* h : { &whole, &split })
    {
        h->set ("verb_type", 2.0f);
        h->set ("kick_out", -7.0f);
        h->set ("kick_clip_ceil", -9.0f);
        h->prepare();
    }

    auto big = whole.makeBuffer (4096);
    fillSine (big, 2, 87.0, 0.8f, rate);
    auto reference = big;
    whole.process (big);

    for (int start = 0; start < 4096; start += 512)
    {
        auto piece = split.makeBuffer (512);
        for (int ch = 0; ch < 2; ++ch)
            piece.copyFrom (ch, 0, reference, ch, start, 512);
        split.process (piece);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (big.getSample (ch, start + i), piece.getSample (ch, i)) << "channel " << ch << " sample " << start + i;
    }
}

TEST (Processor, NonFiniteInputIsZeroedOnEveryBus)
{
    ProcessorHarness h;
    h.prepare();
    auto buffer = h.makeBuffer (512);
    const int side = h.sideChainChannel();
    buffer.setSample (side, 10, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (side, 11, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 20, -std::numeric_limits<float>::infinity());
    buffer.setSample (1, 30, std::numeric_limits<float>::quiet_NaN());
    h.process (buffer);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    EXPECT_EQ (buffer.getSample (side, 10), 0.0f);
    EXPECT_EQ (buffer.getSample (side, 11), 0.0f);
}

// The sanitiser runs four samples at a time with a scalar tail: every kind of bad value at every
// position of short buffers, among ordinary samples of both signs.
TEST (Processor, SanitiserZeroesEveryBadValueAndReportsThePeakKept)
{
    constexpr float bad[] { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            1.0e-39f, -std::numeric_limits<float>::denorm_min() };
    for (int n = 1; n <= 11; ++n)
        for (int at = 0; at < n; ++at)
            for (const float b : bad)
            {
                std::vector<float> x ((size_t) n);
                float expectedPeak = 0.0f;
                for (int i = 0; i < n; ++i)
                {
                    x[(size_t) i] = (i % 2 == 0 ? 0.1f : -0.1f) * (float) (i + 1);
                    if (i != at)
                        expectedPeak = std::max (expectedPeak, std::abs (x[(size_t) i]));
                }
                const auto original = x;
                x[(size_t) at] = b;

                EXPECT_EQ (sanitiseSamples (x.data(), n), expectedPeak) << "n " << n << " at " << at << " value " << b;
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (x[(size_t) i], i == at ? 0.0f : original[(size_t) i]) << "n " << n << " sample " << i;
            }

    EXPECT_EQ (sanitiseSamples (nullptr, 0), 0.0f);
    float extremes[] { std::numeric_limits<float>::max(), -std::numeric_limits<float>::min(), 0.0f, -0.0f, 3.0f };
    EXPECT_EQ (sanitiseSamples (extremes, 5), std::numeric_limits<float>::max());
    EXPECT_EQ (extremes[1], -std::numeric_limits<float>::min());
}

// Subnormal input is taken as silence: bypassed, the dry path copies samples unchanged, and no
// subnormal value may reach the host.
TEST (Processor, SubnormalInputNeverReachesTheOutput)
{
    ProcessorHarness h;
    h.set ("host_bypass", 1.0f);
    h.prepare();
    for (int b = 0; b < 4; ++b)
    {
        auto buffer = h.makeBuffer (512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-39f);
        h.process (buffer);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_NE (std::fpclassify (buffer.getSample (ch, i)), FP_SUBNORMAL) << "block " << b << " sample " << i;
    }
}

// Bypass fades over 20 ms to the input delayed by exactly the reported latency, then stays there.
TEST (Processor, BypassCrossfadesToLatencyAlignedDry)
{
    ProcessorHarness h;
    h.kickOnly();
    h.set ("kick_out", -12.0f); // makes the processed signal clearly differ from the dry one
    h.prepare();
    const int latency = h.processor.getLatencySamples();
    EXPECT_EQ (latency, 62); // 8x oversampling by default

    const int total = 4096;
    auto input = h.makeBuffer (total);
    fillSine (input, 2, 100.0, 0.5f, rate);

    // Settle the processed path, then switch bypass on at the start of a block.
    auto settle = input;
    h.process (settle);
    h.set ("host_bypass", 1.0f);

    auto out = h.makeBuffer (total);
    fillSine (out, 2, 100.0, 0.5f, rate, total);
    auto in = out;
    h.process (out);

    auto delayedInput = [&] (int ch, int i) {
        const int j = i - latency;
        return j >= 0 ? in.getSample (ch, j) : input.getSample (ch, total + j);
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NE (out.getSample (ch, fadeSamples - 2), delayedInput (ch, fadeSamples - 2));
        for (int i = fadeSamples - 1; i < total; ++i)
            ASSERT_EQ (out.getSample (ch, i), delayedInput (ch, i)) << "channel " << ch << " sample " << i;
    }
    // Halfway through the fade the output sits between the processed and the dry level.
    const float mid = std::abs (out.getSample (0, fadeSamples / 2));
    const float dryMid = std::abs (delayedInput (0, fadeSamples / 2));
    EXPECT_LT (mid, dryMid);
    EXPECT_GT (mid, 0.25f * dryMid);
}

TEST (Processor, HostBypassThenNormalFadesBackToProcessing)
{
    ProcessorHarness h;
    h.kickOnly();
    h.set ("kick_out", -12.0f);
    h.prepare();

    auto block = h.makeBuffer (1024);
    fillSine (block, 2, 100.0, 0.5f, rate);
    auto dryCall = block;
    h.processor.processBlockBypassed (dryCall, h.midi);
    // The host's own bypass outputs the latency-aligned dry signal.
    for (int i = 62; i < 1024; ++i)
        ASSERT_EQ (dryCall.getSample (0, i), block.getSample (0, i - 62));

    auto back = h.makeBuffer (4096);
    fillSine (back, 2, 100.0, 0.5f, rate, 1024);
    h.process (back);

    auto rms = [&] (int from, int to) {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += back.getSample (0, i) * back.getSample (0, i);
        return std::sqrt (sum / (to - from));
    };
    // Starts near the dry level, ends 12 dB lower once the 20 ms fade is over.
    EXPECT_NEAR (std::abs (back.getSample (0, 0)), std::abs (block.getSample (0, 1024 - 62)), 0.01f);
    EXPECT_NEAR (20.0 * std::log10 (rms (2048, 4096) / (0.5 / std::sqrt (2.0))), -12.0, 0.3);
}

TEST (Processor, MonoInputFeedsBothOutputs)
{
    ProcessorHarness h (rate, 512, 1, 2, 1);
    ASSERT_EQ (h.processor.getMainBusNumInputChannels(), 1);
    h.prepare();
    auto buffer = h.makeBuffer (2048);
    ASSERT_EQ (buffer.getNumChannels(), 2);
    fillSine (buffer, 1, 100.0, 0.5f, rate);
    buffer.clear (1, 0, 2048); // the side-chain shares channel 1 with the right output
    h.process (buffer);

    float peak = 0.0f;
    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
        peak = juce::jmax (peak, std::abs (buffer.getSample (0, i)));
    }
    EXPECT_GT (peak, 0.3f);
}

TEST (Processor, SilenceStandbyAfterFiveSecondsAndWakeInSameBlock)
{
    ProcessorHarness h;
    h.prepare();

    auto block = h.makeBuffer (512);
    fillSine (block, 2, 100.0, 0.5f, rate);
    h.process (block);

    // Five seconds of silence at input and output: the rumble of that kick lasts a beat, then
    // the count starts.
    const int blocksToStandby = (int) std::ceil (rate * 6.0 / 512.0) + 30;
    bool entered = false;
    for (int b = 0; b < blocksToStandby && ! entered; ++b)
    {
        auto silent = h.makeBuffer (512);
        h.process (silent);
        entered = h.processor.isInStandby();
    }
    ASSERT_TRUE (entered);

    for (int b = 0; b < 10; ++b)
    {
        auto silent = h.makeBuffer (512);
        h.process (silent);
        EXPECT_TRUE (h.processor.isInStandby());
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (silent.getSample (0, i), 0.0f);
    }

    // One quiet sample wakes the chain before that very block is processed.
    auto wake = h.makeBuffer (512);
    wake.setSample (0, 0, 1.0e-7f);
    wake.setSample (0, 1, 0.5f);
    h.process (wake);
    EXPECT_FALSE (h.processor.isInStandby());
    EXPECT_GT (wake.getMagnitude (0, 0, 512), 0.1f);
}

TEST (Processor, StandbyStartsExactlyAtFiveSecondsOfSilence)
{
    ProcessorHarness h;
    h.prepare();
    const int needed = (int) std::ceil (rate * 5.0 / 512.0); // 469 blocks reach 240000 samples
    for (int b = 0; b < needed - 1; ++b)
    {
        auto silent = h.makeBuffer (512);
        h.process (silent);
    }
    EXPECT_FALSE (h.processor.isInStandby());
    auto last = h.makeBuffer (512);
    h.process (last);
    EXPECT_TRUE (h.processor.isInStandby());
}

TEST (Processor, TransportFromPlayHeadOrDefaults)
{
    ProcessorHarness h;
    h.prepare();
    FixedPlayHead playHead;
    h.processor.setPlayHead (&playHead);
    auto block = h.makeBuffer (64);
    h.process (block);
    // The modules get the transport: the rumble engine's envelopes run at the host tempo.
    auto* envelope = h.processor.getModules()[0]->getMsegData (0);
    ASSERT_NE (envelope, nullptr);
    EXPECT_FLOAT_EQ (envelope->bpm.load(), 100.0f);
    EXPECT_DOUBLE_EQ (h.processor.getMeterState().ppqPosition.load(), 3.5);
    EXPECT_TRUE (h.processor.getMeterState().isPlaying.load());

    h.processor.setPlayHead (nullptr);
    h.process (block);
    EXPECT_FLOAT_EQ (envelope->bpm.load(), 120.0f);
    EXPECT_DOUBLE_EQ (h.processor.getMeterState().ppqPosition.load(), 0.0);
    EXPECT_FALSE (h.processor.getMeterState().isPlaying.load());
}

// A play head that gives a position only for the blocks that carry one, as the framework's LV2
// client does with a host that sends the time only when it changes.
struct SometimesPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! given)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
    bool given = true;
    double bpm = 100.0, ppq = 2.0;
    bool playing = true;
};

TEST (Processor, BlocksWithoutAPositionCarryOnFromTheLastOne)
{
    ProcessorHarness h; // 48 kHz
    h.prepare();
    SometimesPlayHead playHead;
    h.processor.setPlayHead (&playHead);
    auto* envelope = h.processor.getModules()[0]->getMsegData (0);
    ASSERT_NE (envelope, nullptr);
    const auto& meter = h.processor.getMeterState();
    auto block = h.makeBuffer (480); // 10 ms

    h.process (block);
    playHead.given = false;
    h.process (block);
    h.process (block);
    EXPECT_FLOAT_EQ (envelope->bpm.load(), 100.0f);
    EXPECT_TRUE (meter.isPlaying.load());
    EXPECT_DOUBLE_EQ (meter.ppqPosition.load(), 2.0 + 960.0 / 48000.0 * 100.0 / 60.0);

    // A stopped transport stays where it stopped; a new position is taken as it is.
    playHead.given = true;
    playHead.playing = false;
    playHead.ppq = 8.0;
    h.process (block);
    playHead.given = false;
    h.process (block);
    EXPECT_FALSE (meter.isPlaying.load());
    EXPECT_DOUBLE_EQ (meter.ppqPosition.load(), 8.0);

    // prepare forgets the last position.
    h.prepare();
    h.process (block);
    EXPECT_FLOAT_EQ (envelope->bpm.load(), 120.0f);
    EXPECT_DOUBLE_EQ (meter.ppqPosition.load(), 0.0);
    EXPECT_FALSE (meter.isPlaying.load());
    h.processor.setPlayHead (nullptr);
}

// A host may write a parameter with the value it already has (the LV2 client writes the bypass
// in every block): only a real change marks the current preset modified.
TEST (Processor, AnUnchangedParameterWriteLeavesThePresetUnmodified)
{
    GrumboltLiteAudioProcessor processor;
    auto* manager = processor.getPresetManager();
    ASSERT_NE (manager, nullptr);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (parameter->getValue());
    EXPECT_FALSE (manager->isModified());

    auto* bypass = processor.getBypassParameter();
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (manager->isModified());
}

// A block whose output the guard silences still counts for standby by what it leaves behind:
// its input was loud, so the silence count starts again, and standby comes five seconds of
// silence after it, not five seconds after the silence that came before it.
TEST (Processor, OutputGuardBlockRestartsTheStandbyCount)
{
    ProcessorHarness h;
    h.set ("kick_out", 12.0f);
    h.prepare();
    const int blocksToStandby = (int) std::ceil (rate * 5.0 / 512.0); // 469 blocks reach 240000 samples

    for (int b = 0; b < blocksToStandby - 20; ++b)
    {
        auto silent = h.makeBuffer (512);
        h.process (silent);
    }
    ASSERT_FALSE (h.processor.isInStandby());

    // The largest finite input passes the input sanitiser and overflows on its way through.
    auto huge = h.makeBuffer (512);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            huge.setSample (ch, i, (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max());
    h.process (huge);
    ASSERT_EQ (huge.getMagnitude (0, 512), 0.0f) << "the guard did not silence the block";

    for (int b = 0; b < blocksToStandby - 1; ++b)
    {
        auto silent = h.makeBuffer (512);
        h.process (silent);
        ASSERT_FALSE (h.processor.isInStandby()) << "standby after " << b + 1 << " silent blocks";
    }
    auto last = h.makeBuffer (512);
    h.process (last);
    EXPECT_TRUE (h.processor.isInStandby());
}

// A host that stops and starts again (release, prepare) hears the processor as it was after its
// first prepare, its transport playing from the same position: nothing of the audio or the
// transport before is left anywhere in it, whatever the source, the filter and the clipper.
TEST (Processor, PreparedAgainSoundsAsPreparedFirst)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] {
        { "defaults", {} },
        { "clipper off at 2x", { { "kick_clip_on", 0.0f }, { "kick_clip_os", 1.0f } } },
        { "clipper off at 8x", { { "kick_clip_on", 0.0f }, { "kick_clip_os", 3.0f } } },
        { "wall reverb, clipper at 4x", { { "verb_type", 1.0f }, { "kick_clip_os", 2.0f } } },
        { "bloom reverb, auto gain off", { { "verb_type", 2.0f }, { "rmb_auto", 0.0f } } },
        { "grit noise", { { "src_type", 1.0f }, { "nz_mode", 1.0f } } },
        { "narrow reverb", { { "rmb_width", 0.33f } } },
        { "wide noise", { { "src_type", 1.0f }, { "nz_stereo", 0.99f } } },
        { "rubble noise, clipper off", { { "src_type", 1.0f }, { "nz_mode", 2.0f }, { "kick_clip_on", 0.0f } } },
    };
    const auto kicks = KickSynth::kickLoop (1, 120.0, rate, 2);
    FixedTempoPlayHead playHead (120.0, rate);
    const auto render = [&kicks, &playHead] (ProcessorHarness& h) {
        auto out = h.makeBuffer (kicks.getNumSamples());
        h.processor.setPlayHead (&playHead);
        for (int start = 0; start < kicks.getNumSamples(); start += h.blockSize)
        {
            const int n = juce::jmin (h.blockSize, kicks.getNumSamples() - start);
            playHead.position = start;
            auto block = h.makeBuffer (n);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, kicks, ch, start, n);
            h.process (block);
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }
        return out;
    };

    for (const auto& c : cases)
    {
        ProcessorHarness h (rate, 512);
        for (const auto& [id, value] : c.settings)
            h.set (id, value);
        h.prepare();
        const auto first = render (h);
        render (h); // audio of the session before the stop, with the tails of its own kicks

        h.processor.releaseResources();
        h.prepare();
        const auto again = render (h);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < first.getNumSamples(); ++i)
                ASSERT_EQ (again.getSample (ch, i), first.getSample (ch, i)) << c.name << ", channel " << ch << ", sample " << i;
    }
}

namespace
{
// What the page's meters, level read-out, envelope playheads and spectrum show, as the
// processor leaves it for the editor.
struct Shown
{
    float lane, kick, in, kickIn, kickInPeak, clipPeakDb, clipOverDb;
    float playhead1, playhead2;
    float spectrumPeak;
};

Shown shownBy (GrumboltLiteAudioProcessor& processor)
{
    const auto& m = processor.getMeterState();
    float spectrumPeak = 0.0f;
    for (const auto& sample : m.sampleRing)
        spectrumPeak = juce::jmax (spectrumPeak, std::abs (sample.load()));
    auto& engine = *processor.getModules()[0];
    return { m.laneLevel.load(), m.kickLevel.load(), m.inputLevel.load(), m.kickInLevel.load(), m.kickInPeak.load(),
             m.clipPeakDb.load(), m.clipOverDb.load(), engine.getMsegData (0)->playhead.load(),
             engine.getMsegData (1)->playhead.load(), spectrumPeak };
}

// Plays `seconds` of the loop from `from` (in samples) in 512-sample blocks, bypassed by the
// host's own call or not.
void playLoop (ProcessorHarness& h, const juce::AudioBuffer<float>& loop, int from, double seconds, bool hostBypassCall)
{
    const int total = (int) (seconds * rate);
    for (int done = 0; done < total; done += 512)
    {
        auto block = h.makeBuffer (512);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, loop, ch, (from + done) % loop.getNumSamples(), 512);
        if (hostBypassCall)
            h.processor.processBlockBypassed (block, h.midi);
        else
            h.process (block);
    }
}
} // namespace

// While bypassed the plug-in does nothing to the sound, and the page shows that: meters and the
// level read-out at rest, no envelope running, a silent spectrum, also while kicks go on
// arriving. Once it processes again they come back. Both ways a host bypasses: the bypass
// parameter, and the host's own bypassed call.
TEST (Processor, BypassPutsWhatThePageShowsToRestAndProcessingBringsItBack)
{
    const auto loop = KickSynth::kickLoop (1, 120.0, rate, 2); // a kick every 0.5 s
    for (const bool hostBypassCall : { false, true })
    {
        SCOPED_TRACE (hostBypassCall ? "the host's bypassed call" : "the bypass parameter");
        ProcessorHarness h;
        h.set ("kick_out", 12.0f); // drives the clipper, so its meters move too
        h.prepare();
        h.processor.getMeterState().openEditors = 1; // the spectrum is fed for an open editor only

        playLoop (h, loop, 0, 0.2, false); // into the first kick's envelope
        const auto playing = shownBy (h.processor);
        EXPECT_GT (playing.lane, 0.0f);
        EXPECT_GT (playing.kick, 0.0f);
        EXPECT_GT (playing.in, 0.0f);
        EXPECT_GT (playing.kickInPeak, 0.0f);
        EXPECT_GT (playing.clipOverDb, -60.0f);
        EXPECT_GT (playing.playhead1, 0.0f);
        EXPECT_LT (playing.playhead1, 1.0f);
        EXPECT_GT (playing.spectrumPeak, 0.0f);
        const float autoDb = h.processor.getMeterState().autoDb.load();

        if (! hostBypassCall)
            h.set ("host_bypass", 1.0f);
        playLoop (h, loop, (int) (0.2 * rate), 1.2, hostBypassCall); // through two more kicks
        const auto bypassed = shownBy (h.processor);
        EXPECT_EQ (bypassed.lane, 0.0f);
        EXPECT_EQ (bypassed.kick, 0.0f);
        EXPECT_EQ (bypassed.in, 0.0f);
        EXPECT_EQ (bypassed.kickIn, 0.0f);
        EXPECT_EQ (bypassed.kickInPeak, 0.0f);
        EXPECT_EQ (bypassed.clipPeakDb, MeterState {}.clipPeakDb.load());
        EXPECT_EQ (bypassed.clipOverDb, MeterState {}.clipOverDb.load());
        EXPECT_EQ (bypassed.playhead1, 1.0f); // where an envelope rests once it has run out
        EXPECT_EQ (bypassed.playhead2, 1.0f);
        EXPECT_EQ (bypassed.spectrumPeak, 0.0f);
        // The gain the auto gain has reached is kept, and shown, for when it runs again.
        EXPECT_EQ (h.processor.getMeterState().autoDb.load(), autoDb);

        h.set ("host_bypass", 0.0f);
        playLoop (h, loop, 0, 0.2, false);
        const auto back = shownBy (h.processor);
        EXPECT_GT (back.lane, 0.0f);
        EXPECT_GT (back.in, 0.0f);
        EXPECT_GT (back.clipOverDb, -60.0f);
        EXPECT_LT (back.playhead1, 1.0f);
        EXPECT_GT (back.spectrumPeak, 0.0f);
    }
}
