#include "modules/rumble/RumbleEngine.h"
#include "tests/support/ProcessorHarness.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace
{
// Drives the real engine, prepared and linked by the real processor, on buffers of our own:
// what comes out is the engine's mix, before the kick strip.
struct EngineRig
{
    explicit EngineRig (double rate = 48000.0, std::vector<std::pair<const char*, float>> settings = {}) : harness (rate)
    {
        for (const auto& [id, value] : settings)
            harness.set (id, value);
        harness.prepare();
        engine = dynamic_cast<RumbleEngine*> (harness.processor.getModules()[0].get());
    }

    // Runs `input` (stereo) through the engine in chunks of the sizes nextChunk gives (at most
    // the prepared 512); side may be empty.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>* side = nullptr)
    {
        const juce::ScopedNoDenormals noDenormals; // as the processor runs its modules
        juce::AudioBuffer<float> out (input);
        for (int start = 0, n = 0; start < out.getNumSamples(); start += n)
        {
            n = juce::jmin (nextChunk(), out.getNumSamples() - start);
            juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), (size_t) out.getNumChannels(), (size_t) start, (size_t) n);
            juce::dsp::AudioBlock<const float> sideBlock;
            if (side != nullptr)
                sideBlock = juce::dsp::AudioBlock<const float> (side->getArrayOfReadPointers(), (size_t) side->getNumChannels(),
                                                                (size_t) start, (size_t) n);
            engine->setTransport (bpm, 0.0, playing);
            engine->process (block, sideBlock);
        }
        return out;
    }

    const MeterState& meter() { return harness.processor.getMeterState(); }

    ProcessorHarness harness;
    RumbleEngine* engine = nullptr;
    double bpm = 120.0;
    bool playing = false;
    std::function<int()> nextChunk = [] { return 512; };
};

juce::AudioBuffer<float> kickLoop (int bars, double rate = 48000.0) { return KickSynth::kickLoop (bars, 120.0, rate, 2); }

float peakOf (const juce::AudioBuffer<float>& b) { return b.getMagnitude (0, b.getNumSamples()); }

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}

const std::vector<std::pair<const char*, std::vector<std::pair<const char*, float>>>> sources {
    { "Modal", { { "verb_type", 0.0f } } },
    { "Wall", { { "verb_type", 1.0f } } },
    { "Bloom", { { "verb_type", 2.0f } } },
    { "Classic", { { "src_type", 1.0f }, { "nz_mode", 0.0f } } },
    { "Grit", { { "src_type", 1.0f }, { "nz_mode", 1.0f } } },
    { "Rubble", { { "src_type", 1.0f }, { "nz_mode", 2.0f } } },
};
} // namespace

TEST (RumbleEngine, EveryKickOfTheLoopIsAnOnsetAndGrowsARumble)
{
    for (const auto& [name, settings] : sources)
    {
        auto withRumbleOnly = settings;
        withRumbleOnly.push_back ({ "rmb_mix", 0.0f }); // the output is the rumble alone
        EngineRig rig (48000.0, withRumbleOnly);
        const auto out = rig.run (kickLoop (2));
        EXPECT_EQ (rig.meter().onsetCount.load(), 8) << name;

        // Each beat: the rumble rises after the kick and has died before the next one (the
        // default envelope ends at three quarters of a beat).
        for (int beat = 0; beat < 8; ++beat)
        {
            const int start = beat * 24000;
            EXPECT_GT (out.getRMSLevel (0, start + 600, 17400), 0.005f) << name << " beat " << beat;
            EXPECT_LT (out.getMagnitude (0, start + 18500, 5000), 1.0e-4f) << name << " beat " << beat;
        }
        EXPECT_TRUE (allFinite (out)) << name;
    }
}

TEST (RumbleEngine, NoOnsetNoRumble)
{
    EngineRig rig (48000.0, { { "rmb_mix", 0.0f } });
    auto quiet = kickLoop (1);
    quiet.applyGain (0.01f); // -41 dBFS, below the -28 dB threshold
    const auto out = rig.run (quiet);
    EXPECT_EQ (rig.meter().onsetCount.load(), 0);
    EXPECT_EQ (peakOf (out), 0.0f);
}

TEST (RumbleEngine, RumbleFaderAtZeroLeavesTheTrimmedKickAtItsLevel)
{
    EngineRig rig (48000.0, { { "mix_lvl", 0.0f }, { "kick_trim", 6.0f }, { "rmb_mix", 0.5f } });
    const auto in = kickLoop (1);
    const auto out = rig.run (in);
    const float gain = std::pow (10.0f, 6.0f / 20.0f) * 0.5f;
    for (int i = 0; i < in.getNumSamples(); i += 7)
        ASSERT_NEAR (out.getSample (1, i), in.getSample (1, i) * gain, 1e-6f) << i;
}

TEST (RumbleEngine, WidthZeroIsMonoWidthOneIsNot)
{
    for (const auto& [name, settings] : sources)
    {
        for (const float width : { 0.0f, 1.0f })
        {
            auto s = settings;
            s.push_back ({ "rmb_mix", 0.0f });
            s.push_back ({ "rmb_width", width });
            s.push_back ({ "nz_stereo", width });
            EngineRig rig (48000.0, s);
            const auto out = rig.run (kickLoop (1));
            double difference = 0.0;
            for (int i = 0; i < out.getNumSamples(); ++i)
                difference = std::max (difference, (double) std::abs (out.getSample (0, i) - out.getSample (1, i)));
            if (width == 0.0f)
                EXPECT_EQ (difference, 0.0) << name;
            else
                EXPECT_GT (difference, 1.0e-3) << name;
        }
    }
}

TEST (RumbleEngine, DeterministicAndFiniteAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& [name, settings] : sources)
        {
            EngineRig first (rate, settings), second (rate, settings);
            const auto in = kickLoop (1, rate);
            const auto a = first.run (in);
            const auto b = second.run (in);
            ASSERT_TRUE (allFinite (a)) << name << " at " << rate;
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << name << " at " << rate << " sample " << i;
            EXPECT_EQ (first.meter().onsetCount.load(), 4) << name << " at " << rate;
        }
    }
}

// Every transport start puts the noise back to the same place, so two plays of the same bar
// sound the same (to within the last ~1e-27 of the previous play's envelope smoother).
TEST (RumbleEngine, TransportStartsRepeatTheNoise)
{
    for (const char* mode : { "0", "1", "2" })
    {
        // Auto gain off: it keeps learning across plays, by design.
        EngineRig rig (48000.0, { { "src_type", 1.0f }, { "nz_mode", (float) std::atoi (mode) }, { "rmb_mix", 0.0f }, { "rmb_auto", 0.0f } });
        const auto in = kickLoop (1);
        rig.playing = true;
        const auto firstPlay = rig.run (in);
        rig.playing = false;
        rig.run (kickLoop (1));
        rig.playing = true;
        const auto secondPlay = rig.run (in);
        for (int i = 0; i < in.getNumSamples(); ++i)
            ASSERT_NEAR (firstPlay.getSample (0, i), secondPlay.getSample (0, i), 1.0e-9f) << "mode " << mode << " sample " << i;
    }
}

TEST (RumbleEngine, EnvelopeLengthFollowsTempoAndDivision)
{
    struct Case
    {
        double bpm;
        float division;
        double expectedSamples;
    };
    const Case cases[] {
        { 120.0, 2.0f, 24000.0 }, // 1/4 at 120 bpm
        { 120.0, 0.0f, 96000.0 }, // 1/1
        { 10.0, 2.0f, 144000.0 }, // tempo below 20 counts as 20
        { 90.0, 6.0f, 8000.0 },   // 1/16
    };
    for (const auto& c : cases)
    {
        EngineRig rig (48000.0, { { "env1_div", c.division } });
        rig.bpm = c.bpm;
        juce::AudioBuffer<float> click (2, 4096);
        click.clear();
        click.setSample (0, 0, 0.9f);
        click.setSample (1, 0, 0.9f);
        rig.run (click); // one onset at sample 0, 4096 samples played
        auto* envelope = rig.engine->getMsegData (0);
        EXPECT_NEAR (envelope->playhead.load(), 4096.0 / c.expectedSamples, 1e-4) << c.bpm << " bpm";
        EXPECT_FLOAT_EQ (envelope->bpm.load(), (float) c.bpm);
    }
}

TEST (RumbleEngine, SideChainDrivesTheDetectorWhileTheReverbHearsTheMain)
{
    EngineRig rig (48000.0, { { "trig_source", 1.0f }, { "rmb_mix", 0.0f } });
    // The main input holds quiet kicks on every beat; the side-chain has two loud clicks only.
    auto main = kickLoop (1);
    main.applyGain (0.05f);
    juce::AudioBuffer<float> side (1, main.getNumSamples());
    side.clear();
    side.setSample (0, 100, 1.0f);
    side.setSample (0, 48100, 1.0f);
    const auto out = rig.run (main, &side);
    EXPECT_EQ (rig.meter().onsetCount.load(), 2);
    EXPECT_GT (out.getMagnitude (0, 1000, 8000), 0.01f); // the rumble rings on the main input's kick
    EXPECT_LT (out.getMagnitude (0, 25000, 20000), 1.0e-4f);

    // Without a side-chain block the main input triggers.
    EngineRig fallback (48000.0, { { "trig_source", 1.0f } });
    fallback.run (kickLoop (1));
    EXPECT_EQ (fallback.meter().onsetCount.load(), 4);
}

TEST (RumbleEngine, EnvelopeRecordsCarryShapeTraceAndPlayhead)
{
    EngineRig rig (48000.0, { { "env_start", 0.5f }, { "env_atk", 0.5f }, { "env_hold", 1.0f }, { "env_rel", 1.0f } });
    rig.run (kickLoop (1));
    for (int e = 0; e < 2; ++e)
    {
        auto* data = rig.engine->getMsegData (e);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (data->knotCount.load(), 5);
        EXPECT_FLOAT_EQ (data->knots[4].x.load(), 0.9921875f);
        EXPECT_EQ (data->traceSequence.load(), 4);
        float tracePeak = 0.0f;
        for (auto& bin : data->trace)
            tracePeak = std::max (tracePeak, bin.load());
        EXPECT_NEAR (tracePeak, 0.9f, 0.05f); // the previous hit's kick
    }
    EXPECT_EQ (rig.engine->getMsegData (2), nullptr);
    EXPECT_EQ (rig.engine->getNumMsegs(), 2);
}

// The rumble does not depend on the host's block size. The design is block-independent but for
// two stages that work per chunk, as the engine's order of work has it: the auto gain closes
// its measurement window at the chunk that holds an onset and ramps to the new gain from the
// next chunk, and the filter envelope's choice between per-sample and per-chunk cutoff updates
// is made per chunk. With both held still every source agrees to the bit, also when kicks
// retrigger a running envelope inside a chunk. Each of the two stays within a bound set some
// 6 dB above what was measured (worst sample difference in dB of the rumble's peak, chunks of
// one sample and of random sizes against chunks of 512): the filter envelope alone -78 dB
// (Grit), with the auto gain as well -33 dB (Bloom, where the new gain's ramp starts after
// the second onset, a chunk later at most).
TEST (RumbleEngine, BlockSizeDoesNotChangeTheRumble)
{
    constexpr double exact = -1000.0;
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        double boundDb;
    };
    const Case cases[] {
        { "gain held, cutoff fixed", { { "rmb_auto", 0.0f }, { "env2_depth", 0.0f } }, exact },
        // A four-beat envelope: every kick after the first retriggers it, inside a 512 chunk.
        { "gain held, cutoff fixed, retriggers", { { "rmb_auto", 0.0f }, { "env2_depth", 0.0f }, { "env1_div", 0.0f } }, exact },
        { "gain held, filter envelope", { { "rmb_auto", 0.0f } }, -72.0 },
        { "auto gain, filter envelope", {}, -27.0 },
    };

    const auto in = kickLoop (2);
    std::mt19937 rng (1313);
    std::uniform_int_distribution<int> randomSize (1, 512);
    const std::pair<const char*, std::function<int()>> chunkings[] {
        { "chunks of 1", [] { return 1; } },
        { "random chunks", [&] { return randomSize (rng); } },
    };

    for (const auto& c : cases)
    {
        for (const auto& [name, source] : sources)
        {
            auto settings = source;
            settings.push_back ({ "rmb_mix", 0.0f }); // the rumble alone
            settings.insert (settings.end(), c.settings.begin(), c.settings.end());

            EngineRig reference (48000.0, settings);
            const auto expected = reference.run (in);
            ASSERT_EQ (reference.meter().onsetCount.load(), 8) << name;
            const float peak = peakOf (expected);
            ASSERT_GT (peak, 0.05f) << name;

            for (const auto& [chunking, nextChunk] : chunkings)
            {
                EngineRig rig (48000.0, settings);
                rig.nextChunk = nextChunk;
                const auto out = rig.run (in);
                double worst = 0.0;
                int at = -1;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < in.getNumSamples(); ++i)
                        if (const double d = std::abs ((double) out.getSample (ch, i) - expected.getSample (ch, i)); d > worst)
                        {
                            worst = d;
                            at = i;
                        }
                const double worstDb = worst > 0.0 ? 20.0 * std::log10 (worst / peak) : exact;
                const auto label = juce::String (c.what) + ", " + name + ", " + chunking;
                if (c.boundDb == exact)
                    EXPECT_EQ (worst, 0.0) << label << ": " << worstDb << " dB at sample " << at;
                else
                    EXPECT_LE (worstDb, c.boundDb) << label << ": at sample " << at;
            }
        }
    }
}
