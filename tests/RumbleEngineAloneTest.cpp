// The rumble engine on its own: no processor and no parameters, only settings of the test's own.
#include "modules/MeterState.h"
#include "modules/rumble/RumbleEngine.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kChunk = 512;

// The plug-in's defaults, written out: the engine has none of its own.
RumbleSettings defaultSettings()
{
    RumbleSettings s;
    s.thresholdDb = -28.0f;
    s.division = 2; // 1/4
    s.envStart = 0.0f;
    s.envAttack = 0.05f;
    s.envHold = 0.2f;
    s.envRelease = 0.5f;
    s.envCurve = 0.0f;
    s.env2Depth = 0.2f;
    s[SourceParam::size] = 0.8f;
    s[SourceParam::motion] = 1.0f;
    s[SourceParam::focus] = 80.0f;
    s[SourceParam::noiseColour] = 2.0f;
    s[SourceParam::gritCrunch] = 0.5f;
    s[SourceParam::gritCenter] = 300.0f;
    s[SourceParam::gritBed] = 0.5f;
    s[SourceParam::rubbleDensity] = 12.0f;
    s[SourceParam::rubbleSize] = 40.0f;
    s[SourceParam::rubbleClick] = 0.5f;
    s.highCutHz = 400.0f;
    s.highCutRes = 0.15f;
    s.lowCutHz = 20.0f;
    s.kickLevel = 1.0f;
    s.rumbleLevel = 0.50119f;
    s.autoGain = true;
    s.autoMeasure = 2;
    return s;
}

// Stands in for the parameter source and counts how many times the engine pulls settings from it.
struct CountingSource final : SettingsSource<RumbleSettings>
{
    void read (RumbleSettings& s) const override
    {
        s = settings;
        ++reads;
    }

    RumbleSettings settings = defaultSettings();
    // Mutable because `read` is const but still has to count.
    mutable int reads = 0;
};

// Runs `in` through a prepared engine in chunks of kChunk.
juce::AudioBuffer<float> run (RumbleEngine& engine, const juce::AudioBuffer<float>& in)
{
    // Denormals are flushed for the whole run, so tiny decaying tails in the engine's filters cost
    // no extra CPU time.
    const juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> out (in);
    for (int start = 0; start < out.getNumSamples(); start += kChunk)
    {
        const int n = juce::jmin (kChunk, out.getNumSamples() - start);
        // Each block covers both channels from `start` for `n` samples, and the last chunk may be
        // shorter than kChunk.
        juce::dsp::AudioBlock<float> block (out.getArrayOfWritePointers(), 2, (size_t) start, (size_t) n);
        // The transport is set before every chunk, stopped at 120 bpm, so at kRate one beat spans
        // 24000 samples.
        engine.setTransport (120.0, 0.0, false);
        engine.process (block, {});
    }
    return out;
}
} // namespace

TEST (RumbleEngineAlone, EverySourceGrowsARumbleFromEachKick)
{
    // The expected eight onsets sit on the beats, 24000 samples apart.
    const auto in = KickSynth::kickLoop (2, 120.0, kRate, 2);
    for (const bool noise : { false, true })
        for (int model = 0; model < 3; ++model)
        {
            SCOPED_TRACE ((noise ? "noise " : "reverb ") + std::to_string (model));
            auto settings = defaultSettings();
            settings.noiseFamily = noise;
            (noise ? settings.noiseModel : settings.reverbModel) = model;
            settings.kickLevel = 0.0f; // the rumble alone

            RumbleEngine engine;
            MeterState meter;
            // The meter sink is attached before prepare, so onsets from the first chunk are
            // counted.
            engine.setMeterSink (&meter);
            engine.setSettings (settings);
            engine.prepare ({ kRate, (juce::uint32) kChunk, 2 });
            const auto out = run (engine, in);

            EXPECT_EQ (meter.onsetCount.load(), 8);
            // For each beat, a window starting 600 samples after the kick and running 17400
            // samples must carry rumble above 0.005 RMS.
            for (int beat = 0; beat < 8; ++beat)
                EXPECT_GT (out.getRMSLevel (0, beat * 24000 + 600, 17400), 0.005f) << "beat " << beat;
        }
}

TEST (RumbleEngineAlone, TakesItsSettingsFromItsSourceEveryChunk)
{
    CountingSource source;
    source.settings.rumbleLevel = 0.0f; // the output is the trimmed kick at its level
    source.settings.kickTrimDb = 6.0f;
    source.settings.kickLevel = 0.5f;

    RumbleEngine engine;
    engine.setSettingsSource (&source);
    engine.prepare ({ kRate, (juce::uint32) kChunk, 2 });
    // Prepare pulls the settings once, before any audio arrives.
    EXPECT_EQ (source.reads, 1);

    const auto in = KickSynth::kickLoop (1, 120.0, kRate, 2);
    const auto out = run (engine, in);
    // Each chunk adds one read, rounded up for a partial last chunk: a 1000-sample input gives
    // (1000 + 511) / 512 = 2 chunks, so 3 reads in all.
    EXPECT_EQ (source.reads, 1 + (in.getNumSamples() + kChunk - 1) / kChunk);

    // A 6 dB trim is 10^(6/20) ≈ 1.995, and at kick level 0.5 that gives about 0.998 overall.
    const float gain = std::pow (10.0f, 6.0f / 20.0f) * 0.5f;
    for (int i = 0; i < in.getNumSamples(); i += 7)
        ASSERT_NEAR (out.getSample (1, i), in.getSample (1, i) * gain, 1e-6f) << i;
}
