/*
 * Tests the three noise models behind INoise (NoiseSource, GritNoise, RubbleNoise), their random
 * generator and the pink and brown filters, mostly through statistics measured on rendered output.
 * Helpers in the anonymous namespace create and prepare a model, write its three parameter slots,
 * render samples one at a time through nextSample, and measure RMS, averaged power spectra, band
 * levels, spectral tilt and runs of repeated samples. Each model test sets parameters, then calls
 * hitStart before rendering, so output begins from the onset state. Many checks compare renders
 * bit for bit rather than within a tolerance.
 */
#include "modules/rumble/BrownFilter.h"
#include "modules/rumble/GritNoise.h"
#include "modules/rumble/NoiseSource.h"
#include "modules/rumble/PinkFilter.h"
#include "modules/rumble/RubbleNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
// Every rate-dependent test loops over these four sample rates.
constexpr double kRates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };

// The values index the rows of the lowest and highest tables in the bounds test, so their order
// matters.
enum Model
{
    classic = 0,
    grit = 1,
    rubble = 2
};

const char* modelName (int model)
{
    return model == classic ? "Classic" : (model == grit ? "Grit" : "Rubble");
}

// Any value other than classic or grit yields Rubble; the model is prepared at the given rate so
// callers can render at once.
std::unique_ptr<INoise> makeModel (int model, double rate)
{
    std::unique_ptr<INoise> noise;
    if (model == classic)
        noise = std::make_unique<NoiseSource>();
    else if (model == grit)
        noise = std::make_unique<GritNoise>();
    else
        noise = std::make_unique<RubbleNoise>();
    noise->prepare ({ rate, 512, 1 });
    return noise;
}

// Slots 0..2 in order
void setParams (INoise& noise, float a, float b, float c)
{
    noise.setParam (0, a);
    noise.setParam (1, b);
    noise.setParam (2, c);
}

// Pulls one sample at a time through nextSample; the block test at the end compares processBlock
// against this path.
std::vector<float> render (INoise& noise, int count)
{
    std::vector<float> out ((std::size_t) count);
    for (auto& s : out)
        s = noise.nextSample();
    return out;
}

// An empty vector gives 0 / 0, that is NaN.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (float v : x)
        sum += (double) v * v;
    return std::sqrt (sum / (double) x.size());
}

// A gain of 0 gives minus infinity.
double toDb (double gain) { return 20.0 * std::log10 (gain); }

// Averaged power spectrum (Hann window, half overlap) with bins of rate / 2^order Hz.
std::vector<double> powerSpectrum (const std::vector<float>& x, int order)
{
    // The frequency-only transform needs a buffer twice the FFT size and writes its magnitudes in
    // place, hence frame's length of 2 * size; the window is the periodic Hann form, dividing by
    // size rather than size - 1.
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> window ((std::size_t) size);
    for (int i = 0; i < size; ++i)
        window[(std::size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size);

    std::vector<double> power ((std::size_t) size / 2 + 1, 0.0);
    std::vector<float> frame ((std::size_t) size * 2);
    int frames = 0;
    // Frames advance half a window, and a tail shorter than a window is dropped: 40 s at 48 kHz
    // with order 12 gives (1920000 - 4096) / 2048 + 1 = 936 frames.
    for (std::size_t start = 0; start + (std::size_t) size <= x.size(); start += (std::size_t) size / 2, ++frames)
    {
        // The previous transform left its magnitudes across the buffer, so the whole of it is
        // cleared before the next windowed input is written.
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(std::size_t) i] = x[start + (std::size_t) i] * window[(std::size_t) i];
        // Passing true skips the negative frequencies; only bins 0 to size / 2 are read, and
        // squaring each magnitude gives power.
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += (double) frame[k] * frame[k];
    }
    // When x is shorter than one window, frames stays 0 and every bin becomes 0 / 0, NaN.
    for (auto& p : power)
        p /= frames;
    return power;
}

// Mean power density between lo and hi Hz, in dB
double bandDb (const std::vector<double>& power, double rate, double lo, double hi)
{
    // The spectrum has size / 2 + 1 bins, so the FFT size is recovered as (bins - 1) * 2: order 12
    // at 48 kHz gives 2049 bins of 48000 / 4096, about 11.7 Hz.
    const double binHz = rate / (double) ((power.size() - 1) * 2);
    double sum = 0.0;
    int bins = 0;
    // Starts at bin 1 to leave out DC; each band is half-open, lo included and hi excluded.
    for (std::size_t k = 1; k < power.size(); ++k)
    {
        const double f = (double) k * binHz;
        if (f >= lo && f < hi)
        {
            sum += power[k];
            ++bins;
        }
    }
    if (bins == 0)
    {
        ADD_FAILURE() << "no bin between " << lo << " and " << hi << " Hz";
        return 0.0;
    }
    // The mean over the band's bins, not the sum, so bands of different widths compare as power
    // densities.
    return 10.0 * std::log10 (sum / bins);
}

// Slope of the power density in dB per octave between the octave bands 200..400 Hz and
// 3.2..6.4 kHz
double tiltDbPerOctave (const std::vector<float>& x, double rate)
{
    const auto power = powerSpectrum (x, 12);
    // 3200 Hz is 200 Hz times 16, four octaves up, so the level difference divided by 4 is the
    // slope per octave.
    return (bandDb (power, rate, 3200.0, 6400.0) - bandDb (power, rate, 200.0, 400.0)) / 4.0;
}

// Lengths of the runs of equal consecutive samples, without the last (cut short) run
std::vector<int> runLengths (const std::vector<float>& x)
{
    std::vector<int> runs;
    int length = 1;
    for (std::size_t i = 1; i < x.size(); ++i)
    {
        if (x[i] == x[i - 1])
        {
            ++length;
        }
        else
        {
            runs.push_back (length);
            length = 1;
        }
    }
    return runs;
}

bool bitwiseEqual (const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares bit patterns, so -0 differs from +0 and NaNs with equal bits count as equal,
    // which == would not do.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Random generators

TEST (NoiseRandom, ClassicGeneratorMatchesFrameworkRandom)
{
    constexpr int kDraws = 200000;
    // Random48 seeded as juce::Random must yield the same nextInt sequence; the framework's int is
    // cast to uint32 so both sides compare as unsigned.
    NoiseSource::Random48 ours { 24289 };
    juce::Random framework (24289);
    for (int i = 0; i < kDraws; ++i)
        ASSERT_EQ (ours.nextInt(), (std::uint32_t) framework.nextInt()) << "draw " << i;

    // The unit is the framework's float, except that it never reaches 1 - 2^-24
    NoiseSource::Random48 ourUnits { 24289 };
    juce::Random frameworkUnits (24289);
    for (int i = 0; i < kDraws; ++i)
    {
        const float u = ourUnits.nextUnit();
        ASSERT_EQ (u, std::min (frameworkUnits.nextFloat(), 0.9999999f)) << "draw " << i;
        ASSERT_GE (u, 0.0f);
        ASSERT_LT (u, 1.0f);
    }
}

TEST (NoiseRandom, ExtremeOutputsStayBelowOne)
{
    // Seeds whose next 32-bit outputs are the largest possible: the seed before an output of
    // 0xffffffff is found by running the generator backwards with the inverse multiplier.
    constexpr std::uint64_t kMask = (std::uint64_t { 1 } << 48) - 1;
    constexpr std::uint64_t kInverseMultiplier = 246154705703781u; // 25214903917^-1 mod 2^48
    // The product must be 1 modulo 2^48, so that the backward step below undoes exactly one
    // forward step.
    ASSERT_EQ ((25214903917u * kInverseMultiplier) & kMask, 1u);
    for (std::uint64_t output : { 0xffffffffu, 0xffffff80u, 0xfffffe80u })
    {
        // The wanted output fills the upper 32 of the state's 48 bits; the low 16 bits are set to
        // ones here.
        const std::uint64_t next = (output << 16) | 0xffffu;
        // One forward step multiplies and adds 11 modulo 2^48, so (next - 11) times the inverse
        // multiplier is the state that steps to next.
        NoiseSource::Random48 random { (std::int64_t) (((next - 11u) * kInverseMultiplier) & kMask) };
        const float u = random.nextUnit();
        // After one draw the state must equal next, confirming the inversion.
        EXPECT_EQ (random.seed, (std::int64_t) next);
        // Each of the three outputs is near the top of the range, and its unit must still land in
        // the narrow window between 0.99999 and 0.9999999f.
        EXPECT_LE (u, 0.9999999f) << std::hex << output;
        EXPECT_GT (u, 0.99999f) << std::hex << output;
    }
}

// ---------------------------------------------------------------------------------------------
// Filters

// Fills `white` with the noise the filters are fed in the models (uniform in -1..1)
std::vector<float> uniformWhite (int count, unsigned seed)
{
    // The engine's sequence is fixed by the seed, but uniform_real_distribution's output may
    // differ between standard libraries, which the statistical tolerances below absorb.
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> white ((std::size_t) count);
    for (auto& w : white)
        w = dist (engine);
    return white;
}

TEST (NoiseFilters, PinkFallsThreeDecibelsPerOctave)
{
    // Forty seconds of input, so the averaged spectrum is steady.
    const auto white = uniformWhite (48000 * 40, 1);
    noise::PinkFilter pink;
    std::vector<float> out (white.size());
    for (std::size_t i = 0; i < white.size(); ++i)
        out[i] = pink.process (white[i]);

    // Octave bands from 50 Hz to 12.8 kHz, each against the white input's same band
    const auto in = powerSpectrum (white, 12);
    const auto pinkPower = powerSpectrum (out, 12);
    double previous = 0.0;
    for (double lo = 50.0; lo < 12800.0; lo *= 2.0)
    {
        // Subtracting the input's own band level removes its random wobble, leaving the filter's
        // gain per octave; adjacent octaves must differ by 10 log10 (0.5), -3.01 dB.
        const double gain = bandDb (pinkPower, kRate, lo, 2.0 * lo) - bandDb (in, kRate, lo, 2.0 * lo);
        // The first octave has no predecessor; it only sets previous.
        if (lo > 50.0)
        {
            EXPECT_NEAR (gain - previous, -3.01, 0.25) << "octave from " << lo << " Hz";
        }
        previous = gain;
    }
}

TEST (NoiseFilters, BrownMatchesOnePoleResponseAndLevelAtEveryRate)
{
    constexpr double kPole48k = 0.98039216;
    constexpr double kDrive = 3.5;
    double levelAt48k = 0.0;
    for (double rate : { 48000.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        // Reference: the one-pole with the pole moved to keep its corner, and the input gain that
        // keeps the output power of 48 kHz
        const double p = std::pow (kPole48k, 48000.0 / rate);
        // A one-pole fed white noise has output power proportional to n^2 / (1 - p^2), so this n
        // keeps the 48 kHz power; at 48 kHz it reduces to 1 - kPole48k, about 0.0196.
        const double n = std::sqrt ((1.0 - p * p) / (1.0 - kPole48k * kPole48k)) * (1.0 - kPole48k);

        const auto white = uniformWhite ((int) rate * 20, 2);
        noise::BrownFilter brown;
        brown.prepare (rate);
        std::vector<float> out (white.size());
        for (std::size_t i = 0; i < white.size(); ++i)
            out[i] = brown.process (white[i]);

        // The order rises by one per doubling of the rate so bins stay about 11.7 Hz wide: 12 at
        // 44.1 and 48 kHz, 13 at 96 kHz, 14 at 192 kHz.
        const int order = 12 + (int) std::round (std::log2 (rate / 48000.0));
        const auto in = powerSpectrum (white, order);
        const auto outPower = powerSpectrum (out, order);
        // Octaves from 50 Hz up to a fifth of the rate, each judged at its geometric centre fc.
        for (double lo = 50.0; lo < 0.2 * rate; lo *= 2.0)
        {
            const double fc = lo * std::sqrt (2.0);
            const double w = juce::MathConstants<double>::twoPi * fc / rate;
            // The power response of the driven one-pole, kDrive^2 n^2 / |1 - p e^(-jw)|^2, in dB.
            const double expected = 10.0 * std::log10 (kDrive * kDrive * n * n / (1.0 - 2.0 * p * std::cos (w) + p * p));
            const double measured = bandDb (outPower, rate, lo, 2.0 * lo) - bandDb (in, rate, lo, 2.0 * lo);
            EXPECT_NEAR (measured, expected, 0.5) << "octave from " << lo << " Hz";
        }

        const double level = toDb (rms (out));
        // 48 kHz comes first in the rate list, so levelAt48k is set before any other rate is
        // compared with it; another order would compare against 0.
        if (rate == 48000.0)
            levelAt48k = level;
        else
            EXPECT_NEAR (level, levelAt48k, 0.2);
    }
}

// ---------------------------------------------------------------------------------------------
// All three models

TEST (NoiseModels, EveryOnsetRestartsTheSameBurst)
{
    struct Case
    {
        int model;
        float a, b, c;
    };
    // a, b and c go to slots 0, 1 and 2, whose meaning differs per model.
    const Case cases[] = {
        { classic, 0.3f, 1.0f, 1.0f }, // grain, pink, full movement
        { classic, 0.0f, 2.0f, 0.5f },
        { grit, 0.7f, 800.0f, 0.4f },
        { rubble, 40.0f, 25.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (modelName (c.model));
        auto noise = makeModel (c.model, kRate);
        setParams (*noise, c.a, c.b, c.c);

        // Each onset renders 0.2 s, then 16 chunks of 64 samples, sampling getMove after each
        // chunk.
        noise->hitStart();
        const auto first = render (*noise, 9600);
        std::vector<float> firstMoves;
        for (int i = 0; i < 16; ++i)
        {
            render (*noise, 64);
            firstMoves.push_back (noise->getMove());
        }

        // These 20000 samples move every generator on, so the second onset starts from a different
        // state.
        const auto between = render (*noise, 20000);
        noise->hitStart();
        const auto second = render (*noise, 9600);
        std::vector<float> secondMoves;
        for (int i = 0; i < 16; ++i)
        {
            render (*noise, 64);
            secondMoves.push_back (noise->getMove());
        }

        EXPECT_GT (rms (first), 0.01);
        EXPECT_TRUE (bitwiseEqual (first, second));
        // The movement readings after the onset must repeat exactly as well.
        EXPECT_EQ (firstMoves, secondMoves);
        // The sequence does go on between onsets rather than repeating by itself
        EXPECT_FALSE (bitwiseEqual (first, std::vector<float> (between.begin(), between.begin() + 9600)));

        // A fresh instance sounds the same as a restarted one
        auto fresh = makeModel (c.model, kRate);
        setParams (*fresh, c.a, c.b, c.c);
        fresh->hitStart();
        // A never-used instance matches a restarted one, so hitStart leaves nothing of the earlier
        // playing behind.
        EXPECT_TRUE (bitwiseEqual (first, render (*fresh, 9600)));
    }
}

TEST (NoiseModels, SlotRecordsAndLimits)
{
    struct Case
    {
        int model;
        ParamSpec slots[3];
    };
    const Case cases[] = {
        { classic, { { SourceParam::noiseGrain, "Grain", "pct" }, { SourceParam::noiseColour, "Color", "" }, { SourceParam::noiseMove, "Move", "pct" } } },
        { grit, { { SourceParam::gritCrunch, "Crunch", "pct" }, { SourceParam::gritCenter, "Center", "hz" }, { SourceParam::gritBed, "Bed", "pct" } } },
        { rubble, { { SourceParam::rubbleDensity, "Density", "hz" }, { SourceParam::rubbleSize, "Size", "ms" }, { SourceParam::rubbleClick, "Click", "pct" } } },
    };
    // Names and units compare by content, since equal text may sit at different addresses.
    auto same = [] (const ParamSpec& a, const ParamSpec& b) { return a.param == b.param && std::string (a.name) == b.name && std::string (a.unit) == b.unit; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (modelName (c.model));
        auto noise = makeModel (c.model, kRate);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_TRUE (same (noise->spec (slot), c.slots[slot])) << "slot " << slot << ": " << (int) noise->spec (slot).param;
        // Any negative slot returns slot 0's record, while slots from 3 upward return
        // kEmptyParamSpec.
        EXPECT_TRUE (same (noise->spec (-1), c.slots[0]));
        EXPECT_TRUE (same (noise->spec (-1000), c.slots[0]));
        for (int slot : { 3, 4, 1000 })
            EXPECT_TRUE (same (noise->spec (slot), kEmptyParamSpec)) << "slot " << slot;

        // Slots outside 0..2 change nothing
        auto untouched = makeModel (c.model, kRate);
        // Writing 0.77 to out-of-range slots must change nothing, so after hitStart both instances
        // render the same bits.
        for (int slot : { -1, 3, 4 })
            noise->setParam (slot, 0.77f);
        noise->hitStart();
        untouched->hitStart();
        EXPECT_TRUE (bitwiseEqual (render (*noise, 4800), render (*untouched, 4800)));
    }
}

TEST (NoiseModels, OnlyClassicMovesAndWithinItsAmount)
{
    for (int model : { grit, rubble })
    {
        auto noise = makeModel (model, kRate);
        // Extreme values in every slot, and still getMove must stay exactly 0 for Grit and Rubble
        // throughout.
        setParams (*noise, 1.0f, 1000.0f, 1.0f);
        noise->hitStart();
        for (int chunk = 0; chunk < 1000; ++chunk)
        {
            render (*noise, 64);
            ASSERT_EQ (noise->getMove(), 0.0f) << modelName (model);
        }
    }

    struct Case
    {
        float amount;
        double rate;
    };
    for (const auto& c : { Case { 0.0f, 48000.0 }, Case { 1.0f, 48000.0 }, Case { 0.5f, 48000.0 }, Case { 1.0f, 192000.0 } })
    {
        SCOPED_TRACE (testing::Message() << "amount " << c.amount << " rate " << c.rate);
        auto noise = makeModel (classic, c.rate);
        // Grain 0 and colour 1, with slot 2 as the amount of movement.
        setParams (*noise, 0.0f, 1.0f, c.amount);
        noise->hitStart();
        EXPECT_EQ (noise->getMove(), 0.0f);
        float lowest = 0.0f, highest = 0.0f;
        // Twenty seconds in chunks of 64 at any rate: 48000 * 20 / 64 = 15000 chunks.
        const int chunks = (int) (c.rate * 20.0) / 64;
        for (int chunk = 0; chunk < chunks; ++chunk)
        {
            render (*noise, 64);
            lowest = std::min (lowest, noise->getMove());
            highest = std::max (highest, noise->getMove());
        }
        // lowest and highest start at 0, the movement right after onset, so the range always
        // includes it.
        EXPECT_GE (lowest, -c.amount);
        EXPECT_LE (highest, c.amount);
        // Over 20 s the walk spreads by about 0.5 (times the amount)
        if (c.amount > 0.0f)
            EXPECT_GT (highest - lowest, 0.1f * c.amount);
        else
            EXPECT_EQ (highest - lowest, 0.0f);
        // Another onset puts the movement back to 0.
        noise->hitStart();
        EXPECT_EQ (noise->getMove(), 0.0f);
    }
}

TEST (NoiseModels, FiniteAndBoundedAtEveryRateAndSetting)
{
    // The output may exceed full scale (Rubble's sparse bursts peak near +4 dB) but stays within
    // +12 dB in every corner of the parameter ranges.
    constexpr float kBound = 4.0f;
    // Rows follow the Model values and columns the slots; each pair is a slot's lowest and highest
    // setting.
    const float lowest[3][3] = { { 0.0f, 0.0f, 0.0f }, { 0.0f, 150.0f, 0.0f }, { 8.0f, 2.0f, 0.0f } };
    const float highest[3][3] = { { 1.0f, 2.0f, 1.0f }, { 1.0f, 3000.0f, 1.0f }, { 3000.0f, 200.0f, 1.0f } };
    for (int model : { classic, grit, rubble })
        for (double rate : kRates)
            for (int corner = 0; corner < 8; ++corner)
            {
                SCOPED_TRACE (testing::Message() << modelName (model) << " rate " << rate << " corner " << corner);
                auto noise = makeModel (model, rate);
                for (int slot = 0; slot < 3; ++slot)
                    noise->setParam (slot, ((corner >> slot) & 1) != 0 ? highest[model][slot] : lowest[model][slot]);
                noise->hitStart();
                const auto out = render (*noise, (int) rate * 2);
                float peak = 0.0f;
                bool finite = true;
                for (float v : out)
                {
                    finite = finite && std::isfinite (v);
                    peak = std::max (peak, std::fabs (v));
                }
                EXPECT_TRUE (finite);
                // kBound 4 is 20 log10 (4), about +12 dB.
                EXPECT_LE (peak, kBound);
                EXPECT_TRUE (std::isfinite (noise->getMove()));
            }
}

// ---------------------------------------------------------------------------------------------
// Classic

TEST (NoiseSource, ColourFollowsRoundedValueAtEqualLoudness)
{
    struct Case
    {
        float value;
        double tiltDbPerOctave; // of the power density
    };
    // White is flat, pink falls 3 dB per octave, brown 6 dB above its corner (a little less
    // over these bands, which start an octave above it)
    const Case cases[] = { { 0.4f, 0.0 }, { 1.4f, -3.0 }, { 1.6f, -5.8 }, { -3.0f, 0.0 }, { 0.0f, 0.0 }, { 1.0f, -3.0 }, { 2.0f, -5.8 }, { 9.0f, -5.8 } };
    for (const auto& c : cases)
        for (double rate : kRates)
        {
            SCOPED_TRACE (testing::Message() << "value " << c.value << " rate " << rate);
            auto noise = makeModel (classic, rate);
            setParams (*noise, 0.0f, c.value, 0.0f);
            noise->hitStart();
            const auto out = render (*noise, (int) rate * 8);
            // The same tilt at every rate, so the colour filters follow the rate.
            EXPECT_NEAR (tiltDbPerOctave (out, rate), c.tiltDbPerOctave, 0.5);
            // The colour gains bring every colour to -18 dB RMS
            EXPECT_NEAR (toDb (rms (out)), -18.0, 0.5);
        }
}

TEST (NoiseSource, GrainHoldsSamplesForItsSpan)
{
    struct Case
    {
        double rate;
        float grain;
        int shortest, longest; // hold length in samples
    };
    // (0.5..1.5) times (grain^2 * 120 + 1) samples at 48 kHz, scaled with the rate
    const Case cases[] = {
        { 48000.0, 1.0f, 60, 181 },
        { 96000.0, 1.0f, 121, 363 },
        { 44100.0, 1.0f, 55, 166 },
        { 48000.0, 0.5f, 15, 46 },
        { 48000.0, 0.01f, 1, 1 },
    };
    // Worked bounds: grain 1 at 48 kHz holds 1 * 120 + 1 = 121 samples on average, 60.5 to 181.5
    // after the spread, so 60 to 181; at 96 kHz 242 gives 121 to 363; grain 0.01 gives 1.012, so
    // every hold lasts one sample.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " grain " << c.grain);
        auto noise = makeModel (classic, c.rate);
        setParams (*noise, c.grain, 0.0f, 0.0f); // white: neighbours never repeat by chance
        noise->hitStart();
        // 600000 samples give thousands of holds, and runLengths leaves out the last, cut-short
        // one.
        const auto runs = runLengths (render (*noise, 600000));
        ASSERT_GT (runs.size(), 1000u);
        const auto [shortest, longest] = std::minmax_element (runs.begin(), runs.end());
        EXPECT_GE (*shortest, c.shortest);
        EXPECT_LE (*longest, c.longest);
        // Thousands of holds cover the whole range
        EXPECT_LE (*shortest, c.shortest + 2);
        // Both extremes must be reached to within two samples, showing the hold lengths spread
        // across the whole range.
        EXPECT_GE (*longest, c.longest - 2);
    }

    auto noise = makeModel (classic, kRate);
    setParams (*noise, 0.0f, 0.0f, 0.0f);
    noise->hitStart();
    const auto runs = runLengths (render (*noise, 200000));
    // Grain 0 holds nothing, so no two neighbouring samples are equal.
    EXPECT_EQ (*std::max_element (runs.begin(), runs.end()), 1);
}

TEST (NoiseSource, MovementWandersAtTheSameSpeedAtEveryRate)
{
    // The walk takes uniform steps of at most 0.0009 per sample at 48 kHz, so over a lag of tau
    // seconds it spreads by sqrt (0.0009^2 / 3 * 48000 * tau), whatever the rate
    constexpr double kLagSeconds = 0.25;
    constexpr double kSeconds = 30.0;
    // sqrt (0.0009^2 / 3 * 48000 * 0.25) = 0.0009 * sqrt (4000), about 0.0569 per quarter second.
    const double expected = std::sqrt (0.0009 * 0.0009 / 3.0 * 48000.0 * kLagSeconds);
    for (double rate : kRates)
    {
        SCOPED_TRACE (rate);
        auto noise = makeModel (classic, rate);
        setParams (*noise, 0.0f, 0.0f, 1.0f);
        noise->hitStart();
        // The lag is a quarter second in samples, 12000 at 48 kHz, so the same time span is
        // compared at every rate.
        const int lag = (int) (rate * kLagSeconds);
        double previous = 0.0, sum = 0.0;
        int count = 0;
        // 30 s / 0.25 s = 120 lags; previous starts at 0, the movement at onset.
        for (int i = 0; i < (int) (kSeconds / kLagSeconds); ++i)
        {
            render (*noise, lag);
            const double move = noise->getMove();
            sum += (move - previous) * (move - previous);
            previous = move;
            ++count;
        }
        // The RMS change per lag must lie within 1.5 dB of the expected spread.
        EXPECT_NEAR (toDb (std::sqrt (sum / count) / expected), 0.0, 1.5);
    }
}

TEST (NoiseSource, TransportRestartReplaysTheSoundButKeepsTheMovement)
{
    NoiseSource noise;
    noise.prepare ({ kRate, 512, 1 });
    setParams (noise, 0.4f, 1.0f, 1.0f);
    noise.hitStart();
    const auto fromOnset = render (noise, 9600);

    render (noise, 48000);
    const float moveBefore = noise.getMove();
    // The movement must have left 0 for the unchanged value after restartSound to show anything.
    ASSERT_NE (moveBefore, 0.0f);
    // restartSound replays the sound from its onset state but leaves the movement where it stands.
    noise.restartSound();
    EXPECT_EQ (noise.getMove(), moveBefore);
    // The movement draws its own numbers from the shared stream, so the sound does not depend on
    // where the walk stands
    EXPECT_TRUE (bitwiseEqual (render (noise, 9600), fromOnset));
}

// ---------------------------------------------------------------------------------------------
// Grit

TEST (GritNoise, BedOneIsTheBrownBedAndBedZeroTheBand)
{
    // Bed 1, no crunch: the centre plays no part
    auto narrow = makeModel (grit, kRate);
    auto wide = makeModel (grit, kRate);
    setParams (*narrow, 0.0f, 150.0f, 1.0f);
    setParams (*wide, 0.0f, 3000.0f, 1.0f);
    narrow->hitStart();
    wide->hitStart();
    const auto bed = render (*narrow, 48000 * 8);
    // Centres 150 and 3000 Hz, crunch 0 and bed 1 must render the same bits, so the centre has no
    // effect.
    EXPECT_TRUE (bitwiseEqual (bed, render (*wide, 48000 * 8)));
    // The brown bed's tilt, as for Classic's brown colour.
    EXPECT_NEAR (tiltDbPerOctave (bed, kRate), -5.8, 0.5);

    // Bed 1 with crunch: the crackle (a value in -1..1) scales the same bed sample by sample
    constexpr double kTrimCrunch0Db = 0.4;
    constexpr double kTrimCrunch1Db = 2.5;
    auto crunchy = makeModel (grit, kRate);
    setParams (*crunchy, 1.0f, 150.0f, 1.0f);
    crunchy->hitStart();
    const auto chopped = render (*crunchy, 48000 * 8);
    // Undoes the trim difference between crunch 0 and crunch 1: 10^((0.4 - 2.5) / 20), about
    // 0.785.
    const double rescale = std::pow (10.0, (kTrimCrunch0Db - kTrimCrunch1Db) / 20.0);
    int flipped = 0;
    for (std::size_t i = 0; i < bed.size(); ++i)
    {
        // After rescaling, each crunched sample's magnitude must not exceed the bed's, with a tiny
        // relative and absolute margin, since the crackle multiplies it by at most 1 in magnitude.
        ASSERT_LE (std::fabs (chopped[i] * rescale), std::fabs (bed[i]) * (1.0 + 1e-5) + 1e-9) << i;
        // Counts samples whose sign differs between the crunched and the plain bed.
        flipped += (chopped[i] < 0.0f) != (bed[i] < 0.0f) ? 1 : 0;
    }
    // The crackle follows the band's sign, which has nothing to do with the bed's
    EXPECT_GT (flipped, (int) bed.size() / 4);

    // Bed 0: crunch changes the trim only, so the bed and crackle are gone
    for (float center : { 150.0f, 1000.0f, 3000.0f })
    {
        SCOPED_TRACE (center);
        auto plain = makeModel (grit, kRate);
        auto crunched = makeModel (grit, kRate);
        setParams (*plain, 0.0f, center, 0.0f);
        setParams (*crunched, 1.0f, center, 0.0f);
        plain->hitStart();
        crunched->hitStart();
        const auto a = render (*plain, 48000);
        const auto b = render (*crunched, 48000);
        // With bed 0, crunch changes only the level: after rescaling, each sample matches the
        // uncrunched one to a relative 1e-5.
        for (std::size_t i = 0; i < a.size(); ++i)
            ASSERT_NEAR (b[i] * rescale, a[i], 1e-5 * std::fabs (a[i]) + 1e-9) << i;
    }
}

TEST (GritNoise, BandPassPeaksAtCentreAtSteadyLevel)
{
    constexpr double kBandLevelDb = -18.0 + 0.4; // normalised band plus the trim at crunch 0
    for (double rate : kRates)
        for (float center : { 150.0f, 300.0f, 1000.0f, 3000.0f })
        {
            SCOPED_TRACE (testing::Message() << "rate " << rate << " center " << center);
            auto noise = makeModel (grit, rate);
            setParams (*noise, 0.0f, center, 0.0f);
            noise->hitStart();
            const auto out = render (*noise, (int) rate * 8);
            // The band's level must stay within 1.2 dB of the target whatever the rate and centre.
            EXPECT_NEAR (toDb (rms (out)), kBandLevelDb, 1.2);

            // Bins of about 3 Hz, so that the band three octaves below 150 Hz holds a few
            const int order = 14 + (int) std::round (std::log2 (rate / 48000.0));
            const auto power = powerSpectrum (out, order);
            // The level within 10 % either side of the centre is the reference for the drops
            // below.
            const double atCenter = bandDb (power, rate, center / 1.1, center * 1.1);
            // Damping 1: a second-order band-pass about 18 dB down three octaves either side
            EXPECT_GT (atCenter - bandDb (power, rate, center / 8.8, center / 7.2), 15.0);
            EXPECT_GT (atCenter - bandDb (power, rate, center * 7.2, center * 8.8), 15.0);
            // One octave either side the band must already be more than 3 dB down.
            EXPECT_GT (atCenter - bandDb (power, rate, center / 2.2, center / 1.8), 3.0);
            EXPECT_GT (atCenter - bandDb (power, rate, center * 1.8, center * 2.2), 3.0);
        }
}

// ---------------------------------------------------------------------------------------------
// Rubble

// Renders a click-only Rubble (no pink burst) and finds its impact samples. A click restarts its
// envelope and phase at every impact, so the first sample of every click has the same magnitude,
// which nothing else in the output reaches exactly.
struct ClickRender
{
    std::vector<float> out;
    std::vector<int> impacts;

    // Slot order is density, size, then click at 1.
    ClickRender (double rate, float density, float size, int count)
    {
        auto noise = makeModel (rubble, rate);
        setParams (*noise, density, size, 1.0f);
        noise->hitStart();
        out = render (*noise, count);
        const auto first = std::find_if (out.begin(), out.end(), [] (float v) { return v != 0.0f; });
        // An output that stays silent yields no impacts.
        if (first == out.end())
            return;
        const float start = std::fabs (*first);
        // Each sample whose magnitude exactly equals the first nonzero one counts as an impact,
        // starting from that first sample.
        for (int i = (int) (first - out.begin()); i < count; ++i)
            if (std::fabs (out[(std::size_t) i]) == start)
                impacts.push_back (i);
    }
};

TEST (RubbleNoise, OneImpactInEveryPeriod)
{
    struct Case
    {
        double rate;
        float density;
        int period; // samples
    };
    // The period is the rate over the clamped density, rounded: 48000 / 3000 = 16, 48000 / 8 =
    // 6000, and 44100 / 8 = 5512.5 becomes 5513.
    const Case cases[] = {
        { 48000.0, 3000.0f, 16 },
        { 48000.0, 8.0f, 6000 },
        { 96000.0, 3000.0f, 32 },
        { 44100.0, 8.0f, 5513 },
        { 48000.0, 1.0f, 6000 },    // limited to 8
        { 48000.0, 100000.0f, 16 }, // limited to 3000
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " density " << c.density);
        constexpr int kPeriods = 200;
        // Size 2 ms, the shortest click, and exactly 200 periods of output.
        const ClickRender click (c.rate, c.density, 2.0f, c.period * kPeriods);
        ASSERT_EQ ((int) click.impacts.size(), kPeriods);
        int positive = 0;
        for (int k = 0; k < kPeriods; ++k)
        {
            const int at = click.impacts[(std::size_t) k];
            // Impact k must lie inside period k, so there is exactly one per period at a varying
            // position.
            EXPECT_GE (at, k * c.period);
            EXPECT_LT (at, (k + 1) * c.period);
            positive += click.out[(std::size_t) at] > 0.0f ? 1 : 0;
        }
        // Signs are random
        EXPECT_GT (positive, kPeriods / 4);
        // Between a quarter and three quarters positive, so signs vary rather than all matching.
        EXPECT_LT (positive, kPeriods * 3 / 4);
    }
}

TEST (RubbleNoise, ClickPitchFallsThreeOctavesOverTheSizeRange)
{
    struct Case
    {
        float size; // ms
        double toneHz;
    };
    // 320 Hz at 2 ms, three octaves lower at 200 ms, log-spaced between
    const Case cases[] = { { 2.0f, 320.0 }, { 20.0f, 320.0 / std::pow (2.0, 1.5) }, { 200.0f, 40.0 } };
    constexpr int kPeriods = 30;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        // Density 8 gives 6000-sample periods at 48 kHz, one click each.
        const ClickRender click (kRate, 8.0f, c.size, 6000 * kPeriods);
        ASSERT_EQ ((int) click.impacts.size(), kPeriods);

        // Zero crossings within each click, up to the next impact
        double crossings = 0.0, span = 0.0;
        for (std::size_t k = 0; k + 1 < click.impacts.size(); ++k)
        {
            int firstCross = -1, lastCross = -1, count = 0;
            // Sign changes from just after one impact up to the next; a click needs at least three
            // crossings to count, so its span covers at least two half-cycles.
            for (int i = click.impacts[k] + 1; i < click.impacts[k + 1]; ++i)
                if ((click.out[(std::size_t) i] < 0.0f) != (click.out[(std::size_t) i - 1] < 0.0f))
                {
                    firstCross = firstCross < 0 ? i : firstCross;
                    lastCross = i;
                    ++count;
                }
            if (count >= 3)
            {
                crossings += count - 1;
                span += lastCross - firstCross;
            }
        }
        ASSERT_GT (span, 0.0);
        // A tone crosses zero twice per cycle: 320 Hz is 150 samples per cycle, 2 / 150 * 48000 /
        // 2 = 320, which must hold to within 1 %.
        EXPECT_NEAR (crossings / span * kRate / 2.0, c.toneHz, c.toneHz * 0.01);

        // Where a tone period is a whole number of samples, the click has lost 1 / 1.5 neper
        // one period later
        const double periodSamples = kRate / c.toneHz;
        // 320 Hz gives 150 samples and 40 Hz gives 1200, both whole; 113 Hz gives about 424.26, so
        // that case skips the decay check.
        if (std::abs (periodSamples - std::round (periodSamples)) < 1e-9)
        {
            const int t = (int) std::round (periodSamples);
            for (std::size_t k = 0; k + 1 < click.impacts.size(); ++k)
            {
                // The crest is taken a quarter period after the impact and compared one period
                // later, unless that point reaches the next impact.
                const int crest = click.impacts[k] + t / 4;
                if (crest + t >= click.impacts[k + 1])
                    continue;
                // Losing 1 / 1.5 neper leaves a ratio of exp (-1 / 1.5), about 0.513.
                EXPECT_NEAR (click.out[(std::size_t) (crest + t)] / click.out[(std::size_t) crest], std::exp (-1.0 / 1.5), 2e-3);
            }
        }
    }
}
} // namespace

TEST (NoiseModels, BlocksOfAnySizeRenderTheSamplesOneByOneWould)
{
    constexpr int count = 3000;
    for (int model : { classic, grit, rubble })
    {
        SCOPED_TRACE (modelName (model));
        auto bySample = makeModel (model, kRate);
        auto byBlock = makeModel (model, kRate);
        for (auto* noise : { bySample.get(), byBlock.get() })
        {
            // Both instances get the same settings and an onset, so any difference comes from
            // block versus sample rendering.
            setParams (*noise, 0.4f, 0.6f, 0.3f);
            noise->hitStart();
        }
        const auto expected = render (*bySample, count);

        std::vector<float> blocks ((size_t) count);
        // Blocks of 1, 3, 7, 15 up to 1023 samples fill 2036 samples; the next size, 2047, is cut
        // to the remaining 964.
        for (int start = 0, size = 1; start < count; start += size, size = size * 2 + 1)
            byBlock->processBlock (blocks.data() + start, std::min (size, count - start));
        EXPECT_TRUE (bitwiseEqual (expected, blocks));
    }
}
