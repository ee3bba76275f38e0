#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
constexpr double rate = 48000.0;

// Runs a steady sine through the processor for half a second and returns the last block's
// meters (clip peak and overshoot, in dB).
std::pair<float, float> metersFor (float outDb, float ceilDb, bool clipOn)
{
    ProcessorHarness h;
    h.kickOnly();
    h.set ("kick_out", outDb);
    h.set ("kick_clip_ceil", ceilDb);
    h.set ("kick_clip_on", clipOn ? 1.0f : 0.0f);
    h.prepare();
    for (int b = 0; b < 48; ++b)
    {
        auto block = h.makeBuffer (512);
        fillSine (block, 2, 200.0, 0.25f, rate, (juce::int64) b * 512);
        h.process (block);
    }
    const auto& m = h.processor.getMeterState();
    return { m.clipPeakDb.load(), m.clipOverDb.load() };
}
} // namespace

TEST (KickStrip, MetersFollowOutputGainAndCeiling)
{
    const auto [peak0, over0] = metersFor (0.0f, -6.0f, true);
    const auto [peak12, over12] = metersFor (12.0f, -6.0f, true);
    EXPECT_NEAR (peak0, 20.0f * std::log10 (0.25f), 0.05f);
    EXPECT_NEAR (peak12 - peak0, 12.0f, 0.05f);
    EXPECT_NEAR (over12, peak12 + 6.0f, 1e-4f);
    EXPECT_NEAR (over0, peak0 + 6.0f, 1e-4f);

    const auto [peakOff, overOff] = metersFor (0.0f, -6.0f, false);
    EXPECT_NEAR (peakOff, peak0, 1e-4f);
    EXPECT_EQ (overOff, -120.0f);
}

TEST (KickStrip, MetersBeforeFirstBlockAndOnSilence)
{
    ProcessorHarness h;
    EXPECT_EQ (h.processor.getMeterState().clipPeakDb.load(), -100.0f);
    EXPECT_EQ (h.processor.getMeterState().clipOverDb.load(), -120.0f);
    h.prepare();
    auto block = h.makeBuffer (512);
    h.process (block);
    EXPECT_EQ (h.processor.getMeterState().clipPeakDb.load(), -120.0f);
}

// With the clipper off the strip is gain, DC blocker and a pure delay of the latency.
TEST (KickStrip, ClipperOffIsGainedDcBlockedInputDelayed)
{
    ProcessorHarness h;
    h.kickOnly();
    h.set ("kick_clip_on", 0.0f);
    h.set ("kick_out", -6.0f);
    h.prepare();
    const int latency = h.processor.getLatencySamples();
    ASSERT_EQ (latency, 62);

    const int total = 94 * 512; // whole blocks, about a second
    juce::AudioBuffer<float> in (2, total), out (2, total);
    for (int i = 0; i < total; ++i)
    {
        const float x = 0.6f * (float) std::sin (0.02 * i) + 0.3f; // an offset for the DC blocker to remove
        in.setSample (0, i, x);
        in.setSample (1, i, -x);
    }
    for (int start = 0; start < total; start += 512)
    {
        auto block = h.makeBuffer (512);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, in, ch, start, 512);
        h.process (block);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, start, block, ch, 0, 512);
    }

    // Reference: first-order DC blocker with its pole at 8 Hz, after the output gain.
    const float g = std::pow (10.0f, -6.0f / 20.0f);
    const float pole = std::exp (-2.0f * juce::MathConstants<float>::pi * 8.0f / (float) rate);
    float lastIn = 0.0f, lastOut = 0.0f;
    for (int i = 0; i + latency < total; ++i)
    {
        const float x = g * in.getSample (0, i);
        const float y = x - lastIn + pole * lastOut;
        lastIn = x;
        lastOut = y;
        if (i > 24000) // once the one-pole fade away from the clipped path has died out
        {
            ASSERT_NEAR (out.getSample (0, i + latency), y, 1e-5f) << i;
        }
    }
    // The offset is gone after a second: the tail averages to zero.
    EXPECT_NEAR (out.getMagnitude (0, total - 4800, 4800), 0.6f * g, 0.02f);
}

// Through the oversampled path, a sine below the knee keeps its level up to 0.4 of the sample
// rate: the stage-1 low-pass is flat within 0.001 dB there and runs twice; the half-band stages
// add a few ten-thousandths of a dB of their own at 4x and 8x. The level is read as
// the sine's DFT bin over a whole number of periods, against the DC blocker's own response.
TEST (KickStrip, OversampledPassbandIsFlat)
{
    constexpr int window = 9600; // whole periods of every test frequency at 48 kHz
    const double pole = std::exp (-2.0 * juce::MathConstants<double>::pi * 8.0 / rate);

    for (const float os : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        for (const double hz : { 100.0, 1000.0, 10000.0, 19200.0 })
        {
            ProcessorHarness h;
            h.kickOnly();
            h.set ("kick_clip_os", os);
            h.prepare();
            std::vector<float> out;
            for (int b = 0; b < 45; ++b)
            {
                auto block = h.makeBuffer (512);
                fillSine (block, 2, hz, 0.5f, rate, (juce::int64) b * 512);
                h.process (block);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
            }

            double re = 0.0, im = 0.0;
            const double w = juce::MathConstants<double>::twoPi * hz / rate;
            for (int i = 0; i < window; ++i)
            {
                const int n = 12000 + i;
                re += out[(size_t) n] * std::cos (w * n);
                im += out[(size_t) n] * std::sin (w * n);
            }
            const double amplitude = 2.0 * std::sqrt (re * re + im * im) / window;
            const std::complex<double> z = std::polar (1.0, -w);
            const double dcBlocker = std::abs ((1.0 - z) / (1.0 - pole * z));
            const double errorDb = 20.0 * std::log10 (amplitude / (0.5 * dcBlocker));
            EXPECT_NEAR (errorDb, 0.0, os > 0.0f ? 0.003 : 1e-5) << "factor index " << os << ", " << hz << " Hz";
        }
    }
}

// After any prepare (a host re-activating the plug-in, or a first prepare of an instance whose
// state was set before it) the clipper starts at the user's ceiling and on/off state; the 20 ms
// glide is only for changes while running. A full-scale 100 Hz tone at a -12 dB ceiling: with
// the clipper on, every 5 ms window of the first 160 ms peaks where the settled output does;
// with it off, the output is the DC-blocked tone, delayed, from the first sample on.
TEST (KickStrip, CeilingAndClipperStartAtTheirValuesAfterEveryPrepare)
{
    constexpr float ceilingDb = -12.0f;
    constexpr int block = 240; // 5 ms
    constexpr int blocks = 100;
    const auto render = [] (ProcessorHarness& h) {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            auto buffer = h.makeBuffer (block);
            fillSine (buffer, 2, 100.0, 1.0f, rate, (juce::int64) b * block);
            h.process (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return out;
    };
    const auto peakOf = [] (const std::vector<float>& x, int window) {
        float peak = 0.0f;
        for (int i = window * block; i < (window + 1) * block; ++i)
            peak = juce::jmax (peak, std::abs (x[(size_t) i]));
        return peak;
    };

    for (const bool clipOn : { true, false })
    {
        for (const bool reactivated : { false, true })
        {
            ProcessorHarness h (rate, block);
            h.kickOnly();
            h.set ("kick_clip_ceil", ceilingDb);
            h.set ("kick_clip_on", clipOn ? 1.0f : 0.0f);
            h.prepare();
            if (reactivated)
            {
                render (h);
                h.prepare();
            }
            const int latency = h.processor.getLatencySamples();
            const auto out = render (h);
            const auto what = juce::String (clipOn ? "clipper on" : "clipper off") + (reactivated ? ", second prepare" : ", first prepare");

            if (clipOn)
            {
                const float settled = peakOf (out, blocks - 1);
                EXPECT_NEAR (settled, std::pow (10.0f, ceilingDb / 20.0f), 0.01f);
                int worst = 0;
                for (int w = 0; w < 32; ++w)
                    if (std::abs (peakOf (out, w) - settled) > std::abs (peakOf (out, worst) - settled))
                        worst = w;
                EXPECT_NEAR (peakOf (out, worst), settled, 0.02f * settled) << what << ": window at " << 5 * worst << " ms";
            }
            else
            {
                // After the latency (the dry line before it still holds what came before).
                const float pole = std::exp (-2.0f * juce::MathConstants<float>::pi * 8.0f / (float) rate);
                float lastIn = 0.0f, lastOut = 0.0f, worst = 0.0f;
                int worstAt = 0;
                for (int i = 0; i + latency < 32 * block; ++i)
                {
                    const float x = (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / rate);
                    const float y = x - lastIn + pole * lastOut;
                    lastIn = x;
                    lastOut = y;
                    if (const float e = std::abs (out[(size_t) (i + latency)] - y); e > worst)
                    {
                        worst = e;
                        worstAt = i + latency;
                    }
                }
                EXPECT_LT (worst, 1.0e-4f) << what << ": at " << worstAt << " samples";
            }
        }
    }
}

// The strip works on whole blocks: how the host cuts its audio must not matter. A tone driven
// well into the ceiling at 8x, once in 512-sample blocks and once in blocks of random length.
// Tolerance: the clipper screens each 32-sample pass against its knee before bending, and a
// sample right at the knee may come out one rounding step different depending on its pass.
TEST (KickStrip, OutputDoesNotDependOnBlockSplits)
{
    constexpr int total = 48000;
    const auto render = [] (bool randomSplits) {
        ProcessorHarness h;
        h.kickOnly();
        h.set ("kick_out", 6.0f);
        h.set ("kick_clip_ceil", -3.0f);
        h.prepare();
        juce::Random random (7);
        std::vector<float> out;
        for (int start = 0; start < total;)
        {
            const int n = juce::jmin (total - start, randomSplits ? 1 + random.nextInt (512) : 512);
            auto block = h.makeBuffer (n);
            fillSine (block, 2, 150.0, 0.8f, rate, start);
            h.process (block);
            out.insert (out.end(), block.getReadPointer (1), block.getReadPointer (1) + n);
            start += n;
        }
        return out;
    };

    const auto whole = render (false);
    const auto split = render (true);
    ASSERT_EQ (whole.size(), split.size());
    float worst = 0.0f;
    for (size_t i = 0; i < whole.size(); ++i)
        worst = juce::jmax (worst, std::abs (whole[i] - split[i]));
    EXPECT_LE (worst, 1.0e-6f);
}

// A change of output level or ceiling while running glides instead of stepping: a 1 kHz tone,
// measured as the peak of every 1 ms window, falls steadily from the old level to the new one
// and settles there. Output level: a 20 ms linear ramp in dB. Ceiling: the clipper's own 20 ms
// one-pole, so it is 99 % of the way after 100 ms.
TEST (KickStrip, LevelAndCeilingChangesGlide)
{
    struct Case
    {
        const char* id;
        float to;
        float settledLevel;
    };
    const Case cases[] {
        { "kick_out", -12.0f, 0.5f * std::pow (10.0f, -12.0f / 20.0f) },
        { "kick_clip_ceil", -12.0f, std::pow (10.0f, -12.0f / 20.0f) },
    };
    constexpr int window = 48;               // 1 ms, one period
    constexpr int before = 100, after = 200; // windows

    for (const auto& c : cases)
    {
        ProcessorHarness h (rate, window);
        h.kickOnly();
        h.prepare();
        const int latency = h.processor.getLatencySamples();
        std::vector<float> peaks;
        for (int w = 0; w < before + after; ++w)
        {
            if (w == before)
                h.set (c.id, c.to);
            auto block = h.makeBuffer (window);
            fillSine (block, 2, 1000.0, 0.5f, rate, (juce::int64) w * window);
            h.process (block);
            peaks.push_back (block.getMagnitude (0, 0, window));
        }

        // Windows from here on hold only audio processed after the change.
        const int first = before + (latency + window - 1) / window;
        const float startLevel = peaks[(size_t) before - 1];
        EXPECT_NEAR (startLevel, 0.5f, 0.01f) << c.id;
        EXPECT_GT (peaks[(size_t) first], 0.8f * startLevel) << c.id << ": stepped instead of gliding";
        float largestStepDb = 0.0f;
        for (int w = first; w < before + after; ++w)
        {
            const float stepDb = 20.0f * std::log10 (peaks[(size_t) w - 1] / peaks[(size_t) w]);
            largestStepDb = juce::jmax (largestStepDb, stepDb);
            EXPECT_LE (peaks[(size_t) w], peaks[(size_t) w - 1] * 1.001f) << c.id << " window " << w;
        }
        EXPECT_LT (largestStepDb, 1.5f) << c.id;
        EXPECT_NEAR (peaks.back(), c.settledLevel, 0.01f * c.settledLevel) << c.id;
    }
}
