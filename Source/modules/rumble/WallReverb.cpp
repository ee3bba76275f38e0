/*
 * Runs the Wall reverb one sample at a time. The band-filtered input passes through the eight-line
 * diffuser into two tank branches, and each branch feeds the other. The output mixes mirrored taps
 * from the tank lines with the diffuser's early vectors. prepare sizes the lines before
 * updateTargets turns size and motion into delay, feedback, allpass and output-gain targets. Both
 * process calls rebuild those targets first when targetsDirty is set, and step then consumes the
 * ramped values.
 */
#include "WallReverb.h"
#include "DiffusedBlock.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kLineMargin = 8; // samples beyond the longest delay
constexpr float kMinDelaySamples = 4.0f;
constexpr int kDelayHeadroom = 3; // a delay stays this far below its line's length

constexpr double kDecayGrowth = 3.0;         // T = 3^size seconds
constexpr double kFeedbackNorm = 0.98010004; // the two tank filters' gain at the focus, 0.99^2
constexpr double kMaxFeedback = 0.98;
constexpr double kAllpassBaseSeconds = 1.2; // z = T / 1.2, limited to 0.25..1
constexpr double kMinGainRoom = 0.002;
constexpr double kOutputScale = 3.2 * 0.37796;

constexpr float kDiffuserPair = 0.70710677f; // averages two diffuser outputs at unit power
constexpr float kEarlyGain = 1.25f;
constexpr float kInputRatio = 4.0f, kTankRatio = 3.0f;

float delaySamples (double seconds, double sampleRate, int lineLength)
{
    const double d = seconds * sampleRate;
    if (d < kMinDelaySamples)
        return kMinDelaySamples;
    return (float) std::min (d, (double) (lineLength - kDelayHeadroom));
}
} // namespace

// Sets up the bands at the default 48 kHz rate, so the filters are configured even before the
// first prepare.
WallReverb::WallReverb() : ReverbModel ({ SourceParam::motion, "Dense", "pct" })
{
    setupBands();
}

void WallReverb::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    // The lines must be sized before updateTargets runs, because delaySamples limits every delay
    // by these lengths.
    for (int i = 0; i < kNumLines; ++i)
        lines[(std::size_t) i].setLength ((int) std::ceil (sampleRate * kMaxDelayMs[i] * 0.001) + kLineMargin);

    const int delayRamp = LevelRamp::lengthFor (sampleRate, LevelRamp::kDelaySeconds);
    const int gainRamp = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    for (auto& r : delays)
        r.setLength (delayRamp);
    feedbackGain.setLength (gainRamp);
    density.setLength (gainRamp);
    outputGain.setLength (gainRamp);

    // The bands are set up again because their coefficients depend on the new sample rate.
    setupBands();
    diffuser.prepare (sampleRate);
    updateTargets (true);
    reset();
}

void WallReverb::reset()
{
    for (auto& line : lines)
        line.clear();
    for (auto* band : { &inputBand, &bandA1, &bandA2, &bandB1, &bandB2 })
        band->reset();
    diffuser.reset();
    // Clears the cross-feed memories, so no old branch output re-enters the tank.
    endA = endB = 0.0f;
    updateTargets (true);
}

void WallReverb::setupBands()
{
    inputBand.setup (focus, kInputRatio, sampleRate);
    for (auto* band : { &bandA1, &bandA2, &bandB1, &bandB2 })
        band->setup (focus, kTankRatio, sampleRate);
}

void WallReverb::updateTargets (bool immediate)
{
    targetsDirty = false;
    const double s = limitUnit (size);

    Targets t;
    // T runs from 1 s at size 0 to 3 s at size 1, while scale halves every delay at size 0.
    t.decaySeconds = std::pow (kDecayGrowth, s);
    const double scale = 0.5 + 0.5 * s;
    t.loopSeconds = 0.0;
    for (int i = 0; i < kNumLines; ++i)
    {
        t.delaySeconds[(std::size_t) i] = kMaxDelayMs[i] * scale * 0.001;
        t.delaySamples[(std::size_t) i] = delaySamples (t.delaySeconds[(std::size_t) i], sampleRate, lines[(std::size_t) i].getLength());
        t.loopSeconds += t.delaySeconds[(std::size_t) i];
    }

    // Each branch holds half the loop; a trip around one branch loses 60 dB in T.
    double feedback = std::pow (10.0, -3.0 * (t.loopSeconds / 2.0) / t.decaySeconds) / kFeedbackNorm;
    // Example: at size 1 the delays sum to 0.7254 s, so one branch holds 0.3627 s. With T = 3 s,
    // 10^-0.3627 is 0.434, and dividing by kFeedbackNorm gives 0.443. At size 0 the result is
    // 0.292. The negated less-than also sends NaN to kMaxFeedback.
    if (! (feedback < kMaxFeedback))
        feedback = kMaxFeedback;
    t.feedbackGain = (float) feedback;
    // z is 0.833 at size 0 and hits the 1.0 limit once T reaches 1.2 s, which is size 0.166.
    t.allpassBase = (float) std::clamp (t.decaySeconds / kAllpassBaseSeconds, 0.25, 1.0);
    t.density = motion;
    const double f2 = feedback * feedback;
    // The 0.002 floor keeps the root from reaching zero as feedback rises. At feedback 0.443, f^4
    // is 0.0385 and the root is 0.981.
    t.outputGain = (float) (std::sqrt (std::max (1.0 - f2 * f2, kMinGainRoom)) * kOutputScale);
    targets = t;

    // z is applied with no ramp. The ramped values get immediate = true from prepare and reset,
    // and false from the process calls.
    allpassBase = t.allpassBase;
    for (int i = 0; i < kNumLines; ++i)
        delays[(std::size_t) i].moveTo (t.delaySamples[(std::size_t) i], immediate);
    feedbackGain.moveTo (t.feedbackGain, immediate);
    density.moveTo (t.density, immediate);
    outputGain.moveTo (t.outputGain, immediate);
}

void WallReverb::processSample (float in, float& left, float& right)
{
    // Targets are rebuilt at most once per call, before any sample, so a whole block works from
    // one set of targets.
    if (targetsDirty)
        updateTargets (false);

    verb::processDiffusedSample (inputBand, diffuser, in, left, right,
                                 [this] (float x, const auto& out, const auto& early, float& l, float& r) { step (x, out, early, l, r); });
}

void WallReverb::processBlock (const float* in, float* left, float* right, int n)
{
    if (targetsDirty)
        updateTargets (false);

    verb::processDiffusedBlock (inputBand, diffuser, in, left, right, n,
                                [this] (float x, const auto& out, const auto& early, float& l, float& r) { step (x, out, early, l, r); });
}

void WallReverb::step (float x, const float (&out)[verb::Diffuser8::kLines], const float (&early)[verb::Diffuser8::kLines],
                       float& left, float& right)
{
    // For example, with z = 1, density 0 gives k1 = 0.25 and k2 = 0.15, while density 1 gives 0.5
    // and 0.35.
    const float o = density.advance();
    const float m = feedbackGain.advance();
    const float k1 = innerAllpassCoefficient (o, allpassBase);
    const float k2 = outerAllpassCoefficient (o, allpassBase);

    float d[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
        d[i] = delays[(std::size_t) i].advance();

    const float v = x * verb::Diffuser8::kInvSqrt8;

    // Density blends the tank input from the plain input (0) to the diffused input (1).
    const float inA = ((out[0] + out[2]) * kDiffuserPair - v) * o + v;
    const float inB = ((out[1] + out[3]) * kDiffuserPair - v) * o + v;

    // Branch A, fed by the end of branch B
    const float y0 = verb::allpassStep (lines[0], d[0], k1, bandA1.process (m * endB + inA));
    // Reading before writing means the allpass output just computed is heard only after the full
    // delay.
    const float g1 = lines[1].read (d[1]);
    lines[1].write (y0);
    const float y2 = verb::allpassStep (lines[2], d[2], k2, bandA2.process (g1));
    // This is held in a temporary because branch B must still read the previous sample's endA.
    const float newEndA = lines[3].read (d[3]);
    lines[3].write (y2);

    // Branch B, fed by the end of branch A from the previous sample
    const float y4 = verb::allpassStep (lines[4], d[4], k1, bandB1.process (m * endA + inB));
    const float g5 = lines[5].read (d[5]);
    lines[5].write (y4);
    const float y6 = verb::allpassStep (lines[6], d[6], k2, bandB2.process (g5));
    const float newEndB = lines[7].read (d[7]);
    lines[7].write (y6);

    // Both ends are stored only after both branches have run, so each direction of the cross-feed
    // is a one-sample exchange.
    endA = newEndA;
    endB = newEndB;

    // Mirrored tap sets, read after this sample's writes
    const auto tap = [this, &d] (int line, float fraction) { return lines[(std::size_t) line].read (fraction * d[line]); };
    // Taps are fractions of each line's current ramped delay, so they follow size. The right
    // channel repeats the left's fractions and signs with the branches swapped: 7↔3, 5↔1, 6↔2.
    const float g = outputGain.advance();
    left = (tap (7, 0.631f) + tap (5, 0.063f) + tap (5, 0.705f) - tap (6, 0.72f) - tap (1, 0.447f) - tap (2, 0.104f)
            - tap (3, 0.287f))
               * g
           + (early[0] + early[2] + early[4] + early[6]) * kEarlyGain;
    right = (tap (3, 0.631f) + tap (1, 0.063f) + tap (1, 0.705f) - tap (2, 0.72f) - tap (5, 0.447f) - tap (6, 0.104f)
             - tap (7, 0.287f))
                * g
            + (early[1] + early[3] + early[5] + early[7]) * kEarlyGain;
}
