#include "ClipCore.h"

#include "DspMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace
{
// Curve shape: identity below the knee, then (a^p + 1)^(-1/p) bends it into the ceiling.
constexpr float kKnee = 0.7f;              // fraction of the ceiling
constexpr float kShape = 51.18957138f;     // p
constexpr float kInvShape = 0.0195352286f; // 1 / p, kept as its own rounded constant
// From here on a^-p (1.39^-p is about 4.8e-8) is below half an ulp of 1, so a^-p + 1 rounds to
// exactly 1 and the curve to exactly +-1: the two powf calls can be skipped without changing the
// result.
constexpr float kSaturated = 1.39f;

constexpr double kSmoothingSeconds = 0.02; // one-pole time constant of ceiling and mix
constexpr double kDefaultSampleRate = 44100.0;

// Zero-stuffing halves the level of everything below the new Nyquist; the interpolators make up
// for it.
constexpr float kInterpolationGain = 2.0f;
constexpr int kHighestFactor = 8;

// Stage 1: 111-tap linear-phase low-pass between the host rate and 2x; taps 0..55, the last one
// being the centre. Flat to 0.4 fs, -1 dB at 0.44 fs, at least 78.7 dB down from 0.5 fs.
constexpr std::array<float, 56> kStage1HalfTaps {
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

// Half-band stages: every even tap but the centre is zero; the odd taps h[1], h[3], ... up to the
// one next to the centre.
constexpr float kHalfBandCentre = 0.5f;
constexpr std::array<float, 5> kStage2OddTaps { 0.00112073508f, -0.00710902875f, 0.0261923838f,
                                                -0.0779470876f, 0.307761222f };
constexpr std::array<float, 4> kStage3OddTaps { -0.00159973744f, 0.0137118241f, -0.0628044531f,
                                                0.300692052f };

// Polyphase branches of stage 1. Branch taps h[2k + phase] are themselves symmetric, so only the
// first half (plus the centre for the odd branch) is kept.
constexpr std::size_t kStage1BranchHalf = 28;

constexpr std::array<float, kStage1BranchHalf> stage1Branch (int phase, float gain)
{
    std::array<float, kStage1BranchHalf> taps {};
    for (std::size_t k = 0; k < taps.size(); ++k)
        taps[k] = gain * kStage1HalfTaps[2 * k + (std::size_t) phase];
    return taps;
}

template <std::size_t N>
constexpr std::array<float, N> scaled (const std::array<float, N>& taps, float gain)
{
    std::array<float, N> out {};
    for (std::size_t k = 0; k < N; ++k)
        out[k] = gain * taps[k];
    return out;
}

// Scaling by a power of two is exact, so folding the gain into the taps changes no result.
constexpr auto kStage1EvenDecimate = stage1Branch (0, 1.0f);
constexpr auto kStage1OddDecimate = stage1Branch (1, 1.0f);
constexpr auto kStage1EvenInterpolate = stage1Branch (0, kInterpolationGain);
constexpr auto kStage1OddInterpolate = stage1Branch (1, kInterpolationGain);
constexpr auto kStage2OddInterpolate = scaled (kStage2OddTaps, kInterpolationGain);
constexpr auto kStage3OddInterpolate = scaled (kStage3OddTaps, kInterpolationGain);

// Output samples computed together. The filters keep the lane loop innermost so that each tap
// becomes one vector multiply-add per group of lanes, with the accumulators in registers (eight
// SSE registers at 32 lanes). Fewer lanes let GCC -O3 unroll the lane loop completely and
// vectorise across taps instead, which is several times slower. Passes are padded up to whole
// groups: the extra outputs land in the slack behind the valid samples and are never read.
constexpr int kLanes = 32;

// y[i] (+)= sum over k < Taps of c[k] x[i - k] for a symmetric c, with x holding Taps - 1
// samples of history in front. pairTaps holds c[0 .. Taps/2 - 1] and, for odd Taps, the centre.
template <int Taps, bool Accumulate>
GRUMBOLT_ALWAYS_INLINE void symmetricFir (const float* x, const float* pairTaps, float* y, int count)
{
    constexpr int pairs = Taps / 2;

    for (int i0 = 0; i0 < count; i0 += kLanes)
    {
        float acc[kLanes];
        for (int l = 0; l < kLanes; ++l)
            acc[l] = Accumulate ? y[i0 + l] : 0.0f;

        for (int k = 0; k < pairs; ++k)
        {
            const float c = pairTaps[k];
            const float* newer = x + i0 - k;
            const float* older = x + i0 - (Taps - 1) + k;
            for (int l = 0; l < kLanes; ++l)
                acc[l] += c * (newer[l] + older[l]);
        }

        if constexpr (Taps % 2 == 1)
        {
            const float c = pairTaps[pairs];
            const float* centre = x + i0 - pairs;
            for (int l = 0; l < kLanes; ++l)
                acc[l] += c * centre[l];
        }

        for (int l = 0; l < kLanes; ++l)
            y[i0 + l] = acc[l];
    }
}

// Stage 1 interpolation: the even outputs use taps h[0], h[2], ... (56 of them), the odd outputs
// h[1], h[3], ... (55), both over the same input history.
GRUMBOLT_ALWAYS_INLINE void interpolateStage1 (const float* x, float* even, float* odd, int count)
{
    symmetricFir<56, false> (x, kStage1EvenInterpolate.data(), even, count);
    symmetricFir<55, false> (x, kStage1OddInterpolate.data(), odd, count);
}

// y[m] = sum_j h[j] w[2m - j]: even taps meet even samples w[2m - 2k], odd taps odd samples
// w[2m - 2k - 1], which is odd[m - 1 - k].
GRUMBOLT_ALWAYS_INLINE void decimateStage1 (const float* even, const float* odd, float* y, int count)
{
    symmetricFir<56, false> (even, kStage1EvenDecimate.data(), y, count);
    symmetricFir<55, true> (odd - 1, kStage1OddDecimate.data(), y, count);
}

// The even outputs reduce to the centre tap times the gain, which is exactly the input delayed.
template <int Delay>
GRUMBOLT_ALWAYS_INLINE void interpolateHalfBand (const float* x, const float* oddTaps, float* even, float* odd, int count)
{
    for (int i0 = 0; i0 < count; i0 += kLanes)
        for (int l = 0; l < kLanes; ++l)
            even[i0 + l] = x[i0 + l - Delay];

    symmetricFir<2 * Delay, false> (x, oddTaps, odd, count);
}

template <int Delay>
GRUMBOLT_ALWAYS_INLINE void decimateHalfBand (const float* even, const float* odd, const float* oddTaps, float* y, int count)
{
    for (int i0 = 0; i0 < count; i0 += kLanes)
        for (int l = 0; l < kLanes; ++l)
            y[i0 + l] = kHalfBandCentre * even[i0 + l - Delay];

    symmetricFir<2 * Delay, true> (odd - 1, oddTaps, y, count);
}

GRUMBOLT_ALWAYS_INLINE void interleave (const float* even, const float* odd, float* out, int count)
{
    for (int i0 = 0; i0 < count; i0 += kLanes)
        for (int l = 0; l < kLanes; ++l)
        {
            out[2 * (i0 + l)] = even[i0 + l];
            out[2 * (i0 + l) + 1] = odd[i0 + l];
        }
}

GRUMBOLT_ALWAYS_INLINE void deinterleave (const float* in, float* even, float* odd, int count)
{
    for (int i0 = 0; i0 < count; i0 += kLanes)
        for (int l = 0; l < kLanes; ++l)
        {
            even[i0 + l] = in[2 * (i0 + l)];
            odd[i0 + l] = in[2 * (i0 + l) + 1];
        }
}

// The curve above the knee. Below 1 and above it the same function, written so that neither
// branch overflows.
inline float bend (float u, float a)
{
    if (a < 1.0f)
        return u / std::pow (std::pow (a, kShape) + 1.0f, kInvShape);

    const float s = u > 0.0f ? 1.0f : -1.0f;
    if (a >= kSaturated)
        return s;
    return s * std::pow (std::pow (a, -kShape) + 1.0f, -kInvShape);
}

// Stage delays in host samples: a stage's interpolator and decimator together delay by
// length - 1 samples of its higher rate.
constexpr int stageDelay (int length, int stage) { return (length - 1) >> stage; }
} // namespace

template <int InputHistory, int EvenHistory, int OddHistory, int MaxCount>
void ClipCore::StageLines<InputHistory, EvenHistory, OddHistory, MaxCount>::clear()
{
    input.fill (0.0f);
    even.fill (0.0f);
    odd.fill (0.0f);
}

template <int InputHistory, int EvenHistory, int OddHistory, int MaxCount>
void ClipCore::StageLines<InputHistory, EvenHistory, OddHistory, MaxCount>::retain (int count)
{
    // Destination lies before the source, so a forward copy is safe when they overlap.
    std::copy (input.begin() + count, input.begin() + count + InputHistory, input.begin());
    std::copy (even.begin() + count, even.begin() + count + EvenHistory, even.begin());
    std::copy (odd.begin() + count, odd.begin() + count + OddHistory, odd.begin());
}

ClipCore::ClipCore()
{
    prepare (kDefaultSampleRate, kMaxChannels);
}

void ClipCore::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    kernels = simd::best();
    channels = std::clamp (numChannels, 0, kMaxChannels);
    alpha = (float) (1.0 - std::exp (-1.0 / (sampleRate * kSmoothingSeconds)));
    firstUse = true;
    configureOs (kHighestFactor);
    clearStages();
    // Unlike a change of factor, a new start keeps nothing of the audio before it.
    for (auto& ch : lines)
    {
        ch.dryLine.fill (0.0f);
        ch.dryWrite = 0;
    }
}

void ClipCore::configureOs (int requestedFactor)
{
    const bool supported = requestedFactor == 1 || requestedFactor == 2 || requestedFactor == 4;
    factor = supported ? requestedFactor : kHighestFactor;

    latency = 0;
    if (factor >= 2)
        latency += stageDelay (kStage1Length, 1);
    if (factor >= 4)
        latency += stageDelay (kStage2Length, 2);
    if (factor >= 8)
        latency += stageDelay (kStage3Length, 3);
}

void ClipCore::clearStages()
{
    for (auto& ch : lines)
    {
        ch.stage1.clear();
        ch.stage2.clear();
        ch.stage3.clear();
    }
}

void ClipCore::setTargets (float ceilingDb, float mix)
{
    ceilingTarget = ceilingDb;
    mixTarget = mix;

    if (firstUse)
    {
        ceilingSmoothed = ceilingTarget;
        mixSmoothed = mixTarget;
        firstUse = false;
    }
}

float ClipCore::clip (float v, float ceiling)
{
    const float u = v / ceiling;
    const float a = std::fabs (u);

    // Identity: returning v itself spares ceiling * (v / ceiling) its rounding.
    if (a < kKnee)
        return v;

    return ceiling * bend (u, a);
}

void ClipCore::process (float* const* channelData, int numChannels, int numSamples)
{
    static_assert (kPass % kLanes == 0, "padded passes must fit the stage buffers");
    const int active = std::min (numChannels, channels);

    for (int start = 0; start < numSamples; start += kPass)
    {
        const int count = std::min (kPass, numSamples - start);
        advanceSmoothing (count);

        for (int ch = 0; ch < active; ++ch)
            processChannel (lines[(std::size_t) ch], channelData[ch] + start, count);
    }
}

void ClipCore::advanceSmoothing (int count)
{
    float ceilingDb = ceilingSmoothed;
    float mix = mixSmoothed;
    float lowest = std::numeric_limits<float>::max();

    for (int i = 0; i < count; ++i)
    {
        ceilingDb += alpha * (ceilingTarget - ceilingDb);
        mix += alpha * (mixTarget - mix);

        if (ceilingDb != cachedCeilingDb)
        {
            cachedCeilingDb = ceilingDb;
            cachedCeilingLinear = dspmath::gainFromDb (ceilingDb);
        }

        passCeiling[(std::size_t) i] = cachedCeilingLinear;
        passMix[(std::size_t) i] = mix;
        lowest = std::min (lowest, cachedCeilingLinear);
    }

    ceilingSmoothed = ceilingDb;
    mixSmoothed = mix;
    lowestCeiling = lowest;
}

void ClipCore::processChannel (Channel& ch, float* io, int count)
{
    static_assert ((kDryLength & (kDryLength - 1)) == 0, "the dry line wraps with a mask");
    static_assert (kDryLength > stageDelay (kStage1Length, 1) + stageDelay (kStage2Length, 2)
                                    + stageDelay (kStage3Length, 3),
                   "the dry line must cover the largest latency");
    constexpr int mask = kDryLength - 1;

    int write = ch.dryWrite;
    for (int i = 0; i < count; ++i)
    {
        ch.dryLine[(std::size_t) write] = io[i];
        dry[(std::size_t) i] = ch.dryLine[(std::size_t) ((write + kDryLength - latency) & mask)];
        write = (write + 1) & mask;
    }
    ch.dryWrite = write;

    computeWet (ch, io, count);

    for (int i = 0; i < count; ++i)
    {
        const auto s = (std::size_t) i;
        io[i] = dry[s] + (wet[s] - dry[s]) * passMix[s];
    }
}

void ClipCore::computeWet (Channel& ch, const float* in, int count)
{
    if (kernels == simd::Kernels::avx2)
        computeWetAvx2 (ch, in, count);
    else
        computeWetBaseline (ch, in, count);
}

void ClipCore::computeWetBaseline (Channel& ch, const float* in, int count)
{
    computeWetBody (ch, in, count);
}

void ClipCore::computeWetAvx2 (Channel& ch, const float* in, int count)
{
    computeWetBody (ch, in, count);
}

void ClipCore::computeWetBody (Channel& ch, const float* in, int count)
{
    if (factor == 1)
    {
        std::copy (in, in + count, wet.begin());
        clipBranch (wet.data(), count, 0);
        return;
    }

    auto& s1 = ch.stage1;
    std::copy (in, in + count, s1.newInput());

    if (factor == 2)
    {
        interpolateStage1 (s1.newInput(), s1.newEven(), s1.newOdd(), count);
        clipBranch (s1.newEven(), count, 0);
        clipBranch (s1.newOdd(), count, 0);
    }
    else
    {
        auto& s2 = ch.stage2;
        const int count2 = 2 * count;
        interpolateStage1 (s1.newInput(), branchEven.data(), branchOdd.data(), count);
        interleave (branchEven.data(), branchOdd.data(), s2.newInput(), count);

        if (factor == 4)
        {
            interpolateHalfBand<kStage2Delay> (s2.newInput(), kStage2OddInterpolate.data(),
                                               s2.newEven(), s2.newOdd(), count2);
            clipBranch (s2.newEven(), count2, 1);
            clipBranch (s2.newOdd(), count2, 1);
        }
        else
        {
            auto& s3 = ch.stage3;
            const int count3 = 4 * count;
            interpolateHalfBand<kStage2Delay> (s2.newInput(), kStage2OddInterpolate.data(),
                                               branchEven.data(), branchOdd.data(), count2);
            interleave (branchEven.data(), branchOdd.data(), s3.newInput(), count2);
            interpolateHalfBand<kStage3Delay> (s3.newInput(), kStage3OddInterpolate.data(),
                                               s3.newEven(), s3.newOdd(), count3);
            clipBranch (s3.newEven(), count3, 2);
            clipBranch (s3.newOdd(), count3, 2);

            decimateHalfBand<kStage3Delay> (s3.newEven(), s3.newOdd(), kStage3OddTaps.data(),
                                            decimated.data(), count3);
            deinterleave (decimated.data(), s2.newEven(), s2.newOdd(), count2);
            s3.retain (count3);
        }

        decimateHalfBand<kStage2Delay> (s2.newEven(), s2.newOdd(), kStage2OddTaps.data(),
                                        decimated.data(), count2);
        deinterleave (decimated.data(), s1.newEven(), s1.newOdd(), count);
        s2.retain (count2);
    }

    decimateStage1 (s1.newEven(), s1.newOdd(), wet.data(), count);
    s1.retain (count);
}

void ClipCore::clipBranch (float* data, int count, int shift) const
{
    // Screen against the lowest ceiling of the pass first: most material stays below the knee
    // and then nothing changes. A value at the knee itself leaves the curve within rounding of
    // the identity, so the screen needs no margin.
    const float kneeLevel = kKnee * lowestCeiling;
    const int whole = count - count % kLanes;
    int above = 0;

    for (int i0 = 0; i0 < whole; i0 += kLanes)
        for (int l = 0; l < kLanes; ++l)
            above |= (int) (std::fabs (data[i0 + l]) >= kneeLevel);

    for (int i = whole; i < count; ++i)
        above |= (int) (std::fabs (data[i]) >= kneeLevel);

    if (above == 0)
        return;

    for (int i = 0; i < count; ++i)
        data[i] = clip (data[i], passCeiling[(std::size_t) (i >> shift)]);
}
