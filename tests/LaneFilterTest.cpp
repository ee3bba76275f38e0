/*
 * Checks the lane filter's drive stage, model crossfades, comb delay, dirty and clean filter
 * responses, cutoff modulation, stereo side filtering and chunked processing. Most tests build a
 * Rig, which prepares the filter and three level ramps for high cut, low cut and drive, then feeds
 * channels chunk by chunk through processChunk with optional per-sample env2 values and a scope
 * buffer. Levels are measured with a single-bin Fourier sum over whole cycles and compared with
 * prewarped bilinear second-order magnitudes or a sample-by-sample drive reference. Seeded noise
 * lets several tests demand bit-identical outputs across chunk splits, resets and input clamping.
 */
#include "modules/DspMath.h"
#include "modules/rumble/LaneFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace
{
// Q of each Butterworth section; at the cutoff svfLowPass returns q, so 0.7071 gives about -3 dB
// per section.
constexpr float kButterworthQ = 0.7071f;
// Resonance 0 to 1 maps to Q = 0.7071 + 9.3 * resonance in the expected magnitudes, so resonance
// 0.5 gives Q of about 5.36 and resonance 1 about 10.01.
constexpr float kResonanceQSpan = 9.3f;

// A zero gain yields negative infinity; callers pass level ratios.
double toDb (double gain) { return 20.0 * std::log10 (gain); }

// The filter with the engine's three smoothers around it, driven chunk by chunk.
struct Rig
{
    LaneFilter filter;
    // Smoothers that prepare leaves at rest; tests call restartTowards on them to make them ramp
    // during a run.
    LevelRamp highCut, lowCut, drive;
    double sampleRate = 48000.0;
    int numChannels = 2;
    // Passed to every processChunk call; tests change the model, the resonances and the movement
    // multiplier between runs.
    LaneFilter::ChunkSettings settings { LaneFilter::clean, 0.0f, 0.0f, 1.0f };

    // Sets each ramp's length from kGainSeconds at the given rate and places it at its value with
    // no ramp pending, so processing starts from a steady high cut, low cut and drive.
    void prepare (double rate, int channels, int model, float cutoffHz, float lowCutHz = 20.0f, float driveAmount = 0.0f)
    {
        sampleRate = rate;
        numChannels = channels;
        settings.model = model;
        filter.prepare (rate, channels, model);
        for (LevelRamp* r : { &highCut, &lowCut, &drive })
            r->setLength (LevelRamp::lengthFor (rate, LevelRamp::kGainSeconds));
        highCut.setCurrentAndTarget (cutoffHz);
        lowCut.setCurrentAndTarget (lowCutHz);
        drive.setCurrentAndTarget (driveAmount);
    }

    // Runs the signal through in chunks of the given sizes (the last size repeats).
    void run (std::vector<std::vector<float>>& channels, const std::vector<float>& env2,
              const std::vector<int>& chunkSizes, std::vector<float>* scope = nullptr)
    {
        // channels[0] decides the length; every channel vector must be at least this long, and
        // env2 too when it is given.
        const int total = (int) channels[0].size();
        if (scope != nullptr)
            scope->assign ((std::size_t) total, 0.0f);
        int done = 0;
        std::size_t which = 0;
        while (done < total)
        {
            // The chunk index is clamped to the last entry, so { 512 } gives 512-sample chunks
            // throughout; the final chunk is cut to what remains, e.g. 6000 samples in 512s end
            // with a chunk of 368.
            const int n = std::min (chunkSizes[std::min (which++, chunkSizes.size() - 1)], total - done);
            // Room for two channel pointers only, so numChannels must be 1 or 2.
            float* ptrs[2] {};
            for (int ch = 0; ch < numChannels; ++ch)
                ptrs[ch] = channels[(std::size_t) ch].data() + done;
            // An empty env2 passes null; the env2 and scope pointers advance with the chunk, so
            // each call reads and writes only its own part of the buffers.
            filter.processChunk (ptrs, numChannels, n, env2.empty() ? nullptr : env2.data() + done, settings,
                                 highCut, lowCut, drive, scope != nullptr ? scope->data() + done : nullptr);
            done += n;
        }
    }

    // No envelope and no scope, with one fixed chunk size.
    void run (std::vector<std::vector<float>>& channels, int chunk = 512)
    {
        run (channels, {}, { chunk });
    }
};

// Sample i is amplitude * sin(2 pi hz i / rate + phase), computed in double and rounded to float.
std::vector<float> sine (double hz, double rate, int length, double amplitude, double phase = 0.0)
{
    std::vector<float> v ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        v[(std::size_t) i] = (float) (amplitude * std::sin (2.0 * dspmath::pi<double> * hz * i / rate + phase));
    return v;
}

// The same seed gives the same sequence, which lets tests compare renders bit for bit; values are
// uniform over [-amplitude, amplitude).
std::vector<float> noise (int length, double amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> v ((std::size_t) length);
    for (auto& x : v)
        x = (float) amplitude * u (rng);
    return v;
}

// Amplitude of the hz component over [start, start + count): an integer number of cycles.
double amplitudeAt (const std::vector<float>& y, double hz, double rate, int start, int count)
{
    // Correlates y with a complex exponential at hz using absolute sample indices; a real sine of
    // amplitude A sums to magnitude A * count / 2, hence the factor 2 / count. Over 48000 samples
    // at 48 kHz any whole-hertz tone fits whole cycles and leaks nothing into the sum.
    std::complex<double> acc;
    for (int i = 0; i < count; ++i)
        acc += (double) y[(std::size_t) (start + i)] * std::polar (1.0, -2.0 * dspmath::pi<double> * hz * (start + i) / rate);
    return 2.0 * std::abs (acc) / count;
}

// Magnitudes of the bilinear (prewarped) second-order sections the state-variable filter realises.
double svfLowPass (double hz, double cutoffHz, double q, double rate)
{
    // w is the ratio of the prewarped tangent frequencies; at hz equal to the cutoff w is 1 and
    // the magnitude reduces to q, so a Butterworth Q gives about 0.707, or -3 dB.
    const double w = std::tan (dspmath::pi<double> * hz / rate) / std::tan (dspmath::pi<double> * cutoffHz / rate);
    return 1.0 / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + (w / q) * (w / q));
}

double svfHighPass (double hz, double cutoffHz, double q, double rate)
{
    const double w = std::tan (dspmath::pi<double> * hz / rate) / std::tan (dspmath::pi<double> * cutoffHz / rate);
    // The high pass of the same section is w squared times the low pass; at 40 Hz against a 120 Hz
    // cutoff w is about 1/3 and the result about 0.11, near -19 dB.
    return w * w * svfLowPass (hz, cutoffHz, q, rate);
}

// The drive stage written sample by sample from its definition with the library sine, for the
// block-wise production code to agree with.
struct ReferenceDrive
{
    // Post-gain attenuation in dB at drive 0, 0.25, 0.5, 0.75 and 1; process interpolates linearly
    // between neighbouring entries.
    static constexpr float kPostDb[] = { 0.8f, 5.8f, 9.6f, 11.3f, 17.8f };
    // Last limited input, kept in double between calls; the shaper works from the step between it
    // and the new sample.
    double previous = 0.0;

    // d is this sample's drive, which the caller clamps to 0..1.
    float process (float in, float d)
    {
        float pre = 1.0f, post = 1.0f;
        const bool on = d > 0.0f;
        if (on)
        {
            // Pre-gain rises 24 dB across the drive range, from -6 dB at 0 to 18 dB at 1; d =
            // 0.875 gives 15 dB.
            pre = std::pow (10.0f, (24.0f * d - 6.0f) / 20.0f);
            // Segment index and fraction: d = 0.875 gives i = 3 and f = 0.5, so post is -(11.3 +
            // 6.5 * 0.5) = -14.55 dB. The clamp keeps d = 1 in the last segment with f = 1.
            const int i = std::clamp ((int) (4.0f * d), 0, 3);
            const float f = 4.0f * d - (float) i;
            post = std::pow (10.0f, -(kPostDb[i] + (kPostDb[i + 1] - kPostDb[i]) * f) / 20.0f);
        }
        float x = in * pre;
        // Above full scale the magnitude becomes 1 + tanh(|x| - 1), which stays below 2 and keeps
        // the sign; 1.5 becomes about 1.46.
        if (std::fabs (x) > 1.0f)
            x = std::copysign (1.0f + (float) std::tanh ((double) (std::fabs (x) - 1.0f)), x);
        // With zero drive only the limit applies and post is 1, but previous still tracks the
        // signal, so a later rise in drive starts from the right step.
        if (! on)
        {
            previous = x;
            return x * post;
        }

        const double z = x, delta = z - previous;
        previous = z;
        // The step's magnitude is capped near pi before the sine; a step that is not positive,
        // zero included, gets the negative sign.
        double s = std::sin (std::min (std::fabs (delta), 3.1415926));
        if (! (delta > 0.0))
            s = -s;
        const double g2 = s * 1.036725558 * z * 1.557079633;
        const double invPi = 0.3183098855343009;
        double a = z;
        // Three passes with n = 2.25, 1.25 and 0.25; the first two use the full factor and the
        // last one a factor scaled by n.
        for (double n = 2.25; n > 0.0; n -= 1.0)
        {
            const double f = n > 1.0 ? 1.557079633 : (0.5 * 0.557079633 + 1.0) * n;
            const double w = std::sin (std::min (std::sin (std::min (std::fabs (a) + g2, 1.57079633)) * f + g2, 1.57079633));
            // Positive and non-positive a use offsets on opposite sides of invPi.
            if (a > 0.0)
                a = a * (1.0 - (f - invPi) + g2) + (f - invPi + g2) * w;
            else
                a = a * (1.0 - (f + invPi) + g2) - (f + invPi + g2) * w;
        }
        // Scaled by 0.85 and the post-gain, with the conversion to float only at the end.
        return (float) (a * 0.85) * post;
    }
};

// Runs the stage over one channel in blocks of the given size, the ramp at drive.
std::vector<float> driveBlocks (LaneFilter::DriveStage& stage, std::vector<float> x, LevelRamp& drive, int block)
{
    // Processes x in place on the copy taken by value; the final block is shorter when the length
    // is not a multiple of block.
    for (int start = 0; start < (int) x.size(); start += block)
    {
        float* part[1] { x.data() + start };
        stage.process (part, 1, std::min (block, (int) x.size() - start), drive);
    }
    return x;
}

//==============================================================================================
TEST (LaneFilterDrive, ZeroDrivePassesSignalsWithinFullScaleUnchanged)
{
    LaneFilter::DriveStage stage;
    // Default-constructed: the stage is expected to see zero drive from it and stay bypassed.
    LevelRamp zero;
    const auto in = noise (4096, 0.999, 7);
    const auto out = driveBlocks (stage, in, zero, LaneFilter::DriveStage::kMaxBlock);
    EXPECT_TRUE (stage.isBypassed());
    // Bitwise equality: below full scale the bypass must not touch any sample.
    EXPECT_EQ (out, in);

    // Above full scale the soft limit still applies: it approaches twice full scale.
    const std::vector<float> hot { 1.5f, -3.0f, 100.0f };
    // In bypass only the soft limit applies: 1.5, -3 and 100 map to about 1.46, -1.96 and at most
    // 2.
    const auto limited = driveBlocks (stage, hot, zero, 3);
    for (std::size_t i = 0; i < hot.size(); ++i)
    {
        EXPECT_GT (std::fabs (limited[i]), 1.0f);
        EXPECT_LT (std::fabs (limited[i]), std::fabs (hot[i]));
        EXPECT_LE (std::fabs (limited[i]), 2.0f);
        EXPECT_EQ (std::signbit (limited[i]), std::signbit (hot[i]));
    }
}

TEST (LaneFilterDrive, GainsFollowDriveAndCompensationTable)
{
    struct Case
    {
        float drive, preDb, postDb;
    };
    // Expected pre dB is 24 * drive - 6 and post dB the negated table interpolation, e.g. drive
    // 0.125 gives -3 dB pre and -(0.8 + 5.0 * 0.5) = -3.3 dB post.
    const Case cases[] = {
        { 1.0f, 18.0f, -17.8f },
        { 0.875f, 15.0f, -14.55f }, // half-way between the last two table entries
        { 0.5f, 6.0f, -9.6f },
        { 0.25f, 0.0f, -5.8f },
        { 0.125f, -3.0f, -3.3f },
    };
    for (const auto& c : cases)
    {
        LaneFilter::DriveStage stage;
        stage.setDrive (c.drive);
        EXPECT_FALSE (stage.isBypassed()) << c.drive;
        EXPECT_NEAR (toDb (stage.getPreGain()), c.preDb, 1e-3) << c.drive;
        EXPECT_NEAR (toDb (stage.getPostGain()), c.postDb, 1e-3) << c.drive;
    }

    // Back to zero: bypassed with unity gains again.
    LaneFilter::DriveStage stage;
    stage.setDrive (1.0f);
    // Setting the drive back to zero must restore both gains, not keep those of drive 1.
    stage.setDrive (0.0f);
    EXPECT_TRUE (stage.isBypassed());
    EXPECT_EQ (stage.getPreGain(), 1.0f);
    EXPECT_EQ (stage.getPostGain(), 1.0f);
}

TEST (LaneFilterDrive, ShaperAgreesWithItsDefinitionWhileTheDriveRamps)
{
    // A ramp from 0 to 1 and back crosses the bypass and every table segment; odd block sizes
    // leave partly filled lanes.
    constexpr double rate = 48000.0;
    // Three 4000-sample sections: a ramp towards 1, then towards 0, then towards 0.6.
    const int length = 12000;
    auto in = noise (length, 0.7, 41);
    const auto tone = sine (80.0, rate, length, 0.3);
    for (int i = 0; i < length; ++i)
        in[(std::size_t) i] += tone[(std::size_t) i];

    // Block 1 processes one sample per call, and 37 leaves a partly filled block at every section
    // edge.
    for (int block : { 64, 37, 1 })
    {
        LaneFilter::DriveStage stage;
        LevelRamp ramp, referenceRamp;
        // Two ramps with identical settings, so the stage and the reference see the same drive
        // sequence.
        for (LevelRamp* r : { &ramp, &referenceRamp })
        {
            r->setLength (LevelRamp::lengthFor (rate, LevelRamp::kGainSeconds));
            r->setCurrentAndTarget (0.0f);
            r->restartTowards (1.0f);
        }

        std::vector<float> out;
        for (int start = 0; start < length; start += 4000)
        {
            const std::vector<float> part (in.begin() + start, in.begin() + start + 4000);
            const auto done = driveBlocks (stage, part, ramp, block);
            out.insert (out.end(), done.begin(), done.end());
            // Retargeted after each section is processed, so the new target applies from the next
            // section on; the reference does the same at samples 4000 and 8000.
            ramp.restartTowards (start == 0 ? 0.0f : 0.6f);
        }

        ReferenceDrive reference;
        int exact = 0;
        for (int i = 0; i < length; ++i)
        {
            if (i > 0 && i % 4000 == 0)
                referenceRamp.restartTowards (i == 4000 ? 0.0f : 0.6f);
            // The reference advances its ramp one sample at a time and clamps it to 0..1.
            const float expected = reference.process (in[(std::size_t) i], std::clamp (referenceRamp.advance (1), 0.0f, 1.0f));
            // Relative tolerance of 1e-6, floored at 1e-6 absolute for small outputs.
            ASSERT_NEAR (out[(std::size_t) i], expected, 1e-6f * std::max (1.0f, std::fabs (expected)))
                << "block " << block << " sample " << i;
            exact += out[(std::size_t) i] == expected;
        }
        // Beyond the tolerance, more than 11880 of the 12000 samples must match exactly.
        EXPECT_GT (exact, length * 99 / 100) << "block " << block;
    }
}

TEST (LaneFilterDrive, FullDriveSaturatesBoundedAndAddsHarmonics)
{
    constexpr double rate = 48000.0, hz = 100.0;
    LaneFilter::DriveStage stage;
    LevelRamp full;
    full.setCurrentAndTarget (1.0f);
    // A constant drive of 1 on a 0.5 sine applies 18 dB of pre-gain, pushing it well past the
    // limit.
    const auto out = driveBlocks (stage, sine (hz, rate, 48000, 0.5), full, LaneFilter::DriveStage::kMaxBlock);

    float peak = 0.0f;
    for (float y : out)
    {
        ASSERT_TRUE (std::isfinite (y));
        peak = std::max (peak, std::fabs (y));
    }
    EXPECT_LT (peak, 1.0f); // the post-gain brings the driven wave back below full scale

    const double fundamental = amplitudeAt (out, hz, rate, 0, 48000);
    double harmonics = 0.0;
    for (int k = 2; k <= 7; ++k)
        harmonics += std::pow (amplitudeAt (out, k * hz, rate, 0, 48000), 2.0);
    // The sum of harmonics 2 to 7 relative to the fundamental must exceed -30 dB; one second at
    // 100 Hz fits whole cycles of each.
    EXPECT_GT (toDb (std::sqrt (harmonics) / fundamental), -30.0);
}

//==============================================================================================
TEST (LaneFilterModels, SwitchDuringCrossfadeWaitsForItsEnd)
{
    Rig rig;
    rig.prepare (48000.0, 2, LaneFilter::clean, 1000.0f);
    // 8 ms at 48 kHz is 0.008 * 48000 = 384 samples.
    ASSERT_EQ (rig.filter.getCrossfadeLength(), 384); // 8 ms

    // 384 / 64 = 6: the first chunk starts the fade, which ends with the sixth.
    constexpr int chunk = 64; // six chunks per crossfade
    std::vector<std::vector<float>> audio { noise (chunk, 0.3, 1), noise (chunk, 0.3, 2) };
    // Each call reuses the same audio; only the requested model changes.
    auto runChunk = [&] (int model) {
        rig.settings.model = model;
        auto copy = audio;
        rig.run (copy, chunk);
    };

    runChunk (LaneFilter::comb);
    EXPECT_TRUE (rig.filter.isCrossfading());
    EXPECT_EQ (rig.filter.getTargetModel(), LaneFilter::comb);

    // Chunks two to six ask for Dirty; after the sixth the fade to Comb completes, and the Dirty
    // request made in that chunk has not started a new fade.
    for (int i = 1; i < 6; ++i)
    {
        runChunk (LaneFilter::dirty); // ignored while the fade to Comb runs
        if (i < 5)
        {
            EXPECT_TRUE (rig.filter.isCrossfading()) << i;
            EXPECT_EQ (rig.filter.getCurrentModel(), LaneFilter::clean);
            EXPECT_EQ (rig.filter.getTargetModel(), LaneFilter::comb);
        }
    }
    EXPECT_FALSE (rig.filter.isCrossfading());
    EXPECT_EQ (rig.filter.getCurrentModel(), LaneFilter::comb);

    // A request made after the fade has ended starts the next crossfade at once.
    runChunk (LaneFilter::dirty);
    EXPECT_TRUE (rig.filter.isCrossfading());
    EXPECT_EQ (rig.filter.getTargetModel(), LaneFilter::dirty);
}

TEST (LaneFilterModels, CombDelayIsOnePeriodOfTheCutoff)
{
    struct Case
    {
        double rate;
        float cutoffHz, delay;
    };
    // The delay is rate / cutoff in samples, e.g. 44100 / 441 = 100; the line length is rate / 20
    // + 4, so 2404 at 48 kHz and 4804 at 96 kHz.
    const Case cases[] = {
        { 48000.0, 100.0f, 480.0f },
        { 48000.0, 20.0f, 2400.0f }, // the lowest cutoff still fits: the line holds 2404
        { 44100.0, 441.0f, 100.0f },
        { 96000.0, 20.0f, 4800.0f },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.prepare (c.rate, 2, LaneFilter::comb, c.cutoffHz);
        std::vector<std::vector<float>> audio (2, std::vector<float> (64, 0.0f));
        // One run lets the filter take its cutoff from the high-cut ramp.
        rig.run (audio);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (rig.filter.getComb (ch).getDelay(), c.delay) << c.rate << " " << c.cutoffHz;
            EXPECT_EQ (rig.filter.getComb (ch).getLength(), (int) (c.rate / 20.0) + 4);
        }
    }

    // A cutoff below the filter's range reaches the delay limit of the line length minus 2.
    LaneFilter filter;
    filter.prepare (48000.0, 2, LaneFilter::comb);
    // 5 Hz would need 9600 samples, so the delay stops at 2404 - 2 = 2402; a zero cutoff lands on
    // the same limit.
    filter.setCutoff (5.0f);
    EXPECT_EQ (filter.getComb (0).getDelay(), 2402.0f);
    filter.setCutoff (0.0f);
    EXPECT_EQ (filter.getComb (1).getDelay(), 2402.0f);
}

TEST (LaneFilterModels, CombEchoesAtItsDelay)
{
    CombFilter comb;
    comb.prepare (48000.0);

    // Integer delay: one impulse comes back every 480 samples through the tanh feedback.
    comb.setFrequency (100.0f);
    comb.setFeedback (0.8f);
    std::vector<float> out (1500);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = comb.process (i == 0 ? 1.0f : 0.0f);
    // Feedback passes through tanh before the gain: the first echo is tanh(1) * 0.8, about 0.609,
    // and the second tanh(0.609) * 0.8, about 0.435.
    const float echo1 = std::tanh (1.0f) * 0.8f;
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_FLOAT_EQ (out[480], echo1);
    EXPECT_FLOAT_EQ (out[960], std::tanh (echo1) * 0.8f);
    // The neighbours of each echo are silent, so the integer delay reads a single tap.
    for (std::size_t i : { 1, 479, 481, 959, 961 })
        EXPECT_NEAR (out[i], 0.0f, 1e-7f) << i;

    // Fractional delay: a sine burst shorter than the delay comes back once, through the tanh
    // and the feedback gain; undoing both leaves what the four-point interpolation read.
    comb.clear();
    // Sets a delay of 480.37 samples, a position between taps.
    comb.setFrequency (48000.0f / 480.37f);
    const double delay = comb.getDelay();
    constexpr float fb = 0.5f;
    constexpr double amplitude = 0.3, hz = 200.0;
    // The 400-sample burst ends before its echo starts near 480, so the output after the burst
    // holds only the echo.
    constexpr int burst = 400;
    comb.setFeedback (fb);
    const auto in = sine (hz, 48000.0, burst, amplitude);
    double worst = 0.0;
    for (int i = 0; i < 900; ++i)
    {
        const float y = comb.process (i < burst ? in[(std::size_t) i] : 0.0f);
        const double t = i - delay; // position of the echo inside the burst
        // Three samples of margin on both sides keep all four interpolation points inside the
        // burst.
        if (t > 3.0 && t < burst - 3.0)
        {
            // atanh(y / fb) undoes the gain and then the tanh, recovering the interpolated read.
            const double read = std::atanh ((double) y / fb);
            worst = std::max (worst, std::fabs (read - amplitude * std::sin (2.0 * dspmath::pi<double> * hz * t / 48000.0)));
        }
    }
    EXPECT_LT (worst, amplitude * 1e-5); // a misplaced tap gives errors around 1e-3
}

TEST (LaneFilterModels, DirtyClampsItsInputToFullScale)
{
    const auto hot = noise (8192, 4.0, 3);
    std::vector<float> clamped (hot.size());
    // The reference input, clamped to [-1, 1].
    std::transform (hot.begin(), hot.end(), clamped.begin(), [] (float x) { return std::clamp (x, -1.0f, 1.0f); });

    // Two identical 800 Hz low-pass ZFilters at resonance 1; one gets noise up to 4, the other its
    // clamped copy.
    ZFilter a, b;
    for (ZFilter* z : { &a, &b })
    {
        z->prepare (48000.0, 2);
        z->setLowPass (800.0, 1.0);
    }
    double peak = 0.0;
    for (std::size_t i = 0; i < hot.size(); ++i)
    {
        const double y = a.processSample (0, hot[i]);
        // Exact equality at every sample shows the input is clamped before it reaches any filter
        // state.
        ASSERT_EQ (y, b.processSample (0, clamped[i])) << i;
        peak = std::max (peak, std::fabs (y));
    }
    EXPECT_LT (peak, 1.2); // clipped inside, only the last smoothing pass can overshoot
}

TEST (LaneFilterModels, DirtyIsAResonantLowPassWithoutDc)
{
    constexpr double rate = 48000.0;
    // Runs two seconds of a 0.05 sine plus an optional DC offset through a 1 kHz ZFilter, and
    // measures the tone level and the mean over the second second only, after the start has
    // settled.
    auto level = [&] (double hz, double resonance, double dc) {
        ZFilter z;
        z.prepare (rate, 1);
        z.setLowPass (1000.0, resonance);
        const auto in = sine (hz, rate, 96000, 0.05);
        std::vector<float> out (in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = (float) z.processSample (0, in[i] + dc);
        double mean = 0.0;
        for (std::size_t i = 48000; i < out.size(); ++i)
            mean += out[i];
        return std::pair<double, double> { amplitudeAt (out, hz, rate, 48000, 48000), mean / 48000.0 };
    };

    const double pass = level (100.0, 0.0, 0.0).first;
    EXPECT_NEAR (toDb (pass / 0.05), 0.0, 0.5);
    // 4 kHz is two octaves above the 1 kHz cutoff.
    EXPECT_LT (toDb (level (4000.0, 0.0, 0.0).first / pass), -20.0); // two octaves above
    EXPECT_GT (toDb (level (1000.0, 1.0, 0.0).first / pass), 15.0);  // resonance peak at the cutoff

    // The tracker has removed an input offset after the first second.
    const auto [ac, offset] = level (100.0, 0.0, 0.3);
    // The 0.3 offset must leave a mean below 1e-4 while the 100 Hz tone still passes at unity.
    EXPECT_LT (std::fabs (offset), 1e-4);
    EXPECT_NEAR (toDb (ac / 0.05), 0.0, 0.5);
}

//==============================================================================================
TEST (LaneFilterCutoff, EnvelopeAndMovementScaleTheCutoffWithinLimits)
{
    struct Case
    {
        double rate;
        float cutoffHz, env2, move, expectedHz;
    };
    // Full envelope lifts four octaves, 1000 to 16000 Hz; 2000 Hz would reach 32000 but stops at
    // 0.45 * 48000 = 21600, while 96 kHz allows 43200 and keeps 32000; half envelope gives two
    // octaves, 4000 Hz; the lower bound holds at 20 Hz.
    const Case cases[] = {
        { 48000.0, 1000.0f, 1.0f, 1.0f, 16000.0f }, // four octaves at full envelope
        { 48000.0, 2000.0f, 1.0f, 1.0f, 21600.0f }, // limited to 0.45 fs
        { 96000.0, 2000.0f, 1.0f, 1.0f, 32000.0f },
        { 48000.0, 1000.0f, 0.5f, 1.0f, 4000.0f },
        { 48000.0, 1000.0f, 0.0f, 2.0f, 2000.0f }, // block mode, noise movement only
        { 48000.0, 400.0f, 0.25f, 0.5f, 400.0f },
        { 44100.0, 20.0f, 0.0f, 0.25f, 20.0f }, // never below 20 Hz
    };
    for (const auto& c : cases)
    {
        // All three models must share the same cutoff mapping.
        for (int model : { LaneFilter::clean, LaneFilter::comb, LaneFilter::dirty })
        {
            Rig rig;
            rig.prepare (c.rate, 2, model, c.cutoffHz);
            rig.settings.moveMultiplier = c.move;
            std::vector<std::vector<float>> audio (2, std::vector<float> (256, 0.0f));
            rig.run (audio, std::vector<float> (256, c.env2), { 256 });
            // The tolerance is 1e-5 relative to the expected frequency.
            EXPECT_NEAR (rig.filter.getCutoff(), c.expectedHz, c.expectedHz * 1e-5f)
                << c.rate << " " << c.cutoffHz << " " << c.env2 << " model " << model;
        }
    }
}

TEST (LaneFilterCutoff, FollowsTheEnvelopeEveryEightSamples)
{
    Rig rig;
    rig.prepare (48000.0, 2, LaneFilter::clean, 500.0f);
    const int length = 64;
    std::vector<float> env2 ((std::size_t) length);
    // Values from 0.01 to 0.64.
    for (int i = 0; i < length; ++i)
        env2[(std::size_t) i] = 0.01f * (float) (i + 1); // rising: every update sees a new value

    std::vector<float> cutoffs;
    // One-sample chunks, so the cutoff can be read after every sample.
    for (int i = 0; i < length; ++i)
    {
        std::vector<std::vector<float>> audio (2, std::vector<float> (1, 0.0f));
        rig.run (audio, { env2[(std::size_t) i] }, { 1 });
        cutoffs.push_back (rig.filter.getCutoff());
    }
    for (int i = 0; i < length; ++i)
    {
        // Sample 13 still uses the value from sample 8, 500 * 2^(4 * 0.09), while sample 16 uses
        // its own, 500 * 2^(4 * 0.17).
        const int updatedAt = i - i % 8; // the first sample updates, then every eighth
        EXPECT_FLOAT_EQ (cutoffs[(std::size_t) i], 500.0f * std::exp2 (4.0f * env2[(std::size_t) updatedAt])) << i;
    }
}

//==============================================================================================
TEST (LaneFilterResponse, CleanIsFourPoleLowPassOverBassShelfAndLowCut)
{
    constexpr double rate = 48000.0;
    // 24000 samples of settling before a one-second window.
    constexpr int settle = 24000, window = 48000; // 1 Hz bins: every test tone fits whole cycles
    constexpr double amplitude = 0.1;
    // The shelf's own magnitude is part of the expected response.
    const auto shelf = LaneFilter::makeBassShelf (rate);

    struct Case
    {
        float cutoffHz, resonance, lowCutHz, lowResonance;
    };
    const Case cases[] = {
        { 1000.0f, 0.0f, 20.0f, 0.0f },
        { 2000.0f, 0.5f, 200.0f, 0.3f },
    };
    const double tones[] = { 30.0, 60.0, 250.0, 1000.0, 2000.0, 4000.0, 8000.0 };

    for (const auto& c : cases)
    {
        std::vector<double> measuredDb;
        for (double hz : tones)
        {
            Rig rig;
            rig.prepare (rate, 2, LaneFilter::clean, c.cutoffHz, c.lowCutHz);
            rig.settings.resonance = c.resonance;
            rig.settings.lowResonance = c.lowResonance;
            const auto in = sine (hz, rate, settle + window, amplitude);
            std::vector<std::vector<float>> audio { in, in };
            rig.run (audio);

            const double measured = toDb (amplitudeAt (audio[0], hz, rate, settle, window) / amplitude);
            // A cascade of the shelf, the low-cut high pass with Q from lowResonance, a resonant
            // low pass with Q from resonance and a fixed Butterworth low pass at the same cutoff;
            // for case two the resonant Q is 0.7071 + 9.3 * 0.5, about 5.36.
            const double expected = toDb (shelf->getMagnitudeForFrequency (hz, rate)
                                          * svfHighPass (hz, c.lowCutHz, kButterworthQ + kResonanceQSpan * c.lowResonance, rate)
                                          * svfLowPass (hz, c.cutoffHz, kButterworthQ + kResonanceQSpan * c.resonance, rate)
                                          * svfLowPass (hz, c.cutoffHz, kButterworthQ, rate));
            // Below -70 dB only a -65 dB ceiling is checked.
            if (expected > -70.0)
            {
                EXPECT_NEAR (measured, expected, 0.05) << hz << " Hz, cutoff " << c.cutoffHz;
            }
            else
            {
                EXPECT_LT (measured, -65.0) << hz << " Hz, cutoff " << c.cutoffHz;
            }
            // Both channels carry the same tone, which is pure mid, so the right channel must
            // match the left within 1e-3 dB.
            EXPECT_NEAR (toDb (amplitudeAt (audio[1], hz, rate, settle, window) / amplitude), measured, 1e-3);
            measuredDb.push_back (measured);
        }

        if (c.resonance == 0.0f)
        {
            // Plain reading of the first case: the shelf lifts the lowest octaves by nearly 9 dB,
            // the two Butterworth sections give -6 dB at the cutoff and fall by about 24 dB per
            // octave above it.
            EXPECT_GT (measuredDb[0], 7.5);                          // 30 Hz
            // Each Butterworth section is -3 dB at the cutoff, giving -6 dB together.
            EXPECT_NEAR (measuredDb[3], -6.0, 0.15);                 // 1 kHz, the cutoff
            EXPECT_NEAR (measuredDb[5] - measuredDb[4], -24.0, 1.0); // 2 to 4 kHz
        }
    }
}

TEST (LaneFilterStereo, SideIsHighPassedOnlyForStereoBlocks)
{
    constexpr double rate = 48000.0, hz = 40.0, amplitude = 0.1;
    constexpr int settle = 24000, window = 48000;
    const auto tone = sine (hz, rate, settle + window, amplitude);
    std::vector<float> inverted (tone.size());
    // A negated copy: left and right are opposite, so the mid is zero and all of the energy is
    // side.
    std::transform (tone.begin(), tone.end(), inverted.begin(), [] (float x) { return -x; });

    Rig mono;
    mono.prepare (rate, 1, LaneFilter::clean, 1000.0f);
    std::vector<std::vector<float>> monoAudio { tone };
    mono.run (monoAudio);

    Rig stereo;
    stereo.prepare (rate, 2, LaneFilter::clean, 1000.0f);
    std::vector<std::vector<float>> sideAudio { tone, inverted }; // all side, no mid
    stereo.run (sideAudio);

    const double monoLevel = amplitudeAt (monoAudio[0], hz, rate, settle, window);
    const double sideLevel = amplitudeAt (sideAudio[0], hz, rate, settle, window);
    // Two 120 Hz Butterworth high-pass sections: at 40 Hz each gives about -19 dB, so together
    // about -38 dB.
    const double twoStages = 2.0 * toDb (svfHighPass (hz, 120.0, kButterworthQ, rate));
    EXPECT_GT (toDb (monoLevel / amplitude), 7.0); // the bass shelf lifts the mono tone
    // The mono run goes through every other stage, so the ratio isolates the side filter.
    EXPECT_NEAR (toDb (sideLevel / monoLevel), twoStages, 0.05);
    EXPECT_LT (twoStages, -35.0);
}

TEST (LaneFilterStereo, StereoMidEqualsTheMeanOfMonoRuns)
{
    // Every stage before the side filter works per channel, so the stereo mid equals the mean
    // of the two channels filtered alone, for every model.
    constexpr int length = 8192;
    const auto left = noise (length, 0.6, 11);
    const auto right = noise (length, 0.6, 12);
    std::vector<float> env2 (length);
    // Envelope between 0.1 and 0.9, slowly varying.
    for (int i = 0; i < length; ++i)
        env2[(std::size_t) i] = 0.5f + 0.4f * (float) std::sin (i * 0.003);

    for (int model : { LaneFilter::clean, LaneFilter::comb, LaneFilter::dirty })
    {
        auto configure = [&] (Rig& r, int channels) {
            r.prepare (48000.0, channels, model, 300.0f, 60.0f, 0.0f);
            // Drive ramps from 0 towards 0.7 during the run, the same in all three rigs.
            r.drive.restartTowards (0.7f);
            r.settings.resonance = 0.6f;
            r.settings.lowResonance = 0.2f;
        };
        Rig stereo, monoL, monoR;
        configure (stereo, 2);
        configure (monoL, 1);
        configure (monoR, 1);

        std::vector<std::vector<float>> st { left, right }, l { left }, r { right };
        std::vector<float> scope;
        // Only the stereo run collects the scope.
        stereo.run (st, env2, { 512 }, &scope);
        monoL.run (l, env2, { 512 });
        monoR.run (r, env2, { 512 });

        for (int i = 0; i < length; ++i)
        {
            const auto k = (std::size_t) i;
            const float mid = 0.5f * (st[0][k] + st[1][k]);
            ASSERT_NEAR (mid, 0.5f * (l[0][k] + r[0][k]), 1e-5f) << "model " << model << " sample " << i;
            // The scope must hold exactly the mid of the stereo output, bit for bit.
            ASSERT_EQ (scope[k], mid);
        }
    }
}

//==============================================================================================
TEST (LaneFilterProcessing, BlockSplitsDoNotChangeTheResult)
{
    // Holds when the chunk-level choices are the same for every split: per-sample cutoffs
    // (envelope active) and a low cut at rest. Drive and high cut ramp during the test.
    constexpr int length = 6000;
    std::vector<float> env2 (length);
    // Envelope between 0.05 and 0.55, so the cutoff changes from sample to sample.
    for (int i = 0; i < length; ++i)
        env2[(std::size_t) i] = 0.3f + 0.25f * (float) std::sin (i * 0.002);

    for (int model : { LaneFilter::clean, LaneFilter::comb, LaneFilter::dirty })
    {
        auto render = [&] (const std::vector<int>& chunks) {
            Rig rig;
            rig.prepare (48000.0, 2, model, 200.0f, 40.0f, 0.0f);
            // High cut ramps from 200 to 900 Hz and drive from 0 to 1 across chunk boundaries,
            // while the low cut stays at 40 Hz.
            rig.highCut.restartTowards (900.0f);
            rig.drive.restartTowards (1.0f);
            rig.settings.resonance = 0.4f;
            std::vector<std::vector<float>> audio { noise (length, 0.8, 21), noise (length, 0.8, 22) };
            rig.run (audio, env2, chunks);
            return audio;
        };

        const auto whole = render ({ length });
        std::mt19937 rng (99 + (unsigned) model);
        std::uniform_int_distribution<int> size (1, 700);
        std::vector<int> splits;
        // Random sizes from 1 to 700 until they cover the length; Rig::run trims the last one.
        for (int total = 0; total < length; total += splits.back())
            splits.push_back (size (rng));
        const auto split = render (splits);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (whole[(std::size_t) ch][(std::size_t) i], split[(std::size_t) ch][(std::size_t) i])
                    << "model " << model << " channel " << ch << " sample " << i;
    }
}

TEST (LaneFilterProcessing, ResetRestoresTheFreshState)
{
    constexpr int length = 4096;
    std::vector<float> env2 (length, 0.4f);
    for (int model : { LaneFilter::clean, LaneFilter::comb, LaneFilter::dirty })
    {
        Rig rig;
        // Puts the smoothers back at the same rest values before each render, so only the filter's
        // own state can differ.
        auto render = [&] {
            rig.highCut.setCurrentAndTarget (300.0f);
            rig.drive.setCurrentAndTarget (0.5f);
            std::vector<std::vector<float>> audio { noise (length, 0.7, 5), noise (length, 0.7, 6) };
            rig.run (audio, env2, { 512 });
            return audio;
        };
        rig.prepare (48000.0, 2, model, 300.0f);
        rig.settings.resonance = 0.8f;
        const auto first = render();
        // reset must bring the filter back to the state it had right after prepare; the settings
        // and ramps stay as they were.
        rig.filter.reset();
        const auto second = render();
        EXPECT_EQ (first, second) << "model " << model;
    }
}

TEST (LaneFilterProcessing, OutputsStayFiniteAtAllRatesModelsAndDrives)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int model : { LaneFilter::clean, LaneFilter::comb, LaneFilter::dirty })
            for (float drive : { 0.0f, 1.0f })
            {
                // A quarter of a second at each rate.
                const int length = (int) (rate * 0.25);
                Rig rig;
                // A 400 Hz low cut above a 150 Hz high cut, both at maximum resonance, with
                // movement 4 and input noise three times full scale.
                rig.prepare (rate, 2, model, 150.0f, 400.0f, drive);
                rig.settings.resonance = 1.0f;
                rig.settings.lowResonance = 1.0f;
                rig.settings.moveMultiplier = 4.0f;
                // The high cut ramps towards 20 kHz during the run, already above 0.45 fs at 44.1
                // kHz.
                rig.highCut.restartTowards (20000.0f);
                std::vector<float> env2 ((std::size_t) length);
                for (int i = 0; i < length; ++i)
                    env2[(std::size_t) i] = (float) (i % 4096) / 4096.0f; // repeated full sweeps
                std::vector<std::vector<float>> audio { noise (length, 3.0, 31), noise (length, 3.0, 32) };
                rig.run (audio, env2, { 333 });

                double energy = 0.0;
                for (const auto& ch : audio)
                    for (float y : ch)
                    {
                        ASSERT_TRUE (std::isfinite (y)) << rate << " model " << model << " drive " << drive;
                        energy += (double) y * y;
                    }
                // Non-zero energy shows the output was not silenced.
                EXPECT_GT (energy, 0.0) << rate << " model " << model << " drive " << drive;
            }
}
} // namespace
