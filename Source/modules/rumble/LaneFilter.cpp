#include "LaneFilter.h"

#include "SampleTanh.h"
#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr double kButterworthQ = 0.7071;
constexpr double kResonanceQSpan = 9.3;  // Q added at full resonance, high and low cut
constexpr double kMaxCutoffRatio = 0.45; // of the sample rate
constexpr float kMinCutoffHz = 20.0f;
constexpr double kCrossfadeSeconds = 0.008;
constexpr int kCutoffUpdateInterval = 8;   // samples between per-sample cutoff updates
constexpr float kEnvelopeActive = 0.0001f; // envelope 2 above this needs per-sample cutoffs
constexpr float kEnvelopeOctaves = 4.0f;   // cutoff octaves at envelope 2 = 1
constexpr double kSideHighPassHz = 120.0;
constexpr double kLowCutInitialHz = 20.0;

// Comb feedback from resonance 0..1: 0.66 + span * res^curve, limited to 0..0.95
constexpr double kCombFeedbackBase = 0.66;
constexpr double kCombFeedbackSpan = 0.28999996;
constexpr double kCombFeedbackCurve = 0.3;
constexpr double kCombFeedbackMax = 0.95;

// Dirty resonance is kept as r * scale + offset (0.1 .. 10)
constexpr float kDirtyResonanceScale = 9.9f;
constexpr float kDirtyResonanceOffset = 0.1f;

constexpr double kBassShelfHz = 110.0;
constexpr double kBassShelfQ = 0.7071;
constexpr float kBassShelfGain = 2.818f; // +9 dB

// Drive
constexpr float kDriveRangeDb = 24.0f;  // pre-gain span over the drive travel
constexpr float kDriveOffsetDb = -6.0f; // pre-gain at the bottom of the travel
constexpr double kShaperDepth = 2.25;   // shaper passes when driven (two full, a quarter)
constexpr double kShaperScale = 0.85;
constexpr double kShaperHalf = 0.5;
// The shaper's angles are rounded figures of its own, not pi, and its output depends on them
// to the last bit: kShaperInvPi is 1 / 3.14159266, kShaperMaxAngle pi / 2 to eight places.
constexpr double kShaperInvPi = 0.3183098855343009;
constexpr double kShaperSlope = 1.036725558;
constexpr double kShaperFactor = 1.557079633; // per full pass; also scales the slew term
constexpr double kShaperFactorExcess = 0.557079633;
constexpr double kShaperMaxSlewAngle = 3.1415926;
constexpr double kShaperMaxAngle = 1.57079633;

float limitCutoff (float hz, float maxCutoff)
{
    return std::clamp (hz, kMinCutoffHz, maxCutoff);
}

//==============================================================================================
// The shaper, two samples per register (SSE2 on x86-64, NEON on arm64), written with the
// GCC/Clang vector extensions. Its seven sines per sample are what the drive costs, and the
// library sine is one call per value; this one works on lanes and agrees with it to about an
// ulp (the tests compare the two).
using Lanes = double __attribute__ ((vector_size (16)));
using LaneBits = std::int64_t __attribute__ ((vector_size (16)));
constexpr int kShaperGroups = 4; // registers in flight, so that the sines overlap
constexpr int kShaperStride = 2 * kShaperGroups;

inline Lanes splat (double v) { return Lanes { v, v }; }

inline Lanes select (LaneBits mask, Lanes a, Lanes b)
{
    return (Lanes) (((LaneBits) a & mask) | ((LaneBits) b & ~mask));
}

inline Lanes lanesMin (Lanes a, Lanes b) { return select ((LaneBits) (a < b), a, b); }

inline Lanes lanesAbs (Lanes x)
{
    constexpr std::int64_t magnitudeBits = 0x7fffffffffffffff;
    return (Lanes) ((LaneBits) x & LaneBits { magnitudeBits, magnitudeBits });
}

// sin x: subtract the nearest multiple k of pi in two parts (exact for the small k met here),
// then the Taylor series to r^19, which is within 3e-16 of sin r on [-pi/2, pi/2]. Adding
// 1.5 * 2^52 rounds x / pi to k and leaves the parity of k in the lowest mantissa bit, which
// is the sign to apply.
inline Lanes lanesSin (Lanes x)
{
    constexpr double invPi = 1.0 / dspmath::pi<double>;
    constexpr double piHigh = dspmath::pi<double>; // pi rounded to double; piLow is the rest
    constexpr double piLow = 1.2246467991473532e-16;
    constexpr double roundingShift = 6755399441055744.0;

    const Lanes shifted = x * splat (invPi) + splat (roundingShift);
    const Lanes k = shifted - splat (roundingShift);
    const Lanes r = (x - k * splat (piHigh)) - k * splat (piLow);
    const Lanes r2 = r * r;
    Lanes p = r2 * splat (-1.0 / 121645100408832000.0) + splat (1.0 / 355687428096000.0);
    p = p * r2 - splat (1.0 / 1307674368000.0);
    p = p * r2 + splat (1.0 / 6227020800.0);
    p = p * r2 - splat (1.0 / 39916800.0);
    p = p * r2 + splat (1.0 / 362880.0);
    p = p * r2 - splat (1.0 / 5040.0);
    p = p * r2 + splat (1.0 / 120.0);
    p = p * r2 - splat (1.0 / 6.0);
    const Lanes s = r + r * r2 * p;
    return (Lanes) ((LaneBits) s ^ ((LaneBits) shifted << 63));
}

inline Lanes load (const double* p) { return Lanes { p[0], p[1] }; }

// count is a multiple of kShaperStride.
void shapeBlock (const double* in, const double* previous, double* out, int count) noexcept
{
    const Lanes zero = splat (0.0);
    const Lanes maxAngle = splat (kShaperMaxAngle);
    for (int i = 0; i < count; i += kShaperStride)
    {
        Lanes a[kShaperGroups], g2[kShaperGroups];
        for (int l = 0; l < kShaperGroups; ++l)
        {
            // Each pass bends the wave towards a sine-shaped knee; the slew term g2 makes the
            // bend depend on how fast the input moves, which gives the drive its edge.
            const Lanes z = load (in + i + 2 * l);
            const Lanes delta = z - load (previous + i + 2 * l);
            const Lanes s = lanesSin (lanesMin (lanesAbs (delta), splat (kShaperMaxSlewAngle)));
            g2[l] = select ((LaneBits) (delta > zero), s, -s) * splat (kShaperSlope) * z * splat (kShaperFactor);
            a[l] = z;
        }

        for (double n = kShaperDepth; n > 0.0; n -= 1.0)
        {
            const double factor = n > 1.0 ? kShaperFactor : (kShaperHalf * kShaperFactorExcess + 1.0) * n;
            const Lanes upKeep = splat (1.0 - (factor - kShaperInvPi)), upBend = splat (factor - kShaperInvPi);
            const Lanes downKeep = splat (1.0 - (factor + kShaperInvPi)), downBend = splat (factor + kShaperInvPi);
            for (int l = 0; l < kShaperGroups; ++l)
            {
                const Lanes inner = lanesSin (lanesMin (lanesAbs (a[l]) + g2[l], maxAngle));
                const Lanes w = lanesSin (lanesMin (inner * splat (factor) + g2[l], maxAngle));
                const Lanes up = a[l] * (upKeep + g2[l]) + (upBend + g2[l]) * w;
                const Lanes down = a[l] * (downKeep + g2[l]) - (downBend + g2[l]) * w;
                a[l] = select ((LaneBits) (a[l] > zero), up, down);
            }
        }

        for (int l = 0; l < kShaperGroups; ++l)
        {
            out[i + 2 * l] = a[l][0];
            out[i + 2 * l + 1] = a[l][1];
        }
    }
}
} // namespace

//==============================================================================================
void LaneFilter::DriveStage::setDrive (float d)
{
    if (d == lastDrive)
        return;
    lastDrive = d;

    if (d <= 0.0f)
    {
        bypassed = true;
        preGain = 1.0f;
        postGain = 1.0f;
        return;
    }

    bypassed = false;
    preGain = dspmath::gainFromDb (kDriveRangeDb * d + kDriveOffsetDb);

    const float position = 4.0f * d;
    const int index = std::clamp ((int) position, 0, 3);
    const float fraction = position - (float) index;
    const float postDb = kDrivePostDb[(std::size_t) index]
                         + (kDrivePostDb[(std::size_t) index + 1] - kDrivePostDb[(std::size_t) index]) * fraction;
    postGain = dspmath::gainFromDb (-postDb);
}

void LaneFilter::DriveStage::process (float* const* channels, int numChannels, int n, LevelRamp& drive) noexcept
{
    jassert (n <= kMaxBlock && numChannels <= (int) previous.size());
    bool anyShaped = false;
    for (int i = 0; i < n; ++i)
    {
        setDrive (std::clamp (drive.advance (1), 0.0f, 1.0f));
        blockPre[(std::size_t) i] = preGain;
        blockPost[(std::size_t) i] = postGain;
        blockShaped[(std::size_t) i] = ! bypassed;
        anyShaped = anyShaped || ! bypassed;
    }

    // Lanes past n hold stale but finite values; their results are not used.
    const int padded = (n + kShaperStride - 1) / kShaperStride * kShaperStride;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* data = channels[ch];
        double last = previous[(std::size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            float x = data[i] * blockPre[(std::size_t) i];
            const float magnitude = std::fabs (x);
            if (magnitude > 1.0f)
                x = std::copysign (1.0f + sampleTanh (magnitude - 1.0f), x);
            shaperIn[(std::size_t) i] = x;
            shaperPrevious[(std::size_t) i] = last;
            last = x;
        }
        previous[(std::size_t) ch] = last;

        if (anyShaped)
            shapeBlock (shaperIn.data(), shaperPrevious.data(), shaperOut.data(), padded);

        for (int i = 0; i < n; ++i)
        {
            const auto k = (std::size_t) i;
            const float y = blockShaped[k] ? (float) (shaperOut[k] * kShaperScale) : (float) shaperIn[k];
            data[i] = y * blockPost[k];
        }
    }
}

//==============================================================================================
void LaneFilter::Svf::setCoefficients (double newG, double q)
{
    const double rr = 1.0 / q;
    g = (float) newG;
    r = (float) rr;
    h = (float) (1.0 / (newG * newG + rr * newG + 1.0));
}

void LaneFilter::Svf::setup (double sampleRate, double cutoffHz, double q)
{
    setCoefficients (std::tan (dspmath::pi<double> * cutoffHz / sampleRate), q);
}

//==============================================================================================
void LaneFilter::prepare (double newSampleRate, int numChannels, int initialModel)
{
    sampleRate = newSampleRate;
    currentModel = targetModel = std::clamp (initialModel, (int) clean, (int) dirty);
    crossfadeLength = std::max (1, (int) (sampleRate * kCrossfadeSeconds));

    // A cutoff kept from a higher rate may lie above this rate's limit.
    lastCutoff = limitCutoff (lastCutoff, (float) (kMaxCutoffRatio * sampleRate));
    for (auto& c : combs)
    {
        c.prepare (sampleRate);
        c.setFrequency (lastCutoff);
    }
    setCutoff (lastCutoff);

    zFilter.prepare (sampleRate, numChannels);
    setBass (makeBassShelf (sampleRate));
    lowCutFilter.setup (sampleRate, kLowCutInitialHz, kButterworthQ);
    sideHighPass1.setup (sampleRate, kSideHighPassHz, kButterworthQ);
    sideHighPass2.setup (sampleRate, kSideHighPassHz, kButterworthQ);
    reset();
}

void LaneFilter::reset()
{
    filterA.reset();
    filterB.reset();
    for (auto& c : combs)
        c.clear();
    zFilter.reset();
    for (auto& b : bass)
        b.reset();
    driveStage.reset();
    lowCutFilter.reset();
    sideHighPass1.reset();
    sideHighPass2.reset();
    crossfadeCounter = -1;
    targetModel = currentModel;
    updateCounter = 0;
}

void LaneFilter::setBass (juce::dsp::IIR::Coefficients<float>::Ptr shelf)
{
    jassert (shelf != nullptr);
    if (shelf == nullptr)
        return;
    for (auto& b : bass)
        b.set (*shelf);
}

juce::dsp::IIR::Coefficients<float>::Ptr LaneFilter::makeBassShelf (double sampleRate)
{
    return juce::dsp::IIR::Coefficients<float>::makeLowShelf (sampleRate, (float) kBassShelfHz, (float) kBassShelfQ,
                                                              kBassShelfGain);
}

void LaneFilter::setCutoff (float hz)
{
    highCutG = std::tan (dspmath::pi<double> * (double) hz / sampleRate);
    filterA.setCoefficients (highCutG, resonanceQ);
    filterB.setCoefficients (highCutG, kButterworthQ);
    if (usesComb())
        for (auto& c : combs)
            c.setFrequency (hz);
    lastCutoff = hz;
}

void LaneFilter::clearModelState (int model)
{
    switch (model)
    {
        case comb:
            for (auto& c : combs)
                c.clear();
            break;
        case dirty:
            zFilter.reset();
            break;
        default:
            filterA.reset();
            filterB.reset();
            break;
    }
}

float LaneFilter::modelOut (int model, int channel, float x) noexcept
{
    switch (model)
    {
        case comb:
            return combs[(std::size_t) channel].process (x);
        case dirty:
            if (channel == 0)
                zFilter.setLowPass (lastCutoff, (dirtyResonance - kDirtyResonanceOffset) / kDirtyResonanceScale);
            return (float) zFilter.processSample (channel, x);
        default:
            return filterB.lowPass (channel, filterA.lowPass (channel, x));
    }
}

void LaneFilter::processChunk (float* const* channels, int numChannels, int n, const float* env2,
                               const ChunkSettings& settings, LevelRamp& highCut, LevelRamp& lowCut,
                               LevelRamp& drive, float* scopeOut)
{
    const int numCh = std::min (numChannels, kMaxChannels);
    if (numCh <= 0 || n <= 0)
        return;

    selectModel (settings.model);

    const float maxCutoff = (float) (kMaxCutoffRatio * sampleRate);
    setChunkFilters (settings, lowCut, n, maxCutoff);

    const CutoffPath cutoff { highCut, env2, settings.moveMultiplier, maxCutoff, needsPerSampleCutoff (env2, n) };
    if (! cutoff.perSample)
        setCutoff (limitCutoff (highCut.advance (n) * settings.moveMultiplier, maxCutoff));

    driveChunk (channels, numCh, n, drive);
    filterSamples (channels, numCh, n, cutoff, scopeOut);
}

void LaneFilter::selectModel (int model)
{
    const int requested = std::clamp (model, (int) clean, (int) dirty);
    if (requested != currentModel && crossfadeCounter < 0)
    {
        targetModel = requested;
        crossfadeCounter = 0;
        clearModelState (requested);
    }
}

void LaneFilter::setChunkFilters (const ChunkSettings& settings, LevelRamp& lowCut, int n, float maxCutoff)
{
    const float lowCutHz = limitCutoff (lowCut.advance (n), maxCutoff);
    const double lowQ = kButterworthQ + kResonanceQSpan * std::clamp ((double) settings.lowResonance, 0.0, 1.0);
    lowCutFilter.setup (sampleRate, lowCutHz, lowQ);

    const double res = std::clamp ((double) settings.resonance, 0.0, 1.0);
    resonanceQ = kButterworthQ + kResonanceQSpan * res;
    filterA.setCoefficients (highCutG, resonanceQ);

    if (usesComb())
    {
        const float fb = (float) std::clamp (kCombFeedbackBase + kCombFeedbackSpan * std::pow (res, kCombFeedbackCurve),
                                             0.0, kCombFeedbackMax);
        for (auto& c : combs)
            c.setFeedback (fb);
    }
    dirtyResonance = (float) res * kDirtyResonanceScale + kDirtyResonanceOffset;
}

bool LaneFilter::needsPerSampleCutoff (const float* env2, int n) const
{
    float envelopePeak = 0.0f;
    if (env2 != nullptr)
        for (int i = 0; i < n; ++i)
            envelopePeak = std::max (envelopePeak, env2[i]);

    return currentModel == comb || currentModel == dirty || targetModel == comb || targetModel == dirty
           || envelopePeak > kEnvelopeActive;
}

void LaneFilter::driveChunk (float* const* channels, int numCh, int n, LevelRamp& drive)
{
    // The shaper does not depend on the cutoff, so it runs over the whole chunk first, in blocks.
    for (int start = 0; start < n; start += DriveStage::kMaxBlock)
    {
        float* part[kMaxChannels] { channels[0] + start, numCh > 1 ? channels[1] + start : nullptr };
        driveStage.process (part, numCh, std::min (DriveStage::kMaxBlock, n - start), drive);
    }
}

// The per-sample steps are inline: only filterSamples calls them, once a sample.
inline void LaneFilter::followCutoff (const CutoffPath& cutoff, int i) noexcept
{
    const float ramp = cutoff.ramp.advance (1);
    if (updateCounter-- <= 1)
    {
        updateCounter = kCutoffUpdateInterval;
        const float e2 = cutoff.env2 != nullptr ? cutoff.env2[i] : 0.0f;
        setCutoff (limitCutoff (ramp * cutoff.moveMultiplier * std::exp2 (kEnvelopeOctaves * e2), cutoff.maxCutoff));
    }
}

inline float LaneFilter::highCutOut (int channel, float x) noexcept
{
    if (crossfadeCounter < 0)
        return modelOut (currentModel, channel, x);

    const float t = (float) crossfadeCounter / (float) crossfadeLength;
    return (1.0f - t) * modelOut (currentModel, channel, x) + t * modelOut (targetModel, channel, x);
}

inline void LaneFilter::advanceCrossfade() noexcept
{
    if (crossfadeCounter >= 0 && ++crossfadeCounter >= crossfadeLength)
    {
        currentModel = targetModel;
        crossfadeCounter = -1;
    }
}

inline void LaneFilter::narrowSide (float& left, float& right) noexcept
{
    // Only the side is high-passed: below 120 Hz the rumble collapses to mono.
    const float mid = (left + right) * 0.5f;
    const float side = sideHighPass2.highPass (0, sideHighPass1.highPass (0, (left - right) * 0.5f));
    left = mid + side;
    right = mid - side;
}

void LaneFilter::filterSamples (float* const* channels, int numCh, int n, const CutoffPath& cutoff, float* scopeOut) noexcept
{
    float* left = channels[0];
    float* right = numCh > 1 ? channels[1] : nullptr;

    // One pass per sample over both channels: the channels' recursive filters are independent,
    // so their chains overlap.
    for (int i = 0; i < n; ++i)
    {
        for (int ch = 0; ch < numCh; ++ch)
        {
            float& y = channels[ch][i];
            y = lowCutFilter.highPass (ch, bass[(std::size_t) ch].process (y));
        }

        if (cutoff.perSample)
            followCutoff (cutoff, i);

        for (int ch = 0; ch < numCh; ++ch)
        {
            float& y = channels[ch][i];
            y = highCutOut (ch, y);
        }
        advanceCrossfade();

        if (right != nullptr)
        {
            narrowSide (left[i], right[i]);
            if (scopeOut != nullptr)
                scopeOut[i] = (left[i] + right[i]) * 0.5f;
        }
        else if (scopeOut != nullptr)
        {
            scopeOut[i] = left[i];
        }
    }
}
