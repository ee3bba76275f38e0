/*
 * Renders a sixteen-line feedback delay reverb from a mono input into a stereo pair. The input
 * passes a band filter and an eight-line diffuser, whose diffused and early outputs feed the
 * lines. Each line read then goes through a per-line band filter and an orthogonal mix, and is
 * written back scaled by its feedback gain. updateTargets turns size and motion into delays,
 * gains, density and output level, clamping delays to the line length, so prepare sizes the lines
 * before calling it. processBlock handles whole runs while no delay or gain is gliding and falls
 * back to the per-sample step while they are.
 */
#include "ModalReverb.h"
#include "DiffusedBlock.h"
#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kLineMargin = 8; // samples beyond the longest delay
constexpr float kMinDelaySamples = 4.0f;
constexpr int kDelayHeadroom = 3; // a delay stays this far below its line's length

constexpr double kDecayFloorSeconds = 0.2; // T = 0.2 * 12.5^size
constexpr double kDecayGrowth = 12.5;
constexpr double kLengthScaleMs = 60.0; // q = 60 * 2.5^size
constexpr double kLengthGrowth = 2.5;
constexpr double kBaseNorm = 106.5;    // base lengths are scaled relative to this
constexpr double kLineBandGain = 0.99; // each line filter's gain at the focus
constexpr double kMaxFeedback = 0.998;
constexpr float kFullMixDensity = 0.999f; // above this the exact Hadamard matrix is used
constexpr double kMinGainRoom = 0.002;
constexpr double kOutputScale = 6.3 * 0.35355338;
constexpr double kTrimDb[5] = { -2.2, -0.3, 0.4, 0.2, -0.7 }; // over size 0, 0.25, .. 1

constexpr float kInjectScale = 0.70710677f;
constexpr float kEarlyGain = 1.15f;
constexpr float kInputRatio = 4.0f, kLineRatio = 3.0f;

} // namespace

ModalReverb::ModalReverb() : ReverbModel ({ SourceParam::motion, "Dense", "pct" })
{
    setupBands();
}

void ModalReverb::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    // The margin lets every delay, which is held kDelayHeadroom below the length, fit inside the
    // buffer.
    const int length = (int) std::ceil (sampleRate * kMaxDelaySeconds) + kLineMargin;
    lines.setLength (length);

    const int delayRamp = LevelRamp::lengthFor (sampleRate, LevelRamp::kDelaySeconds);
    const int gainRamp = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    for (int i = 0; i < kNumLines; ++i)
    {
        delays[(std::size_t) i].setLength (delayRamp);
        feedbackGains[(std::size_t) i].setLength (gainRamp);
    }
    density.setLength (gainRamp);
    outputGain.setLength (gainRamp);

    // Rebuilt here because the constructor built the bands at the default sample rate.
    setupBands();
    diffuser.prepare (sampleRate);
    kernels = simd::best();
    updateTargets (true);
    reset();
}

void ModalReverb::setKernels (simd::Kernels wanted)
{
    // The reverb keeps only the kernels the machine offers, while the diffuser is handed the
    // requested set unchanged.
    kernels = simd::available (wanted);
    diffuser.setKernels (wanted);
}

void ModalReverb::reset()
{
    lines.clear();
    lineBands.reset();
    inputBand.reset();
    diffuser.reset();
    // Snaps every ramp to its target, so the cleared reverb starts at the present settings with no
    // glide.
    updateTargets (true);
}

void ModalReverb::setupBands()
{
    lineBands.setup (focus, kLineRatio, sampleRate);
    inputBand.setup (focus, kInputRatio, sampleRate);
}

void ModalReverb::updateTargets (bool immediate)
{
    targetsDirty = false;
    const double s = limitUnit (size);
    const double d = motion;

    Targets t;
    // Size 0 gives T = 0.2 s and 60 ms of length scale; size 1 gives T = 2.5 s and 150 ms.
    t.decaySeconds = kDecayFloorSeconds * std::pow (kDecayGrowth, s);
    t.lengthScale = kLengthScaleMs * std::pow (kLengthGrowth, s);

    // theta goes from 0 to pi/4 as motion goes from 0 to 1. At 0, each factor is [[1, 0], [0,
    // -1]], which only flips signs and mixes no lines. At pi/4, each factor is the Hadamard
    // butterfly divided by √2.
    const double theta = dspmath::pi<double> * d / 4.0;
    rotationCos = (float) std::cos (theta);
    rotationSin = (float) std::sin (theta);
    fullMix = motion > kFullMixDensity;

    const int length = lines.getLength();
    double sumSquares = 0.0;
    for (int i = 0; i < kNumLines; ++i)
    {
        const double seconds = kBaseMs[i] / kBaseNorm * t.lengthScale / 1000.0;
        // 10^(-3 s / T) is the gain that loses 60 dB over T in trips of s seconds. Dividing by
        // 0.99 makes up for the line filter at the focus, and the 0.998 cap keeps every loop
        // decaying. At size 0, a base length of 106.5 ms gives s = 0.06, so g = 10^-0.9 / 0.99 ≈
        // 0.127.
        const double g = std::min (std::pow (10.0, -3.0 * seconds / t.decaySeconds) / kLineBandGain, kMaxFeedback);
        const double samples = seconds * sampleRate;
        t.delaySeconds[(std::size_t) i] = seconds;
        t.feedbackGains[(std::size_t) i] = (float) g;
        // Delays are kept between 4 samples and three below the line length.
        t.delaySamples[(std::size_t) i] = samples < kMinDelaySamples ? kMinDelaySamples
                                                                     : (float) std::min (samples, (double) (length - kDelayHeadroom));
        sumSquares += g * g;
    }

    // Linear interpolation over the five trims. At size 0.5, position 2 gives index 2 with
    // fraction 0, so +0.4 dB. At size 1 the index is clamped to 3 with fraction 1, giving -0.7 dB.
    const double position = 4.0 * s;
    const int index = std::clamp ((int) position, 0, 3);
    const double fraction = position - index;
    const double trimDb = kTrimDb[index] + (kTrimDb[index + 1] - kTrimDb[index]) * fraction;
    t.density = motion;
    // The output drops as the mean squared feedback rises. The 0.002 floor keeps the square root
    // at least about 0.045 when all gains approach 1.
    t.outputGain = (float) (kOutputScale * dspmath::gainFromDbFloored (trimDb)
                            * std::sqrt (std::max (1.0 - sumSquares / kNumLines, kMinGainRoom)));
    targets = t;

    for (int i = 0; i < kNumLines; ++i)
    {
        delays[(std::size_t) i].moveTo (t.delaySamples[(std::size_t) i], immediate);
        feedbackGains[(std::size_t) i].moveTo (t.feedbackGains[(std::size_t) i], immediate);
    }
    density.moveTo (t.density, immediate);
    outputGain.moveTo (t.outputGain, immediate);
    if (immediate)
    {
        // The per-sample values are snapped along with the ramps, so runs can start at once.
        rampCounter = 0;
        for (int i = 0; i < kNumLines; ++i)
        {
            delayNow[i] = delays[(std::size_t) i].getCurrent();
            gainNow[i] = feedbackGains[(std::size_t) i].getCurrent();
        }
    }
    else
    {
        // Counts the delay ramp's length plus one sample; step advances delayNow and gainNow until
        // it reaches zero.
        rampCounter = (int) (sampleRate * LevelRamp::kDelaySeconds) + 1;
    }
}

namespace
{
forcedinline void mixLines (float (&y)[ModalReverb::kNumLines], float c, float s, bool full)
{
    if (full)
    {
        // Four unscaled ± passes over sixteen lines grow the energy by 16, so the 0.25 restores an
        // orthogonal mix.
        verb::hadamard (y);
        for (auto& v : y)
            v *= 0.25f;
        return;
    }

    // One factor [[c, s], [s, -c]] per index bit
    verb::rotationButterflies (y, c, s);
}
} // namespace

void ModalReverb::mix (float (&y)[kNumLines], float c, float s, bool full)
{
    mixLines (y, c, s, full);
}

void ModalReverb::processSample (float in, float& left, float& right)
{
    if (targetsDirty)
        updateTargets (false);

    verb::processDiffusedSample (inputBand, diffuser, in, left, right,
                                 [this] (float x, const auto& out, const auto& early, float& l, float& r) { step (x, out, early, l, r); });
}

void ModalReverb::processBlock (const float* in, float* left, float* right, int n)
{
    if (targetsDirty)
        updateTargets (false);

    // Both entries run the same body, chosen after the kernels the reverb kept.
    if (kernels == simd::Kernels::avx2)
        processBlockAvx2 (in, left, right, n);
    else
        processBlockBaseline (in, left, right, n);
}

void ModalReverb::processBlockBaseline (const float* in, float* left, float* right, int n)
{
    processBlockBody (in, left, right, n);
}

void ModalReverb::processBlockAvx2 (const float* in, float* left, float* right, int n)
{
    processBlockBody (in, left, right, n);
}

void ModalReverb::processBlockBody (const float* in, float* left, float* right, int n)
{
    constexpr int blockLength = verb::Diffuser8::kMaxBlock;
    for (int start = 0; start < n; start += blockLength)
    {
        const int m = std::min (blockLength, n - start);
        alignas (16) float x[blockLength];
        // The input band filter runs per sample into an aligned buffer before the diffuser takes
        // the whole block.
        for (int t = 0; t < m; ++t)
            x[t] = inputBand.process (in[start + t]);
        const auto& block = diffuser.processBlock (x, m);

        for (int t = 0; t < m;)
        {
            if (rampCounter == 0)
            {
                // stepRun reads the whole run from the lines before writing any of it, so a run is
                // bounded by longestRun for the present delays.
                const int run = std::min (m - t, lines.longestRun (delayNow));
                stepRun (x + t, block, t, left + start + t, right + start + t, run);
                t += run;
            }
            else
            {
                // While the ramps move, delays and gains change every sample, so samples are taken
                // one at a time.
                step (x[t], block.out[t], block.early[t], left[start + t], right[start + t]);
                ++t;
            }
        }
    }
}

namespace
{
constexpr int kRunLength = verb::Diffuser8::kMaxBlock;
using LineRuns = float[ModalReverb::kNumLines][kRunLength];

// The butterfly passes of mixLines, each pair over the whole run instead of one sample.
GRUMBOLT_ALWAYS_INLINE void mixRuns (LineRuns& y, int m, float c, float s, bool full)
{
    const auto passes = [&y, m] (auto pair) {
        // Passes with pair distances 1, 2, 4 and 8 give the same butterflies as mixLines, in the
        // same order.
        for (int h = 1; h < ModalReverb::kNumLines; h *= 2)
            for (int i = 0; i < ModalReverb::kNumLines; i += 2 * h)
                for (int k = i; k < i + h; ++k)
                    for (int t = 0; t < m; ++t)
                        pair (y[k][t], y[k + h][t]);
    };

    if (full)
    {
        passes ([] (float& a, float& b) {
            const float sum = a + b;
            b = a - b;
            a = sum;
        });
        for (auto& line : y)
            for (int t = 0; t < m; ++t)
                line[t] *= 0.25f;
        return;
    }

    passes ([c, s] (float& a, float& b) {
        const float top = c * a + s * b;
        b = s * a - c * b;
        a = top;
    });
}
} // namespace

void ModalReverb::stepRun (const float* x, const verb::Diffuser8::Block& block, int first, float* left, float* right, int m)
{
    alignas (16) LineRuns r, y;
    // r keeps the raw reads for the output sums, while y receives the filtered and mixed copies.
    lines.readRun (delayNow, r, m);

    // The loop filters keep their state from sample to sample, so they run across the lines.
    for (int t = 0; t < m; ++t)
    {
        float v[kNumLines];
        for (int k = 0; k < kNumLines; ++k)
            v[k] = r[k][t];
        lineBands.process (v);
        for (int k = 0; k < kNumLines; ++k)
            y[k][t] = v[k];
    }
    mixRuns (y, m, rotationCos, rotationSin, fullMix);

    alignas (16) float a[kRunLength], input[kRunLength];
    for (int t = 0; t < m; ++t)
    {
        a[t] = density.advance();
        input[t] = x[t] * verb::Diffuser8::kInvSqrt8;
    }

    // y becomes what the lines take (see step).
    for (int i = 0; i < kNumLines / 2; ++i)
        for (int t = 0; t < m; ++t)
        {
            const float out = block.out[first + t][i];
            y[i][t] = gainNow[i] * y[i][t] + ((kInjectScale * out - input[t]) * a[t] + input[t]);
            y[i + 8][t] = gainNow[i + 8] * y[i + 8][t] - kInjectScale * out * a[t];
        }
    lines.writeRun (y, m);

    for (int t = 0; t < m; ++t)
    {
        const float g = outputGain.advance();
        const float (&early)[verb::Diffuser8::kLines] = block.early[first + t];
        float sumEven = 0.0f, sumOdd = 0.0f;
        for (int k = 0; k < kNumLines; k += 2)
        {
            // The output taps the raw reads, before band filtering and mixing: even lines go to
            // the left and odd lines to the right.
            sumEven += r[k][t];
            sumOdd += r[k + 1][t];
        }
        left[t] = sumEven * g + (early[0] + early[2] + early[4] + early[6]) * kEarlyGain;
        right[t] = sumOdd * g + (early[1] + early[3] + early[5] + early[7]) * kEarlyGain;
    }
}

void ModalReverb::step (float x, const float (&out)[verb::Diffuser8::kLines], const float (&early)[verb::Diffuser8::kLines],
                        float& left, float& right)
{
    const float a = density.advance();
    // Scales the plain input, which goes to eight lines, by 1/√8.
    x *= verb::Diffuser8::kInvSqrt8;

    if (rampCounter > 0)
    {
        --rampCounter;
        for (int i = 0; i < kNumLines; ++i)
        {
            // Outside a glide, delayNow and gainNow keep the values last set, which stepRun also
            // uses.
            delayNow[i] = delays[(std::size_t) i].advance();
            gainNow[i] = feedbackGains[(std::size_t) i].advance();
        }
    }

    float r[kNumLines], y[kNumLines];
    lines.read (delayNow, r);
    for (int i = 0; i < kNumLines; ++i)
        y[i] = r[i];
    lineBands.process (y);
    mixLines (y, rotationCos, rotationSin, fullMix);

    // Density moves the injection from the plain input on the first eight lines to the
    // diffused input spread over all sixteen.
    float w[kNumLines];
    for (int i = 0; i < kNumLines / 2; ++i)
    {
        w[i] = gainNow[i] * y[i] + ((kInjectScale * out[i] - x) * a + x);
        w[i + 8] = gainNow[i + 8] * y[i + 8] - kInjectScale * out[i] * a;
    }
    // Writing after reading lets a delay of d samples return a value written d samples earlier.
    lines.write (w);

    const float g = outputGain.advance();
    float sumEven = 0.0f, sumOdd = 0.0f;
    for (int i = 0; i < kNumLines; i += 2)
    {
        sumEven += r[i];
        sumOdd += r[i + 1];
    }
    left = sumEven * g + (early[0] + early[2] + early[4] + early[6]) * kEarlyGain;
    right = sumOdd * g + (early[1] + early[3] + early[5] + early[7]) * kEarlyGain;
}
