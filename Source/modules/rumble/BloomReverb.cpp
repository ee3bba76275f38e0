/*
 * Runs the band-filtered, diffused input through five allpass delays in series and then a feedback
 * delay whose tap, after the loop band filter, is added back in on the next sample. updateTargets
 * turns size and rise into delay lengths, a feedback gain and an output gain, and hands them to
 * ramps that step reads once per sample. prepare must size the lines before updateTargets runs,
 * because each delay target is capped by its line's length.
 */
#include "BloomReverb.h"
#include "DiffusedBlock.h"
#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kLineMargin = 8; // samples beyond the longest delay
constexpr float kMinDelaySamples = 4.0f;
constexpr int kDelayHeadroom = 3; // a delay stays this far below its line's length

constexpr double kBaseSeconds = 0.018;    // B at size 0 and rise 0
constexpr double kSizeGrowth = 8.333333;  // B grows by this over the size range (250/30)
constexpr double kRiseGrowth = 2.6666665; // and by this over the rise range (1.6/0.6)
constexpr double kDecayFloorSeconds = 0.2;
constexpr double kDecayGrowth = 15.0; // decay floor grows by this over the size range

constexpr double kLoopBandGain = 0.99; // the loop filter's gain at the focus
constexpr double kMaxFeedback = 0.998;
constexpr double kMinGainRoom = 0.002; // least 1 - feedback^2 the output gain assumes
constexpr double kOutputScale = 3.6;
constexpr double kTrimDb[5] = { -2.5, -0.6, -1.7, -1.0, 3.9 }; // over size 0, 0.25, .. 1

constexpr float kAllpassCoefficient = 0.25f;
constexpr float kDiffuserScale = 2.828427f * 0.5f; // undoes the diffuser's 1/sqrt(8), halved
constexpr float kInputRatio = 4.0f, kLoopRatio = 3.0f;

// Converts seconds to samples, clamped between the minimum delay and the line's length less the
// headroom. At 48 kHz the first allpass line is ceil(0.036 * 48000) + 8 = 1736 samples long, so
// its delay is capped at 1733.
float delaySamples (double seconds, double sampleRate, int lineLength)
{
    const double d = seconds * sampleRate;
    if (d < kMinDelaySamples)
        return kMinDelaySamples;
    return (float) std::min (d, (double) (lineLength - kDelayHeadroom));
}

int lineLengthFor (double sampleRate, double maxSeconds)
{
    return (int) std::ceil (sampleRate * maxSeconds) + kLineMargin;
}
} // namespace

BloomReverb::BloomReverb() : ReverbModel ({ SourceParam::motion, "Rise", "ms" })
{
    setupBands();
}

void BloomReverb::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    for (int i = 0; i < kNumAllpasses; ++i)
        allpassLines[(std::size_t) i].setLength (lineLengthFor (sampleRate, kAllpassMaxSeconds[i]));
    feedbackLine.setLength (lineLengthFor (sampleRate, kFeedbackMaxSeconds));

    const int delayRamp = LevelRamp::lengthFor (sampleRate, LevelRamp::kDelaySeconds);
    const int gainRamp = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    for (auto& r : allpassDelays)
        r.setLength (delayRamp);
    feedbackDelay.setLength (delayRamp);
    feedbackGain.setLength (gainRamp);
    outputGain.setLength (gainRamp);

    // The bands depend on the sample rate, so they are rebuilt here as well as in the constructor,
    // which uses the default 48000.
    setupBands();
    diffuser.prepare (sampleRate);
    // Jumps the ramps to their targets rather than gliding from stale values.
    updateTargets (true);
    reset();
}

void BloomReverb::reset()
{
    for (auto& line : allpassLines)
        line.clear();
    feedbackLine.clear();
    inputBand.reset();
    loopBand.reset();
    diffuser.reset();
    feedbackSample = 0.0f;
    updateTargets (true);
}

void BloomReverb::setupBands()
{
    inputBand.setup (focus, kInputRatio, sampleRate);
    loopBand.setup (focus, kLoopRatio, sampleRate);
}

void BloomReverb::updateTargets (bool immediate)
{
    targetsDirty = false;
    // Both parameters are limited to the unit range, so B stays between 0.018 s and 0.018 * 8.33 *
    // 2.67 s.
    const double s = limitUnit (size), r = limitUnit (motion);

    Targets t;
    t.baseSeconds = kBaseSeconds * std::pow (kSizeGrowth, s) * std::pow (kRiseGrowth, r);
    t.loopSeconds = 0.0;
    for (int i = 0; i < kNumAllpasses; ++i)
    {
        t.allpassSeconds[(std::size_t) i] = kAllpassFraction[i] * t.baseSeconds;
        t.allpassSamples[(std::size_t) i] = delaySamples (t.allpassSeconds[(std::size_t) i], sampleRate,
                                                          allpassLines[(std::size_t) i].getLength());
        t.loopSeconds += t.allpassSeconds[(std::size_t) i];
    }
    t.feedbackSeconds = kFeedbackFraction * t.baseSeconds;
    t.feedbackSamples = delaySamples (t.feedbackSeconds, sampleRate, feedbackLine.getLength());
    t.loopSeconds += t.feedbackSeconds;

    // T has a floor of twice B, so short decays never drop below the delay scale.
    t.decaySeconds = std::max (2.0 * t.baseSeconds, kDecayFloorSeconds * std::pow (kDecayGrowth, s));
    // Gives the loop gain at which one round trip of h seconds loses 3h/T in log10 amplitude, i.e.
    // 60 dB over T. It is divided by the loop filter's gain and capped below 1. At size 0 and rise
    // 0: h = 1.56 * 0.018 = 0.02808, T = 0.2, so feedback = 10^-0.4212 / 0.99 ≈ 0.383.
    const double feedback = std::min (std::pow (10.0, -3.0 * t.loopSeconds / t.decaySeconds) / kLoopBandGain,
                                      kMaxFeedback);
    t.feedbackGain = (float) feedback;

    // Interpolates the trim linearly between the five points. Size 0.6 gives index 2, fraction 0.4
    // and -1.7 + 0.7 * 0.4 = -1.42 dB. The clamp keeps index + 1 at 4 for size 1, which has
    // fraction 1 and so gives 3.9 dB.
    const double position = 4.0 * s;
    const int index = std::clamp ((int) position, 0, 3);
    const double fraction = position - index;
    const double trimDb = kTrimDb[index] + (kTrimDb[index + 1] - kTrimDb[index]) * fraction;
    // Scaling by sqrt(1 - feedback^2) keeps longer tails from getting louder. The floor limits the
    // cut near the feedback cap.
    t.outputGain = (float) (std::sqrt (std::max (1.0 - feedback * feedback, kMinGainRoom)) * kOutputScale
                            * dspmath::gainFromDbFloored (trimDb));
    targets = t;

    for (int i = 0; i < kNumAllpasses; ++i)
        allpassDelays[(std::size_t) i].moveTo (t.allpassSamples[(std::size_t) i], immediate);
    feedbackDelay.moveTo (t.feedbackSamples, immediate);
    feedbackGain.moveTo (t.feedbackGain, immediate);
    outputGain.moveTo (t.outputGain, immediate);
}

void BloomReverb::processSample (float in, float& left, float& right)
{
    // Pending parameter changes are folded in here, ramped rather than jumped.
    if (targetsDirty)
        updateTargets (false);

    verb::processDiffusedSample (inputBand, diffuser, in, left, right,
                                 [this] (float x, const auto& out, const auto& early, float& l, float& r) { step (x, out, early, l, r); });
}

void BloomReverb::processBlock (const float* in, float* left, float* right, int n)
{
    if (targetsDirty)
        updateTargets (false);

    verb::processDiffusedBlock (inputBand, diffuser, in, left, right, n,
                                [this] (float x, const auto& out, const auto& early, float& l, float& r) { step (x, out, early, l, r); });
}

void BloomReverb::step (float, const float (&out)[verb::Diffuser8::kLines], const float (&)[verb::Diffuser8::kLines],
                        float& left, float& right)
{
    // Only the diffuser's first output line feeds the loop. The feedback sample comes from the
    // previous call's loop filter.
    float c = out[0] * kDiffuserScale + feedbackGain.advance() * feedbackSample;

    for (int i = 0; i < kNumAllpasses; ++i)
        c = verb::allpassStep (allpassLines[(std::size_t) i], allpassDelays[(std::size_t) i].advance(), kAllpassCoefficient, c);

    const float d = feedbackDelay.advance();
    // Both taps are read before this sample's c goes into the line. The right output uses the tap
    // at half the delay.
    const float tapA = feedbackLine.read (d);
    const float tapB = feedbackLine.read (d * 0.5f);
    feedbackLine.write (c);

    feedbackSample = loopBand.process (tapA);

    const float g = outputGain.advance();
    left = c * g;
    right = tapB * g;
}
