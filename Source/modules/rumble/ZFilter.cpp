/*
 * Runs the Dirty high cut per sample and channel. A resonant low-pass is clipped inside its
 * feedback, and a one-pole DC tracker's estimate is subtracted. A clipped smoothing biquad
 * follows, then a fifth-power saturator, then a second pass of the same smoothing coefficients.
 * prepare sets the rate-dependent coefficients and invalidates the cached resonant inputs, so the
 * next setLowPass recomputes them.
 */
#include "ZFilter.h"

#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kDcCoefficientAt44k = 0.00069; // DC tracker step at 44.1 kHz
constexpr double kDcReferenceRate = 44100.0;
constexpr double kSmoothingHz = 15500.0;
constexpr double kSmoothingQ = 0.935;
constexpr double kHighestCutoffRatio = 0.49;   // of the sample rate
constexpr double kLowestCutoffRatio = 0.00001; // of the sample rate
constexpr double kResonanceQSpan = 12.0;       // Q added at full resonance
constexpr double kButterworthQ = 0.7071;
constexpr double kShaperFifth = 0.1768; // weight of the fifth-power term of the saturator
} // namespace

void ZFilter::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::clamp (newNumChannels, 1, kMaxChannels);
    // Keeps the tracker's time constant across rates. At 48 kHz the step is 0.00069 × 44100 /
    // 48000 ≈ 0.000634.
    dcCoefficient = kDcCoefficientAt44k * kDcReferenceRate / sampleRate;

    // Below about 31.6 kHz sampling, the 0.49 cap places the corner at 0.49 of the rate instead of
    // 15.5 kHz. These coefficients give unity gain at DC.
    const double g = std::tan (dspmath::pi<double> * std::min (kHighestCutoffRatio, kSmoothingHz / sampleRate));
    const double k = g / kSmoothingQ;
    const double b = 1.0 / (1.0 + k + g * g);
    smoothing.b0 = g * g * b;
    smoothing.b1 = 2.0 * g * g * b;
    smoothing.b2 = g * g * b;
    smoothing.a1 = 2.0 * b * (g * g - 1.0);
    smoothing.a2 = b * (1.0 - k + g * g);

    // The resonant coefficients depend on the rate: force the next setLowPass to redo them.
    coefficientCutoff = -1.0;
    coefficientResonance = -1.0;
    reset();
}

void ZFilter::reset()
{
    for (auto& c : channels)
    {
        c.s1 = c.s2 = 0.0;
        c.dc = 0.0;
        c.m1 = c.m2 = 0.0;
        c.v1 = c.v2 = 0.0;
    }
}

void ZFilter::setLowPass (double cutoffHz, double resonance)
{
    if (cutoffHz == coefficientCutoff && resonance == coefficientResonance)
        return;
    coefficientCutoff = cutoffHz;
    coefficientResonance = resonance;

    const double ratio = cutoffHz / sampleRate;
    // The cutoff is held between 0.00001 and 0.49 of the rate, which keeps g above zero and
    // finite.
    const double angle = ratio < kLowestCutoffRatio ? dspmath::pi<double> * kLowestCutoffRatio
                                                    : dspmath::pi<double> * std::min (ratio, kHighestCutoffRatio);
    const double g = std::tan (angle);
    // Resonance maps to Q through its square: 0 gives Q 0.7071, 0.5 gives 3.71, and 1 gives 12.71.
    const double t = resonance < 0.0 ? 0.0 : std::min (1.0, resonance);
    const double q = kResonanceQSpan * t * t + kButterworthQ;
    const double k = g / q;
    const double b = 1.0 / (1.0 + k + g * g);

    Biquad& c = channels[0].resonant;
    c.b0 = g * g * b;
    c.b1 = 2.0 * g * g * b;
    c.b2 = g * g * b;
    c.a1 = 2.0 * b * (g * g - 1.0);
    c.a2 = b * (g * g + 1.0 - k);
    // Channel 1 copies channel 0, so both channels run the same resonant response.
    channels[1].resonant = c;
}

double ZFilter::processSample (int channel, double x) noexcept
{
    Channel& c = channels[(std::size_t) channel];
    const Biquad& r = c.resonant;
    const Biquad& s = smoothing;

    const double in = std::clamp (x, -1.0, 1.0) * c.inputGain / c.outputDivisor;

    // The clip sits before the states, so the resonance saturates instead of building up.
    const double y = std::clamp (r.b0 * in + c.s1, -1.0, 1.0);
    c.s1 = r.b1 * in - r.a1 * y + c.s2;
    c.s2 = r.b2 * in - r.a2 * y;

    const double level = y / c.outputDivisor;
    c.dc = (1.0 - dcCoefficient) * c.dc + dcCoefficient * level;
    const double u = level - c.dc;

    const double m = std::clamp (s.b0 * u + c.m1, -1.0, 1.0);
    c.m1 = s.b1 * u - s.a1 * m + c.m2;
    c.m2 = s.b2 * u - s.a2 * m;

    const double m2 = m * m;
    // The shaper keeps rising across ±1 (its slope at the ends is 0.116), so m = 1 maps to 0.8232
    // without folding back.
    const double v = m - kShaperFifth * m2 * m2 * m;

    // This second smoothing pass has its own states and no clip.
    const double out = s.b0 * v + c.v1;
    c.v1 = s.b1 * v - s.a1 * out + c.v2;
    c.v2 = s.b2 * v - s.a2 * out;
    return out;
}
