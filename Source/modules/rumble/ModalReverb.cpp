#include "ModalReverb.h"
#include "DiffusedBlock.h"
#include "DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kLineMargin = 8;           // samples beyond the longest delay
constexpr float kMinDelaySamples = 4.0f;
constexpr int kDelayHeadroom = 3;        // a delay stays this far below its line's length

constexpr double kDecayFloorSeconds = 0.2; // T = 0.2 * 12.5^size
constexpr double kDecayGrowth = 12.5;
constexpr double kLengthScaleMs = 60.0;  // q = 60 * 2.5^size
constexpr double kLengthGrowth = 2.5;
constexpr double kBaseNorm = 106.5;      // base lengths are scaled relative to this
constexpr double kLineBandGain = 0.99;   // each line filter's gain at the focus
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

    setupBands();
    diffuser.prepare (sampleRate);
    updateTargets (true);
    reset();
}

void ModalReverb::reset()
{
    lines.clear();
    lineBands.reset();
    inputBand.reset();
    diffuser.reset();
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
    t.decaySeconds = kDecayFloorSeconds * std::pow (kDecayGrowth, s);
    t.lengthScale = kLengthScaleMs * std::pow (kLengthGrowth, s);

    const double theta = dspmath::pi<double> * d / 4.0;
    rotationCos = (float) std::cos (theta);
    rotationSin = (float) std::sin (theta);
    fullMix = motion > kFullMixDensity;

    const int length = lines.getLength();
    double sumSquares = 0.0;
    for (int i = 0; i < kNumLines; ++i)
    {
        const double seconds = kBaseMs[i] / kBaseNorm * t.lengthScale / 1000.0;
        const double g = std::min (std::pow (10.0, -3.0 * seconds / t.decaySeconds) / kLineBandGain, kMaxFeedback);
        const double samples = seconds * sampleRate;
        t.delaySeconds[(std::size_t) i] = seconds;
        t.feedbackGains[(std::size_t) i] = (float) g;
        t.delaySamples[(std::size_t) i] = samples < kMinDelaySamples ? kMinDelaySamples
                                                               : (float) std::min (samples, (double) (length - kDelayHeadroom));
        sumSquares += g * g;
    }

    const double position = 4.0 * s;
    const int index = std::clamp ((int) position, 0, 3);
    const double fraction = position - index;
    const double trimDb = kTrimDb[index] + (kTrimDb[index + 1] - kTrimDb[index]) * fraction;
    t.density = motion;
    t.outputGain = (float) (kOutputScale * dspmath::gainFromDbFloored (trimDb)
                            * std::sqrt (std::max (1.0 - sumSquares / kNumLines, kMinGainRoom)));
    targets = t;

    if (immediate)
    {
        for (int i = 0; i < kNumLines; ++i)
        {
            delays[(std::size_t) i].setCurrentAndTarget (t.delaySamples[(std::size_t) i]);
            feedbackGains[(std::size_t) i].setCurrentAndTarget (t.feedbackGains[(std::size_t) i]);
        }
        density.setCurrentAndTarget (t.density);
        outputGain.setCurrentAndTarget (t.outputGain);
        rampCounter = 0;
        for (int i = 0; i < kNumLines; ++i)
        {
            delayNow[i] = delays[(std::size_t) i].getCurrent();
            gainNow[i] = feedbackGains[(std::size_t) i].getCurrent();
        }
    }
    else
    {
        for (int i = 0; i < kNumLines; ++i)
        {
            delays[(std::size_t) i].retarget (t.delaySamples[(std::size_t) i]);
            feedbackGains[(std::size_t) i].retarget (t.feedbackGains[(std::size_t) i]);
        }
        density.retarget (t.density);
        outputGain.retarget (t.outputGain);
        rampCounter = (int) (sampleRate * LevelRamp::kDelaySeconds) + 1;
    }
}

namespace
{
forcedinline void mixLines (float (&y)[ModalReverb::kNumLines], float c, float s, bool full)
{
    if (full)
    {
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

    const float x = inputBand.process (in);
    float out[verb::Diffuser8::kLines], early[verb::Diffuser8::kLines];
    diffuser.process (x, out, early);
    step (x, out, early, left, right);
}

void ModalReverb::processBlock (const float* in, float* left, float* right, int n)
{
    if (targetsDirty)
        updateTargets (false);

    verb::processDiffusedBlock (inputBand, diffuser, in, left, right, n,
                                [this] (float x, const auto& out, const auto& early, float& l, float& r) { step (x, out, early, l, r); });
}

void ModalReverb::step (float x, const float (&out)[verb::Diffuser8::kLines], const float (&early)[verb::Diffuser8::kLines],
                        float& left, float& right)
{
    const float a = density.advance();
    x *= verb::Diffuser8::kInvSqrt8;

    if (rampCounter > 0)
    {
        --rampCounter;
        for (int i = 0; i < kNumLines; ++i)
        {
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
