#include "modules/MeterState.h"
#include "modules/rumble/AutoGain.h"
#include "modules/rumble/KWeight.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;

// One hit interval as the engine sees it: a 100 Hz kick and rumble at the given peaks for a
// quarter second, then a quarter second of silence (the envelope has ended before the next hit).
void window (AutoGain& gain, float kickPeak, float rumblePeak)
{
    for (int i = 0; i < 24000; ++i)
    {
        const float s = i < 12000 ? (float) std::sin (2.0 * juce::MathConstants<double>::pi * 100.0 * i / rate) : 0.0f;
        gain.measureKick (kickPeak * s, kickPeak * s);
        gain.measureRumble (rumblePeak * s, rumblePeak * s);
        gain.addDetector (kickPeak * s);
    }
}

// Prepared with the auto gain off, then switched on: the first onset measures afresh.
void switchOn (AutoGain& gain)
{
    gain.prepare (rate, 0.0f, false, 0.0f);
    gain.beginChunk (0.0f, true, 0.0f, nullptr);
}
} // namespace

TEST (AutoGain, FirstOnsetSetsThenEasesHalfWayAndSettles)
{
    for (const int measure : { AutoGain::beatEnergy, AutoGain::peakLoudness, AutoGain::kLoudness })
    {
        AutoGain gain;
        switchOn (gain);
        window (gain, 0.8f, 0.8f / 3.98107f); // kick 12 dB above the rumble
        gain.onOnset (measure, true);
        EXPECT_NEAR (gain.getGainDb(), 12.0f, 0.05f) << measure;

        // The rumble drops to 21 dB below: each onset moves half-way until within 0.5 dB.
        std::vector<float> steps;
        for (int hit = 0; hit < 8; ++hit)
        {
            window (gain, 0.8f, 0.8f / 11.2202f);
            gain.onOnset (measure, true);
            steps.push_back (gain.getGainDb());
        }
        const float expected[] { 16.5f, 18.75f, 19.875f, 20.4375f, 20.71875f };
        for (size_t k = 0; k < std::size (expected); ++k)
            EXPECT_NEAR (steps[k], expected[k], 0.05f) << "measure " << measure << ", hit " << k;
        EXPECT_EQ (steps[7], steps[4]) << measure; // within 0.5 dB it stays
    }
}

TEST (AutoGain, LimitsAndSilences)
{
    AutoGain gain;
    switchOn (gain);
    window (gain, 0.9f, 0.9f / 31.62f); // 30 dB
    gain.onOnset (AutoGain::kLoudness, true);
    EXPECT_FLOAT_EQ (gain.getGainDb(), 24.0f);

    const float before = gain.getGainDb();
    window (gain, 0.0005f, 0.1f); // kick (and detector) below -60 dB
    gain.onOnset (AutoGain::kLoudness, true);
    EXPECT_EQ (gain.getGainDb(), before);
    window (gain, 0.5f, 0.00005f); // rumble below -80 dB
    gain.onOnset (AutoGain::kLoudness, true);
    EXPECT_EQ (gain.getGainDb(), before);

    // Off, the held value applies and measuring only suggests.
    gain.beginChunk (0.0f, false, -3.0f, nullptr);
    window (gain, 0.5f, 0.5f);
    gain.onOnset (AutoGain::kLoudness, false);
    EXPECT_EQ (gain.getGainDb(), before);
    EXPECT_NEAR (gain.getLastDifferenceDb(), 0.0f, 0.05f);
}

TEST (AutoGain, PeakLoudnessReadsFiftyMillisecondMeanSquare)
{
    AutoGain gain;
    switchOn (gain);
    // A steady level with mean square 0.01 (-20 dB) for the kick, 0.001 for the rumble.
    for (int i = 0; i < 48000; ++i)
    {
        gain.measureKick (0.1f, 0.1f);
        gain.measureRumble (std::sqrt (0.001f), std::sqrt (0.001f));
    }
    gain.onOnset (AutoGain::peakLoudness, true);
    EXPECT_NEAR (gain.getLastDifferenceDb(), 10.0f, 0.01f);
}

TEST (AutoGain, SourceChangeMeasuresAfresh)
{
    AutoGain gain;
    switchOn (gain);
    window (gain, 0.8f, 0.2f);
    gain.onOnset (AutoGain::kLoudness, true);
    const float settled = gain.getGainDb();

    gain.measureAfresh();
    window (gain, 0.8f, 0.8f);
    gain.onOnset (AutoGain::kLoudness, true);
    EXPECT_NEAR (gain.getGainDb(), 0.0f, 0.05f); // jumps, instead of going half-way from `settled`
    EXPECT_GT (settled, 10.0f);
}

TEST (AutoGain, KickTrimMovesTheHeldPeakAtOnce)
{
    AutoGain gain;
    gain.prepare (rate, 0.0f, true, 0.0f);
    MeterState meter;

    std::vector<float> left (512, 0.5f), right (512, 0.5f), kickL (512), kickR (512);
    const float* main[] { left.data(), right.data() };
    float* kick[] { kickL.data(), kickR.data() };
    gain.beginChunk (0.0f, true, 0.0f, &meter);
    gain.copyKick (main, kick, 2, 512);
    gain.publishKickMeters (&meter, 512);
    EXPECT_FLOAT_EQ (meter.kickInPeak.load(), 0.5f);

    gain.beginChunk (6.0f, true, 0.0f, &meter);
    std::fill (left.begin(), left.end(), 0.0f);
    gain.copyKick (main, kick, 2, 512);
    gain.publishKickMeters (&meter, 512);
    EXPECT_NEAR (meter.kickInPeak.load(), 0.5f * 1.99526f, 1e-4f);
}

// The weighting is the framework's shelf and high-pass in series, sample for sample: compare
// against those filters over noise with loud bursts, at the rates a host may run.
TEST (KWeight, SameSamplesAsTheFrameworkFilters)
{
    for (const double sampleRate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        using Coefficients = juce::dsp::IIR::Coefficients<float>;
        juce::dsp::IIR::Filter<float> shelf (Coefficients::makeHighShelf (sampleRate, 1681.97, 0.7072, 1.5849f));
        const double k = std::tan (119.804634 / sampleRate);
        const double n = 1.0 / ((1.0 + k) * (1.0 + k));
        juce::dsp::IIR::Filter<float> highPass (new Coefficients ((float) n, (float) (-2.0 * n), (float) n, 1.0f,
                                                                  (float) (2.0 * n * (k * k - 1.0)),
                                                                  (float) (n * (1.0 - 2.0 * k + k * k))));
        KWeight weight;
        weight.prepare (sampleRate);

        juce::Random random (7);
        int differing = 0;
        for (int i = 0; i < 20000; ++i)
        {
            const float x = (random.nextFloat() * 2.0f - 1.0f) * ((i / 1000) % 2 == 0 ? 1.0f : 0.01f);
            const float expected = highPass.processSample (shelf.processSample (x));
            differing += weight.process (x) != expected ? 1 : 0;
        }
        EXPECT_EQ (differing, 0) << sampleRate;

        weight.reset();
        shelf.reset();
        highPass.reset();
        EXPECT_EQ (weight.process (0.5f), highPass.processSample (shelf.processSample (0.5f))) << "after reset";
    }
}
