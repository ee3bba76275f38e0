// The reverb building blocks: fractional delay, allpass step, focus band
// filter and the eight-line diffuser. Each test measures a property rather than restating code.
#include "modules/DspMath.h"
#include "modules/rumble/Diffuser8.h"
#include "modules/rumble/FocusBand.h"
#include "modules/rumble/FracDelay.h"
#include "modules/rumble/FracDelayBank.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Steady-state peak of the filter's answer to a unit sine at hz (the second of two seconds).
double sineGain (verb::FocusBand& band, double hz, double sampleRate)
{
    // Clears the filter state so the previous frequency's tail does not leak into this
    // measurement.
    band.reset();
    // Two seconds of samples, for example 96000 at 48 kHz; only the second half counts toward the
    // peak, so the start-up transient is left out.
    const int n = (int) (2.0 * sampleRate);
    double peak = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const float y = band.process ((float) std::sin (dspmath::twoPi<double> * hz * i / sampleRate));
        if (i >= n / 2)
            peak = std::max (peak, (double) std::fabs (y));
    }
    return peak;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Fractional delay and allpass step

TEST (VerbFracDelay, ReadLimitsAndInterpolation)
{
    // With length 16, reads are clamped to delays from 1 to 14, and the twenty writes wrap the
    // buffer, so this also reads across the wrap.
    verb::FracDelay line;
    line.setLength (16);
    for (int i = 1; i <= 20; ++i)
        line.write ((float) i); // the latest write is 20, the one before 19, ...

    EXPECT_EQ (line.read (1.0f), 20.0f); // d = 1: the sample written one step before
    EXPECT_EQ (line.read (0.5f), 20.0f); // limited to 1
    EXPECT_EQ (line.read (-3.0f), 20.0f);
    EXPECT_EQ (line.read (3.0f), 18.0f);
    // Halfway between the samples at delay 2 (19) and delay 3 (18): 19 + (18 - 19) * 0.5 = 18.5.
    EXPECT_FLOAT_EQ (line.read (2.5f), 18.5f);
    EXPECT_FLOAT_EQ (line.read (3.25f), 17.75f);
    // Delay 14 reaches back to 20 - 13 = 7, the oldest sample a read may use.
    EXPECT_EQ (line.read (14.0f), 7.0f); // length - 2, the upper limit
    EXPECT_EQ (line.read (15.5f), 7.0f); // limited to length - 2
    EXPECT_EQ (line.read (1000.0f), 7.0f);
}

TEST (VerbFracDelay, MatchesTheHistoryAcrossWraps)
{
    // Every read, at any fractional delay and write position, interpolates between the two
    // samples written floor(d) and floor(d) + 1 steps before.
    verb::FracDelay line;
    // Length 37 allows delays up to 35, which the draws below reach exactly: 1 + 34.
    line.setLength (37);
    std::vector<float> history;
    juce::Random random (3);
    for (int n = 0; n < 500; ++n)
    {
        const float x = random.nextFloat() - 0.5f;
        line.write (x);
        history.push_back (x);
        for (int k = 0; k < 8; ++k)
        {
            const float d = 1.0f + random.nextFloat() * 34.0f; // within [1, length - 2]
            const int i = (int) d;
            // Skips delays that reach past the samples written so far, which happens only in the
            // first steps.
            if ((size_t) i + 1 > history.size())
                continue;
            const float newer = history[history.size() - (size_t) i];
            const float older = (size_t) i + 1 <= history.size() ? history[history.size() - (size_t) i - 1] : 0.0f;
            // The expected value is linear interpolation in exactly this float order, and the
            // comparison is bit-exact rather than within a tolerance.
            ASSERT_EQ (line.read (d), newer + (older - newer) * (d - (float) i)) << n << " at " << d;
        }
    }
}

TEST (VerbFracDelay, BankReadsAsSeparateLines)
{
    constexpr int n = 8;
    // The bank of eight lines is fed and read alongside eight single lines with the same samples
    // and delays.
    verb::FracDelayBank<n> bank;
    verb::FracDelay lines[n];
    bank.setLength (29);
    for (auto& l : lines)
        l.setLength (29);
    juce::Random random (11);
    for (int step = 0; step < 300; ++step)
    {
        float x[n], d[n], got[n];
        for (int k = 0; k < n; ++k)
        {
            x[k] = random.nextFloat() - 0.5f;
            // Delays from -3 to 33 go below 1 and above 27, the upper limit for length 29, so the
            // clamping must match as well as the interpolation.
            d[k] = -3.0f + random.nextFloat() * 36.0f; // also beyond both limits
            lines[k].write (x[k]);
        }
        bank.write (x);
        bank.read (d, got);
        for (int k = 0; k < n; ++k)
            ASSERT_EQ (got[k], lines[k].read (d[k])) << step << " line " << k << " at " << d[k];
    }
}

TEST (VerbFracDelay, ClearSilencesTheLine)
{
    verb::FracDelay line;
    line.setLength (8);
    for (int i = 0; i < 5; ++i)
        line.write (1.0f);
    line.clear();
    // Reads cover every delay from 1 to 6, the full readable range for length 8.
    for (float d = 1.0f; d <= 6.0f; d += 0.5f)
        EXPECT_EQ (line.read (d), 0.0f);
}

// With g = 0.25 each trip around the loop scales the echo by a quarter, so 4000 samples leave only
// a negligible tail uncounted.
TEST (VerbAllpass, PassesAllEnergy)
{
    // An allpass keeps the energy of an impulse; the echoes fall off by g per trip.
    for (const float delay : { 7.0f, 23.5f })
    {
        verb::FracDelay line;
        line.setLength (40);
        double energy = 0.0;
        for (int i = 0; i < 4000; ++i)
        {
            const float y = verb::allpassStep (line, delay, 0.25f, i == 0 ? 1.0f : 0.0f);
            energy += (double) y * y;
        }
        // An integer delay reads stored samples unchanged and keeps the energy exactly.
        // Interpolating at 23.5 averages neighbours, which damps high frequencies, so energy falls
        // below 1.
        if (delay == 7.0f)
        {
            EXPECT_NEAR (energy, 1.0, 1.0e-6);
        }
        else
        {
            EXPECT_LT (energy, 1.0); // a fractional delay's interpolation loses a little
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Focus band filter

TEST (VerbFocusBand, PassesTheFocusAtPoint99)
{
    // 32 setups (four rates, four focus frequencies, two ratios), each of which must pass a sine
    // at the focus with gain 0.99 within 0.005.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const float focus : { 20.0f, 80.0f, 200.0f, 1000.0f })
            for (const float ratio : { 3.0f, 4.0f })
            {
                verb::FocusBand band;
                band.setup (focus, ratio, rate);
                EXPECT_NEAR (sineGain (band, focus, rate), 0.99, 0.005) << rate << " Hz, focus " << focus << ", k " << ratio;
            }
}

TEST (VerbFocusBand, AttenuatesAwayFromTheFocus)
{
    verb::FocusBand band;
    band.setup (80.0f, 3.0f, 48000.0);
    // 8 Hz is a tenth of the 80 Hz focus and 2000 Hz is 25 times it; both must come out below 0.2.
    EXPECT_LT (sineGain (band, 8.0, 48000.0), 0.2);
    EXPECT_LT (sineGain (band, 2000.0, 48000.0), 0.2);
}

TEST (VerbFocusBand, FocusLimits)
{
    const auto at20 = verb::FocusBand::Coefficients::make (20.0f, 3.0f, 48000.0);
    const auto at10 = verb::FocusBand::Coefficients::make (10.0f, 3.0f, 48000.0);
    // A 10 Hz focus gives the same coefficients as 20 Hz, so the focus is held at 20 Hz from
    // below.
    EXPECT_EQ (at10.highPass, at20.highPass);
    EXPECT_EQ (at10.lowPass, at20.lowPass);
    EXPECT_EQ (at10.gain, at20.gain);

    const auto at1000 = verb::FocusBand::Coefficients::make (1000.0f, 3.0f, 48000.0);
    const auto at5000 = verb::FocusBand::Coefficients::make (5000.0f, 3.0f, 48000.0);
    // Only the low-pass is compared here: above a 1000 Hz focus the low-pass corner stops moving.
    EXPECT_EQ (at5000.lowPass, at1000.lowPass);

    // At 44.1 kHz a focus of 1000 Hz with k = 4 puts the low-pass corner at 4000 Hz.
    const auto c = verb::FocusBand::Coefficients::make (1000.0f, 4.0f, 44100.0);
    // One-pole coefficient 1 - exp(-2 pi fc / fs); the low-pass corner is focus times k (1000 x 4
    // = 4000 Hz) and the high-pass corner is focus over k (250 Hz).
    EXPECT_FLOAT_EQ (c.lowPass, (float) (1.0 - std::exp (-dspmath::twoPi<double> * 4000.0 / 44100.0)));
    EXPECT_FLOAT_EQ (c.highPass, (float) (1.0 - std::exp (-dspmath::twoPi<double> * 250.0 / 44100.0)));

    // The low-pass corner stops at 0.45 of the sample rate.
    const auto low = verb::FocusBand::Coefficients::make (1000.0f, 4.0f, 8000.0);
    // At 8000 Hz the 4000 Hz corner would pass 0.45 x 8000 = 3600 Hz, so the corner is capped
    // there.
    EXPECT_FLOAT_EQ (low.lowPass, (float) (1.0 - std::exp (-dspmath::twoPi<double> * 3600.0 / 8000.0)));
}

TEST (VerbFocusBand, BankMatchesSingleFilters)
{
    constexpr int n = 4;
    verb::FocusBandBank<n> bank;
    verb::FocusBand singles[n];
    bank.setup (120.0f, 3.0f, 48000.0);
    for (auto& s : singles)
        s.setup (120.0f, 3.0f, 48000.0);
    for (int i = 0; i < 2000; ++i)
    {
        float x[n];
        for (int k = 0; k < n; ++k)
            x[k] = (float) std::sin (0.01 * (k + 1) * i);
        float expected[n];
        for (int k = 0; k < n; ++k)
            expected[k] = singles[k].process (x[k]);
        // The bank filters x in place, and its results are compared bit-exactly with the singles.
        bank.process (x);
        for (int k = 0; k < n; ++k)
            ASSERT_EQ (x[k], expected[k]);
    }
}

// ---------------------------------------------------------------------------------------------
// Diffuser

TEST (VerbDiffuser, TwoDiffusersAreIdentical)
{
    verb::Diffuser8 a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    // Preparing b a second time must give the same delays and polarities as a single prepare,
    // which shows the random draws start again from the same seed.
    b.prepare (48000.0); // the generator restarts in every prepare
    for (int s = 0; s < verb::Diffuser8::kStages; ++s)
        for (int j = 0; j < verb::Diffuser8::kLines; ++j)
        {
            EXPECT_EQ (a.getDelay (s, j), b.getDelay (s, j));
            EXPECT_EQ (a.getPolarity (s, j), b.getPolarity (s, j));
        }

    float outA[8], earlyA[8], outB[8], earlyB[8];
    for (int i = 0; i < 10000; ++i)
    {
        // An impulse every 777 samples keeps both diffusers busy across the whole run.
        const float x = i % 777 == 0 ? 1.0f : 0.0f;
        a.process (x, outA, earlyA);
        b.process (x, outB, earlyB);
        for (int j = 0; j < 8; ++j)
        {
            ASSERT_EQ (outA[j], outB[j]);
            ASSERT_EQ (earlyA[j], earlyB[j]);
        }
    }
}

TEST (VerbDiffuser, DelaysSpreadWithinTheirStage)
{
    const double stageMs[4] = { 12.0, 24.0, 48.0, 96.0 };
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        verb::Diffuser8 d;
        d.prepare (rate);
        bool anyNegative = false, anyPositive = false;
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 8; ++j)
            {
                // stageMs / 8 x (j + 0.15 .. j + 0.85), rounded
                const double lo = stageMs[s] * 0.125 * (j + 0.15) * 0.001 * rate;
                const double hi = stageMs[s] * 0.125 * (j + 0.85) * 0.001 * rate;
                EXPECT_GE (d.getDelay (s, j), std::max (1.0, std::floor (lo))) << s << "/" << j;
                EXPECT_LE (d.getDelay (s, j), std::ceil (hi)) << s << "/" << j;
                // The line keeps two samples beyond its delay, with at least 2 for the delay
                // itself, so the longest read never meets the write position.
                EXPECT_EQ (d.getLineLength (s, j), std::max (d.getDelay (s, j), 2) + 2);
                anyNegative |= d.getPolarity (s, j) < 0.0f;
                anyPositive |= d.getPolarity (s, j) > 0.0f;
            }
        // Each rate must draw both polarities somewhere among the 32 lines.
        EXPECT_TRUE (anyNegative && anyPositive);
    }
}

TEST (VerbDiffuser, IsLossless)
{
    // Delays, polarities, permutations and the orthonormal Hadamard mix all keep energy: an
    // impulse leaves both the early and the final output with its full energy.
    verb::Diffuser8 d;
    // 24000 samples are half a second at 48 kHz, more than the roughly 180 ms sum of the longest
    // delays of the four stages, so all of the impulse's energy has left by the end.
    d.prepare (48000.0);
    double outEnergy = 0.0, earlyEnergy = 0.0;
    float out[8], early[8];
    for (int i = 0; i < 24000; ++i)
    {
        d.process (i == 0 ? 1.0f : 0.0f, out, early);
        for (int j = 0; j < 8; ++j)
        {
            outEnergy += (double) out[j] * out[j];
            earlyEnergy += (double) early[j] * early[j];
        }
    }
    EXPECT_NEAR (outEnergy, 1.0, 1.0e-5);
    // The early output, taken after the second stage, is itself an orthonormal map of the input
    // and must also carry energy 1.
    EXPECT_NEAR (earlyEnergy, 1.0, 1.0e-5);

    // Reset clears every line.
    d.reset();
    for (int i = 0; i < 24000; ++i)
    {
        d.process (0.0f, out, early);
        for (int j = 0; j < 8; ++j)
            ASSERT_EQ (out[j], 0.0f);
    }
}

namespace
{
// The diffuser written out plainly: 32 separate lines, each of length max(delay, 2) + 2 with
// its own write index, and the Hadamard product as a plain matrix product.
struct ReferenceDiffuser
{
    struct Line
    {
        std::vector<float> buf;
        int w = 0, delay = 1;
        float polarity = 1.0f;
    };
    Line lines[4][8];

    explicit ReferenceDiffuser (double rate)
    {
        const double stageMs[4] = { 12, 24, 48, 96 };
        unsigned a = 0x9E3779B9u;
        // Unsigned arithmetic wraps modulo 2^32. The top 24 bits, divided by 2^24, give a value in
        // [0, 1).
        const auto unit = [&a] {
            a = a * 1664525u + 1013904223u;
            return (a >> 8) * (1.0 / 16777216.0);
        };
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 8; ++j)
            {
                // Draw order matters: one draw for the delay and then one for the polarity, line
                // by line within each stage. The delays and polarities match Diffuser8 only if
                // prepare draws in the same order.
                const double r = unit();
                // Delay in samples = stageMs / 8 x (j + 0.15 + 0.7 r) ms, rounded, which is the
                // range the spread test checks.
                const int d = (int) std::lround (stageMs[s] * 0.125 * (j + 0.15 + 0.7 * r) * 0.001 * rate);
                lines[s][j].delay = std::max (d, 1);
                lines[s][j].buf.assign ((size_t) (std::max (d, 2) + 2), 0.0f);
                lines[s][j].polarity = unit() < 0.5 ? -1.0f : 1.0f;
            }
    }

    void process (float x, float (&out)[8], float (&early)[8])
    {
        static const int perm[4][8] = { { 1, 2, 3, 4, 5, 6, 7, 0 }, { 5, 4, 3, 2, 1, 0, 7, 6 }, { 3, 4, 5, 6, 7, 0, 1, 2 }, { 3, 2, 1, 0, 7, 6, 5, 4 } };
        float v[8];
        // The input goes to all eight lines scaled by 1/sqrt(8), so the eight copies carry the
        // impulse's energy of 1 between them.
        for (auto& e : v)
            e = x * 0.35355338f;
        for (int s = 0; s < 4; ++s)
        {
            float u[8];
            for (int j = 0; j < 8; ++j)
            {
                Line& l = lines[s][j];
                const int n = (int) l.buf.size();
                // The read comes before the write, so delay d returns the sample written d steps
                // earlier. For example n = 12, w = 3, delay 10 reads index (3 - 10 + 12) % 12 = 5.
                const float d = l.buf[(size_t) ((l.w - std::clamp (l.delay, 1, n - 1) + n) % n)];
                l.buf[(size_t) l.w] = v[j];
                l.w = (l.w + 1) % n;
                // The delayed sample of line j, with its polarity applied, lands in slot
                // perm[s][j] before the mix.
                u[perm[s][j]] = l.polarity * d;
            }
            for (int r = 0; r < 8; ++r)
            {
                double sum = 0.0;
                for (int c = 0; c < 8; ++c)
                    sum += ((__builtin_popcount ((unsigned) (r & c)) & 1) ? -1.0 : 1.0) * u[c];
                v[r] = (float) sum * 0.35355338f;
            }
            // The early output is the state after stages 0 and 1.
            if (s == 1)
                std::copy_n (v, 8, early);
        }
        std::copy_n (v, 8, out);
    }
};
} // namespace

TEST (VerbDiffuser, MatchesEightSeparateLines)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        verb::Diffuser8 d;
        d.prepare (rate);
        ReferenceDiffuser ref (rate);
        for (int s = 0; s < 4; ++s)
            for (int j = 0; j < 8; ++j)
            {
                EXPECT_EQ (d.getDelay (s, j), ref.lines[s][j].delay);
                EXPECT_EQ (d.getPolarity (s, j), ref.lines[s][j].polarity);
            }
        juce::Random random (7);
        float out[8], early[8], refOut[8], refEarly[8];
        for (int i = 0; i < (int) rate; ++i)
        {
            // Two thousand samples of noise fill every line, then an impulse every 5000 samples
            // lets the tails decay. The loop runs one second at each rate.
            const float x = i < 2000 ? random.nextFloat() * 2.0f - 1.0f : (i % 5000 == 0 ? 1.0f : 0.0f);
            d.process (x, out, early);
            ref.process (x, refOut, refEarly);
            for (int j = 0; j < 8; ++j)
            {
                // A tolerance of 1e-6 allows for the plain matrix product summing in a different
                // order from the fast Hadamard.
                ASSERT_NEAR (out[j], refOut[j], 1.0e-6f) << i;
                ASSERT_NEAR (early[j], refEarly[j], 1.0e-6f) << i;
            }
        }
    }
}

// Blocks of every length up to the largest, mixed with single samples, give the single-sample
// path's floats exactly, across many wraps of every stage's lines and at both rate extremes.
TEST (VerbDiffuser, BlocksMatchSingleSamples)
{
    for (const double rate : { 22050.0, 192000.0 })
    {
        verb::Diffuser8 single, blocked;
        single.prepare (rate);
        blocked.prepare (rate);
        juce::Random random (11);
        std::vector<float> x (4096);
        int position = 0, length = 0;
        for (int round = 0; position < (int) rate; ++round)
        {
            // Every fifth round is a single sample; the other rounds cycle block lengths from 1 to
            // kMaxBlock.
            length = round % 5 == 4 ? 1 : 1 + round % verb::Diffuser8::kMaxBlock;
            for (int t = 0; t < length; ++t)
                x[(size_t) t] = (position + t) % 3000 < 500 ? random.nextFloat() * 2.0f - 1.0f : 0.0f;

            float out[8], early[8];
            if (length == 1)
            {
                float blockOut[8], blockEarly[8];
                single.process (x[0], out, early);
                blocked.process (x[0], blockOut, blockEarly);
                for (int j = 0; j < 8; ++j)
                    ASSERT_EQ (blockOut[j], out[j]);
            }
            else
            {
                // processBlock returns per-sample out and early frames, which must equal the
                // single-sample path bit for bit.
                const auto& block = blocked.processBlock (x.data(), length);
                for (int t = 0; t < length; ++t)
                {
                    single.process (x[(size_t) t], out, early);
                    for (int j = 0; j < 8; ++j)
                    {
                        ASSERT_EQ (block.out[t][j], out[j]) << "rate " << rate << " sample " << position + t << " line " << j;
                        ASSERT_EQ (block.early[t][j], early[j]) << "rate " << rate << " sample " << position + t << " line " << j;
                    }
                }
            }
            position += length;
        }
    }
}

TEST (VerbDiffuser, HadamardIsSylvesterOrdered)
{
    for (int c = 0; c < 8; ++c)
    {
        float u[8] {};
        u[c] = 1.0f;
        // A unit vector in column c comes back as column c of the matrix with entries of exactly
        // plus or minus 1, which shows hadamard8 applies no 1/sqrt(8) scaling itself.
        verb::Diffuser8::hadamard8 (u);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ (u[r], (__builtin_popcount ((unsigned) (r & c)) & 1) ? -1.0f : 1.0f);
    }
}
