/*
 * Checks the clipping core in five ways: its static curve, its choice of oversampling factor and
 * latency, its latency-delayed dry path, its smoothing of ceiling and mix, and its limit on
 * channels. It also compares the block-wise production path with ReferenceCore, a direct-form
 * model. The model chains up to three 2x stages recursively: each stage interpolates, sends both
 * samples through deeper stages or the curve, then decimates. The two paths match only when both
 * get the same configureOs, clearStages and setTargets calls in the same order on the same pieces.
 * A last test compares the two kernel builds bit for bit when the processor has AVX2.
 */
#include "modules/ClipCore.h"
#include "modules/DspMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr double kSmoothingSeconds = 0.02; // one-pole time constant of ceiling and mix
// Length of each reference dry ring. It must be greater than every latency (at most 62), otherwise
// the delayed read would wrap onto slots already overwritten.
constexpr int kDryLength = 64;

// ---------------------------------------------------------------------------------------------
// Plain reference, written sample by sample from the definitions with full-length filters and no
// shortcuts, so that the polyphase, folded and block-wise production code has something
// independent to agree with. The taps are an independent copy on purpose: a transcription slip
// in either place shows up as a mismatch.

constexpr float kRefShape = 51.18957138f;
// The reciprocal of kRefShape (1 / 51.19 ≈ 0.01953), used as the outer exponent of the bend.
constexpr float kRefInvShape = 0.0195352286f;
constexpr float kRefKnee = 0.7f;

// Normalises by the ceiling, shapes the result in three regions, then scales back. A ceiling of 0
// would divide by zero, so callers pass a positive gain.
float referenceCurve (float v, float ceiling)
{
    const float u = v / ceiling;
    const float a = std::fabs (u);
    float f;
    // Above 1 the same function is written with negative exponents: u / (a^p + 1)^(1/p) equals
    // sign · (a^-p + 1)^(-1/p), and a^p with p ≈ 51 would overflow a float for large a. For
    // example, u = 4 gives 4^-51 ≈ 0, so the output is ≈ ceiling. At a = 1 both forms give
    // 2^(-1/p).
    if (a < kRefKnee)
        f = u;
    else if (a < 1.0f)
        f = u / std::pow (std::pow (a, kRefShape) + 1.0f, kRefInvShape);
    else
        f = (u > 0.0f ? 1.0f : -1.0f) * std::pow (std::pow (a, -kRefShape) + 1.0f, -kRefInvShape);
    return ceiling * f;
}

// Builds each kernel once, as a function-local static, on first use. Stage 0 is the first 2x
// stage; any stage other than 0 or 1 returns the third kernel.
const std::vector<float>& referenceTaps (int stage)
{
    static const std::vector<float> stage1 = [] {
        const float half[] = {
            -3.98192569e-05f, 8.51027798e-05f, 9.54137431e-05f, -6.25865941e-05f,
            -0.000158300783f, 5.45461844e-05f, 0.000262921472f, 2.19608637e-06f,
            -0.000384502462f, -0.000122370242f, 0.000506438897f, 0.000325592671f,
            -0.000597450067f, -0.000623091299f, 0.000615047233f, 0.00101287453f,
            -0.000507958874f, -0.0014735997f, 0.00022169431f, 0.00195987476f,
            0.000293343037f, -0.00239994144f, -0.00107158558f, 0.00269648037f,
            0.00212096865f, -0.00273149158f, -0.00341225951f, 0.00237529422f,
            0.00486993277f, -0.00149964925f, -0.00636600424f, -7.37178152e-06f,
            0.0077187242f, 0.00222408213f, -0.00869505852f, -0.00518056098f,
            0.00901652686f, 0.00884596817f, -0.00836555939f, -0.0131220678f,
            0.00638553128f, 0.0178428721f, -0.0026632722f, -0.0227825772f,
            -0.0033340943f, 0.0276706219f, 0.0124385543f, -0.0322126895f,
            -0.0263027363f, 0.036116574f, 0.0492070764f, -0.0391189121f,
            -0.0971117318f, 0.0410103761f, 0.315258175f, 0.458343685f
        };
        // Mirrors the 56 listed values into 111 symmetric taps: h[j] = half[min(j, 110 − j)], so
        // h[0] = h[110] = half[0] and the centre h[55] is the last listed value.
        std::vector<float> h (111);
        for (std::size_t j = 0; j < h.size(); ++j)
            h[j] = half[std::min (j, h.size() - 1 - j)];
        return h;
    }();

    static const std::vector<float> stage2 = [] {
        // A half-band kernel: apart from the 0.5 centre, only taps an odd distance from the centre
        // are non-zero. Taps 9/11, 7/13 and so on carry values, while 8, 6, ... stay 0.
        std::vector<float> h (21, 0.0f);
        h[10] = 0.5f;
        h[9] = h[11] = 0.307761222f;
        h[7] = h[13] = -0.0779470876f;
        h[5] = h[15] = 0.0261923838f;
        h[3] = h[17] = -0.00710902875f;
        h[1] = h[19] = 0.00112073508f;
        return h;
    }();

    // The same half-band layout as stage 2, shorter: 17 taps with the centre at 8.
    static const std::vector<float> stage3 = [] {
        std::vector<float> h (17, 0.0f);
        h[8] = 0.5f;
        h[7] = h[9] = 0.300692052f;
        h[5] = h[11] = -0.0628044531f;
        h[3] = h[13] = 0.0137118241f;
        h[1] = h[15] = -0.00159973744f;
        return h;
    }();

    return stage == 0 ? stage1 : (stage == 1 ? stage2 : stage3);
}

// A direct-form 2x interpolator and decimator that share one kernel but keep separate newest-first
// histories. inputs needs only (size + 1) / 2 slots, because with zero stuffing only every other
// tap meets a real input: 111 taps give 56 slots, 21 give 11 and 17 give 9.
struct ReferenceStage
{
    std::vector<float> h;
    std::vector<float> inputs;  // newest first: x[n], x[n-1], ...
    std::vector<float> outputs; // newest first: w[2n], w[2n-1], ...

    explicit ReferenceStage (const std::vector<float>& taps)
        : h (taps), inputs ((taps.size() + 1) / 2, 0.0f), outputs (taps.size(), 0.0f) {}

    // Rotates right by one, so the oldest value falls off the end and slot 0 takes v; this costs
    // O(length) per sample.
    static void push (std::vector<float>& line, float v)
    {
        std::rotate (line.rbegin(), line.rbegin() + 1, line.rend());
        line[0] = v;
    }

    // Zero-stuffed interpolation with gain 2
    void interpolate (float x, float& first, float& second)
    {
        push (inputs, x);
        // With zero stuffing, output 2n meets real inputs at even tap positions and output 2n+1 at
        // odd ones. Even tap j therefore reads inputs[j/2] and odd tap j reads inputs[(j−1)/2].
        // The factor 2 restores the level halved by the inserted zeros.
        float even = 0.0f, odd = 0.0f;
        for (std::size_t j = 0; j < h.size(); j += 2)
            even += h[j] * inputs[j / 2];
        for (std::size_t j = 1; j < h.size(); j += 2)
            odd += h[j] * inputs[(j - 1) / 2];
        first = 2.0f * even;
        second = 2.0f * odd;
    }

    // Pushes first, convolves the full kernel at that point, then pushes second without producing
    // output. The filter thus runs at the doubled rate but is evaluated once per pair, and
    // swapping the two pushes would shift the output by one high-rate sample.
    float decimate (float first, float second)
    {
        push (outputs, first);
        float y = 0.0f;
        for (std::size_t j = 0; j < h.size(); ++j)
            y += h[j] * outputs[j];
        push (outputs, second);
        return y;
    }
};

// Mirrors ClipCore's calls for exactly two channels. The defaults, factor 8 and latency 62, are
// what ClipCore reports right after prepare.
struct ReferenceCore
{
    int factor = 8;
    int latency = 62;
    // One-pole coefficient 1 − e^(−1/(48000 · 0.02)) = 1 − e^(−1/960) ≈ 0.00104: each sample
    // closes that fraction of the remaining gap to the target.
    float alpha = (float) (1.0 - std::exp (-1.0 / (kSampleRate * kSmoothingSeconds)));
    // While set, the next setTargets jumps the smoothed values to the targets instead of letting
    // them glide.
    bool firstUse = true;
    float ceilingTarget = 0.0f, mixTarget = 0.0f, ceilingSmoothed = 0.0f, mixSmoothed = 0.0f;
    std::vector<std::vector<ReferenceStage>> stages;
    std::vector<std::array<float, kDryLength>> dryLines { 2, std::array<float, kDryLength> {} };
    std::vector<int> dryWrites { 0, 0 };

    ReferenceCore() { clearStages(); }

    void configureOs (int requested)
    {
        // Any request other than 1, 2 or 4 falls back to 8; for example 3, 0, 16 and −2 all give
        // factor 8 and latency 62.
        factor = (requested == 1 || requested == 2 || requested == 4) ? requested : 8;
        latency = factor == 1 ? 0 : factor == 2 ? 55
                                : factor == 4   ? 60
                                                : 62;
    }

    void clearStages()
    {
        // Replaces every history with fresh all-zero stages, always three per channel, even when
        // the factor uses fewer. The dry lines and the smoothed values stay untouched, which is
        // what ClearingKeepsDryLines relies on.
        stages.assign (2, {});
        for (auto& channel : stages)
            for (int s = 0; s < 3; ++s)
                channel.emplace_back (referenceTaps (s));
    }

    // Only the first call after construction sets the smoothed values directly; later calls only
    // move the targets.
    void setTargets (float ceilingDb, float mix)
    {
        ceilingTarget = ceilingDb;
        mixTarget = mix;
        if (firstUse)
        {
            ceilingSmoothed = ceilingDb;
            mixSmoothed = mix;
            firstUse = false;
        }
    }

    // Each stage interpolates, hands both samples to the next stage (or the curve) and decimates
    // the results. Every stage still sees its own samples in time order, which is all its
    // histories depend on.
    float oversampled (std::vector<ReferenceStage>& channel, int stage, int stages, float x, float c)
    {
        // After `stages` 2x stages the sample is at the full rate and goes through the curve. At
        // factor 8 one input sample becomes 2, then 4, then 8 curve calls, with the first sample's
        // whole subtree run before the second's.
        if (stage == stages)
            return referenceCurve (x, c);
        float first, second;
        channel[(std::size_t) stage].interpolate (x, first, second);
        const float w0 = oversampled (channel, stage + 1, stages, first, c);
        const float w1 = oversampled (channel, stage + 1, stages, second, c);
        return channel[(std::size_t) stage].decimate (w0, w1);
    }

    void process (std::vector<std::vector<float>>& io, std::size_t start, std::size_t count)
    {
        // The number of stages is log2 of the factor: 1 → 0, 2 → 1, 4 → 2, 8 → 3.
        const int numStages = factor == 1 ? 0 : factor == 2 ? 1
                                            : factor == 4   ? 2
                                                            : 3;
        for (std::size_t i = start; i < start + count; ++i)
        {
            // Smoothing steps once per sample, before the channel loop, so both channels share one
            // ceiling and mix per sample. The ceiling glides in dB and is converted to a gain
            // afterwards: −6 dB gives 10^(−0.3) ≈ 0.501.
            ceilingSmoothed += alpha * (ceilingTarget - ceilingSmoothed);
            mixSmoothed += alpha * (mixTarget - mixSmoothed);
            const float c = std::pow (10.0f, ceilingSmoothed / 20.0f);

            for (std::size_t ch = 0; ch < io.size(); ++ch)
            {
                const float x = io[ch][i];
                const float wet = oversampled (stages[ch], 0, numStages, x, c);
                auto& line = dryLines[ch];
                int& write = dryWrites[ch];
                // Writes before reading, so with latency 0 the read lands on the slot just written
                // and the dry value is x itself. With latency 62 it is the input 62 samples back,
                // and adding kDryLength keeps the modulus operand non-negative.
                line[(std::size_t) write] = x;
                const float dry = line[(std::size_t) ((write - latency + kDryLength) % kDryLength)];
                write = (write + 1) % kDryLength;
                // A linear blend: mix 0 gives only the delayed dry signal, mix 1 only the clipped
                // signal.
                io[ch][i] = dry + (wet - dry) * mixSmoothed;
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------

struct Signal
{
    // One vector per channel, each of the same length.
    std::vector<std::vector<float>> data;

    Signal (int numChannels, int length) : data ((std::size_t) numChannels, std::vector<float> ((std::size_t) length, 0.0f)) {}

    // Hands the core pointers offset by start, so it processes a piece of each buffer in place, as
    // it would a host block.
    void process (ClipCore& core, int start, int count)
    {
        std::vector<float*> pointers;
        for (std::size_t ch = 0; ch < data.size(); ++ch)
            pointers.push_back (data[ch].data() + start);
        core.process (pointers.data(), (int) data.size(), count);
    }
};

// Calls prepare, configureOs, clearStages and then setTargets. Because this is the first
// setTargets after prepare, the smoothed ceiling and mix start at their targets with no glide.
ClipCore makeCore (int factor, float ceilingDb, float mix, int numChannels = 2)
{
    ClipCore core;
    core.prepare (kSampleRate, numChannels);
    core.configureOs (factor);
    core.clearStages();
    core.setTargets (ceilingDb, mix);
    return core;
}

// ---------------------------------------------------------------------------------------------

TEST (ClipCoreCurve, KnownPoints)
{
    struct Case
    {
        float v, ceilingDb, expected, tolerance;
    };
    // A zero tolerance below the knee demands the exact input back. At −6 dB (C ≈ 0.501), 0.3 lies
    // below 0.7 · C ≈ 0.351 and passes unchanged, while 1.0 is about 2C and lands just under C.
    const Case cases[] = {
        { 0.5f, 0.0f, 0.5f, 0.0f }, // below the knee: unchanged
        { -0.5f, 0.0f, -0.5f, 0.0f },
        { 1.0f, 0.0f, 0.98655f, 1e-5f }, // 2^(-1/p) at the ceiling
        { -1.0f, 0.0f, -0.98655f, 1e-5f },
        { 0.95f, 0.0f, 0.948704f, 2e-6f }, // inside the bend, below the ceiling
        { 4.0f, 0.0f, 1.0f, 1e-6f },
        { -4.0f, 0.0f, -1.0f, 1e-6f },
        { 1.0e6f, 0.0f, 1.0f, 1e-6f },   // no overflow far above
        { 1.0f, -6.0f, 0.5012f, 1e-4f }, // C = 0.501187
        { 0.3f, -6.0f, 0.3f, 0.0f },
        { 0.0f, 0.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (ClipCore::clip (c.v, dspmath::gainFromDb (c.ceilingDb)), c.expected, c.tolerance)
            << "v " << c.v << ", ceiling " << c.ceilingDb << " dB";
}

// The production curve skips work below the knee and far above the ceiling; across those
// boundaries it must still be the curve as written, bounded by the ceiling and monotonic.
TEST (ClipCoreCurve, MatchesDefinitionBoundedAndMonotonic)
{
    for (const float ceilingDb : { 0.0f, -6.0f, -18.0f })
    {
        const float c = dspmath::gainFromDb (ceilingDb);
        // Starts below any possible output, so the first monotonic check always passes.
        float previous = -2.0f * c;
        // Covers 80001 inputs from −4C to 4C in steps of 1e-4 · C. The tolerance of two float
        // epsilons scales with the ceiling.
        for (int step = -40000; step <= 40000; ++step)
        {
            const float v = c * (float) step * 1.0e-4f; // -4 .. 4 times the ceiling
            const float y = ClipCore::clip (v, c);
            const float expected = referenceCurve (v, c);
            ASSERT_NEAR (y, expected, 2.0f * std::numeric_limits<float>::epsilon() * c)
                << "v " << v << ", ceiling " << ceilingDb << " dB";
            ASSERT_LE (std::fabs (y), c);
            ASSERT_GE (y, previous) << "v " << v;
            previous = y;
        }
    }
}

TEST (ClipCore, ConfigureSelectsFactorAndLatency)
{
    struct Case
    {
        int requested, factor, latency;
    };
    // Factors 1, 2, 4 and 8 keep their own latency; every other request, including 0, 3, 16 and
    // negative values, is expected to become 8 with latency 62.
    const Case cases[] = { { 1, 1, 0 }, { 2, 2, 55 }, { 4, 4, 60 }, { 8, 8, 62 }, { 3, 8, 62 }, { 0, 8, 62 }, { 16, 8, 62 }, { -2, 8, 62 } };

    for (const auto& c : cases)
    {
        ClipCore core;
        core.prepare (kSampleRate, 2);
        core.configureOs (c.requested);
        EXPECT_EQ (core.getFactor(), c.factor) << "requested " << c.requested;
        EXPECT_EQ (core.getLatency(), c.latency) << "requested " << c.requested;
    }
}

TEST (ClipCore, PrepareRestoresEightTimesAndFirstUse)
{
    // After use, prepare must bring back factor 8, latency 62 and first-use jumping.
    ClipCore core = makeCore (2, -3.0f, 1.0f);
    ASSERT_FALSE (core.isFirstUse());

    core.prepare (kSampleRate, 2);
    EXPECT_EQ (core.getFactor(), 8);
    EXPECT_EQ (core.getLatency(), 62);
    EXPECT_TRUE (core.isFirstUse());
}

TEST (ClipCore, DryPathIsInputDelayedByLatency)
{
    struct Case
    {
        int factor, latency;
    };
    for (const auto& c : { Case { 1, 0 }, Case { 2, 55 }, Case { 4, 60 }, Case { 8, 62 } })
    {
        // With mix 0 the output is only the dry path, so each impulse must reappear bit-exactly,
        // latency samples later. The −3.0 on the second channel is passed through unclipped.
        ClipCore core = makeCore (c.factor, 0.0f, 0.0f);
        Signal io (2, 200);
        io.data[0][3] = 0.9f;
        io.data[1][5] = -3.0f; // far above the ceiling: the dry path must not care
        io.process (core, 0, 200);

        for (int i = 0; i < 200; ++i)
        {
            ASSERT_EQ (io.data[0][(std::size_t) i], i == 3 + c.latency ? 0.9f : 0.0f) << "factor " << c.factor << ", sample " << i;
            ASSERT_EQ (io.data[1][(std::size_t) i], i == 5 + c.latency ? -3.0f : 0.0f) << "factor " << c.factor << ", sample " << i;
        }
    }
}

TEST (ClipCore, SmallImpulseAtEightTimesGivesLinearPhaseChainResponse)
{
    // At 0.01 the input stays far below the knee of a 0 dB ceiling, so the curve is the identity.
    // The output is then just the chain of three symmetric 2x stages, centred on the 8x latency of
    // 62.
    constexpr float amplitude = 0.01f;
    constexpr int centre = 62;
    ClipCore core = makeCore (8, 0.0f, 1.0f);
    Signal io (2, 300);
    io.data[0][0] = amplitude;
    io.process (core, 0, 300);
    const auto& y = io.data[0];

    const auto peak = std::max_element (y.begin(), y.end(), [] (float a, float b) { return std::fabs (a) < std::fabs (b); });
    EXPECT_EQ (peak - y.begin(), centre);
    EXPECT_GT (*peak, 0.5f * amplitude);

    double sum = 0.0;
    // Symmetric kernels make the response symmetric about the centre sample.
    for (int k = 1; k <= centre; ++k)
        EXPECT_NEAR (y[(std::size_t) (centre - k)], y[(std::size_t) (centre + k)], 1e-8f) << "offset " << k;
    for (int i = 0; i < 300; ++i)
    {
        sum += y[(std::size_t) i];
        // The chain has a finite response, so everything past 2 · 62 = 124 samples must be exact
        // zeros.
        if (i > 2 * centre)
        {
            ASSERT_EQ (y[(std::size_t) i], 0.0f) << "sample " << i;
        }
    }
    // The samples summing to the amplitude means the chain's gain at DC is 1.
    EXPECT_NEAR (sum / amplitude, 1.0, 1e-3);

    for (float v : io.data[1])
        ASSERT_EQ (v, 0.0f);
}

// Clearing restarts the clipped path from silence but keeps the dry lines, and a new latency
// applies from the next sample on.
TEST (ClipCore, ClearingKeepsDryLines)
{
    struct Case
    {
        float mix;
        int newFactor;
        int expectedAt;
    };
    // An expectedAt of −1 means no sample is expected at all. With mix 1 only the clipped path is
    // heard, and clearing has dropped its pending response. With mix 0 the impulse written at
    // sample 0 is still in the dry line and appears at the new latency: 62, or 55 for factor 2. At
    // factor 1 the read position is the present sample, which has already passed sample 0.
    const Case cases[] = {
        { 1.0f, 8, -1 }, // the pending impulse response is gone
        { 0.0f, 8, 62 },
        { 0.0f, 2, 55 },
        { 0.0f, 1, -1 }, // already behind the read position of a zero latency
    };

    for (const auto& c : cases)
    {
        ClipCore core = makeCore (8, 0.0f, c.mix);
        Signal io (1, 200);
        io.data[0][0] = 0.01f;
        io.process (core, 0, 10);
        core.configureOs (c.newFactor);
        core.clearStages();
        io.process (core, 10, 190);

        for (int i = 10; i < 200; ++i)
            ASSERT_EQ (io.data[0][(std::size_t) i], i == c.expectedAt ? 0.01f : 0.0f)
                << "mix " << c.mix << ", factor " << c.newFactor << ", sample " << i;
    }
}

TEST (ClipCore, ChannelsBeyondPreparedCountAreUntouched)
{
    struct Case
    {
        int prepared, passed, processed;
    };
    // The expected count of processed channels is the least of prepared, passed and two. For
    // example, prepared 3 and passed 3 gives 2; the rest keep their input.
    for (const auto& c : { Case { 1, 2, 1 }, Case { 3, 3, 2 }, Case { 2, 1, 1 } })
    {
        ClipCore core = makeCore (4, 0.0f, 0.0f, c.prepared);
        Signal io (c.passed, 100);
        for (auto& channel : io.data)
            channel[0] = 0.5f;
        io.process (core, 0, 100);

        for (int ch = 0; ch < c.passed; ++ch)
        {
            const bool processed = ch < c.processed;
            EXPECT_EQ (io.data[(std::size_t) ch][0], processed ? 0.0f : 0.5f) << "channel " << ch;
            // Factor 4 has latency 60 and mix is 0, so a processed channel moves its 0.5 from
            // sample 0 to sample 60.
            EXPECT_EQ (io.data[(std::size_t) ch][60], processed ? 0.5f : 0.0f) << "channel " << ch;
        }
    }
}

// Constant input 2.0 at 1x: fully saturated, so the output is the ceiling when clipping and 2.0
// when not, which makes both smoothed values readable sample by sample.
TEST (ClipCore, TargetsGlideWithTwentyMillisecondOnePole)
{
    struct Case
    {
        float ceilingFrom, mixFrom, ceilingTo, mixTo;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.0f, 0.0f },  // clipper switched off
        { 0.0f, 0.0f, 0.0f, 1.0f },  // switched on
        { 0.0f, 1.0f, -6.0f, 1.0f }, // ceiling lowered
    };
    // The part of the gap left after n samples is decay^n; one step is taken before each output
    // sample, so sample i has decay^(i+1) left.
    const double decay = std::exp (-1.0 / (kSampleRate * kSmoothingSeconds));
    constexpr int length = 3000;

    for (const auto& c : cases)
    {
        // The first setTargets jumps to the start values; the second only sets the targets that
        // the values then glide toward.
        ClipCore core = makeCore (1, c.ceilingFrom, c.mixFrom); // first use: jumps
        core.setTargets (c.ceilingTo, c.mixTo);                 // glides
        Signal io (1, length);
        std::fill (io.data[0].begin(), io.data[0].end(), 2.0f);
        io.process (core, 0, length);

        for (int i = 0; i < length; ++i)
        {
            const double remaining = std::pow (decay, i + 1);
            const double ceilingDb = c.ceilingTo + (c.ceilingFrom - c.ceilingTo) * remaining;
            const double mix = c.mixTo + (c.mixFrom - c.mixTo) * remaining;
            // An input of 2.0 is at least twice every ceiling here, so the clipped value is the
            // ceiling gain to within the 1e-4 tolerance.
            const double wet = std::pow (10.0, ceilingDb / 20.0);
            ASSERT_NEAR (io.data[0][(std::size_t) i], 2.0 + (wet - 2.0) * mix, 1e-4)
                << "case " << (&c - cases) << ", sample " << i;
        }
    }
}

// The production path against the reference on random stereo material, in pieces of random
// length with new targets every piece; the last row also changes the factor on the way.
TEST (ClipCore, AgreesWithDirectFormReference)
{
    struct Case
    {
        std::vector<int> factors;
        float amplitude, ceilingLowDb, ceilingHighDb;
    };
    // An amplitude of 0.2 with ceilings of at least −3 dB (gain ≈ 0.708) stays under the knee at ≈
    // 0.496, so it tests the filters alone. Amplitudes of 1.5 and 3.0 drive hard into saturation.
    const Case cases[] = {
        { { 1 }, 0.2f, -3.0f, 0.0f },
        { { 1 }, 3.0f, -12.0f, 0.0f },
        { { 2 }, 0.2f, -3.0f, 0.0f },
        { { 2 }, 3.0f, -12.0f, 0.0f },
        { { 4 }, 0.2f, -3.0f, 0.0f },
        { { 4 }, 3.0f, -12.0f, 0.0f },
        { { 8 }, 0.2f, -3.0f, 0.0f },
        { { 8 }, 3.0f, -12.0f, 0.0f },
        { { 8 }, 0.8f, -1.0f, 0.0f }, // mostly inside the bend
        { { 8, 2, 1, 4, 8 }, 1.5f, -6.0f, 0.0f },
    };
    constexpr int length = 4000;

    for (const auto& c : cases)
    {
        // A fixed seed makes each case repeatable. Each target is drawn once and given to both
        // sides, so both follow the same sequence.
        std::mt19937 rng (1234);
        std::uniform_real_distribution<float> sample (-c.amplitude, c.amplitude);
        std::uniform_real_distribution<float> ceiling (c.ceilingLowDb, c.ceilingHighDb);
        std::uniform_int_distribution<int> pieceLength (1, 80);
        std::bernoulli_distribution mixOn (0.7);

        Signal input (2, length);
        for (auto& channel : input.data)
            for (auto& v : channel)
                v = sample (rng);

        // produced runs through ClipCore, while the reference overwrites input in place; the two
        // are compared afterwards.
        Signal produced = input;
        ReferenceCore reference;
        ClipCore core;
        core.prepare (kSampleRate, 2);

        // With five factors, for example, 4000 / 5 = 800. Each switch takes effect at the first
        // piece start at or after 0, 800, 1600 and so on, because pieces are never split.
        const int segment = length / (int) c.factors.size();
        int nextSwitch = 0;
        std::size_t factorIndex = 0;
        for (int start = 0; start < length;)
        {
            if (start >= nextSwitch && factorIndex < c.factors.size())
            {
                core.configureOs (c.factors[factorIndex]);
                core.clearStages();
                reference.configureOs (c.factors[factorIndex]);
                reference.clearStages();
                ++factorIndex;
                nextSwitch += segment;
            }

            // Pieces are 1 to 80 samples long, trimmed so the last one ends exactly at length.
            const int count = std::min (pieceLength (rng), length - start);
            const float ceilingDb = ceiling (rng);
            const float mix = mixOn (rng) ? 1.0f : 0.0f;
            core.setTargets (ceilingDb, mix);
            reference.setTargets (ceilingDb, mix);

            produced.process (core, start, count);
            reference.process (input.data, (std::size_t) start, (std::size_t) count);
            start += count;
        }

        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < (std::size_t) length; ++i)
                ASSERT_NEAR (produced.data[ch][i], input.data[ch][i], 1e-5f)
                    << "factors from " << c.factors.front() << ", amplitude " << c.amplitude
                    << ", channel " << ch << ", sample " << i;
    }
}

// The AVX2 build of the filter kernels is the baseline source compiled a second time for wider
// registers, with no fused multiply-adds, so both must give exactly the same floats: random
// stereo material through every factor, in pieces of random length with new targets every
// piece, half of it driven into the bend. Largest difference measured: 0.
TEST (ClipCore, BothKernelBuildsGiveTheSameFloats)
{
    if (! simd::hasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";

    constexpr int length = 6000;
    for (const int factor : { 1, 2, 4, 8 })
    {
        std::mt19937 rng (99);
        std::uniform_real_distribution<float> ceiling (-12.0f, 0.0f);
        std::uniform_int_distribution<int> pieceLength (1, 300);
        Signal input (2, length);
        for (auto& channel : input.data)
            for (std::size_t i = 0; i < channel.size(); ++i)
                channel[i] = std::uniform_real_distribution<float> (-1.0f, 1.0f) (rng) * (i < channel.size() / 2 ? 0.3f : 2.5f);

        Signal baseline = input, wide = input;
        // Both cores are prepared and configured identically, so the kernel set is the only
        // difference between them.
        ClipCore a, b;
        for (auto* core : { &a, &b })
        {
            core->prepare (kSampleRate, 2);
            core->configureOs (factor);
            core->clearStages();
        }
        a.setKernels (simd::Kernels::baseline);
        b.setKernels (simd::Kernels::avx2);
        ASSERT_EQ (a.getKernels(), simd::Kernels::baseline);
        ASSERT_EQ (b.getKernels(), simd::Kernels::avx2);

        for (int start = 0; start < length;)
        {
            const int count = std::min (pieceLength (rng), length - start);
            const float ceilingDb = ceiling (rng);
            a.setTargets (ceilingDb, 1.0f);
            b.setTargets (ceilingDb, 1.0f);
            baseline.process (a, start, count);
            wide.process (b, start, count);
            start += count;
        }

        float largest = 0.0f;
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < (std::size_t) length; ++i)
                largest = std::max (largest, std::abs (baseline.data[ch][i] - wide.data[ch][i]));
        EXPECT_EQ (largest, 0.0f) << "factor " << factor;
    }
}
} // namespace
