/*
 * Makes the Grit noise: each sample draws two white values, one through a zero-delay
 * state-variable band-pass at the centre and one through a brown filter. The band-pass's sign,
 * smoothed, becomes a crackle that multiplies part of the brown bed. setParam clamps each value
 * and recomputes the coefficients and gains only when it changes. prepare sets the rate and seed
 * before reset, so updateTargets sees the new rate.
 */
#include "GritNoise.h"

#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kMinCenterHz = 150.0f;
constexpr float kMaxCenterHz = 3000.0f;
constexpr double kMaxCenterFraction = 0.45; // of the sample rate, to stay clear of Nyquist
constexpr double kLowestTunedHz = 5.0;      // below it the band-pass sits at this frequency
constexpr double kCrackleCornerHz = 3000.0;
constexpr double kBandTargetLevel = 0.12589;  // -18 dB: the band-passed noise's RMS
constexpr double kWhiteVariance = 0.33333305; // of the generator's -1..1 samples
constexpr double kMinBandwidthPower = 1.0e-9;
// updateTargets reads this at 4 × crunch, so crunch 0.5 lands on the 1.3 dB entry.
constexpr std::array<float, 5> kTrimTableDb { 0.4f, 0.8f, 1.3f, 1.8f, 2.5f }; // crunch 0, 0.25, .. 1

constexpr ParamSpec kSlots[] = {
    { SourceParam::gritCrunch, "Crunch", "pct" },
    { SourceParam::gritCenter, "Center", "hz" },
    { SourceParam::gritBed, "Bed", "pct" },
    kEmptyParamSpec,
};
} // namespace

GritNoise::GritNoise() : NoiseModeBase (kSeed)
{
    updateTargets();
}

void GritNoise::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    seed = kSeed;
    state = kSeed;
    brownFilter.prepare (sampleRate);
    // One-pole smoothing at 3 kHz; at 48 kHz this is 1 − exp(−0.3927) ≈ 0.325.
    crackleCoefficient = (float) (1.0 - std::exp (-dspmath::twoPi<double> * kCrackleCornerHz / sampleRate));
    reset();
}

void GritNoise::reset()
{
    i1 = 0.0f;
    i2 = 0.0f;
    brownFilter.reset();
    // The crackle restarts at +1 rather than zero.
    crackle = 1.0f;
    updateTargets();
}

void GritNoise::setParam (int slot, float value)
{
    // The engine hands every parameter over once per chunk; only a change is worth the work
    switch (slot)
    {
        case 0:
            value = std::clamp (value, 0.0f, 1.0f);
            if (value == crunch)
                return;
            crunch = value;
            break;
        case 1:
            value = std::clamp (value, kMinCenterHz, kMaxCenterHz);
            if (value == centerHz)
                return;
            centerHz = value;
            break;
        case 2:
            value = std::clamp (value, 0.0f, 1.0f);
            if (value == bed)
                return;
            bed = value;
            break;
        default:
            return;
    }
    updateTargets();
}

ParamSpec GritNoise::spec (int slot) const
{
    return kSlots[std::clamp (slot, 0, 3)];
}

void GritNoise::updateTargets()
{
    const double pi = dspmath::pi<double>;
    const double center = (double) centerHz;
    // g = tan(π f / R), with f capped at 0.45 R; a 300 Hz centre at 48 kHz gives g ≈ 0.0196.
    const double g = center < kLowestTunedHz ? std::tan (pi * kLowestTunedHz / sampleRate)
                                             : std::tan (pi * std::min (center, kMaxCenterFraction * sampleRate) / sampleRate);
    // Zero-delay state-variable filter with damping 1
    const double d1 = 1.0 / (1.0 + g * (g + 1.0));
    const double d2 = g * d1;
    a1 = (float) d1;
    a2 = (float) d2;
    a3 = (float) (g * d2);
    // The band's noise power grows with its centre; dividing by its square root holds the level
    bandNormalisation = (float) (kBandTargetLevel / std::sqrt (std::max (center * pi / sampleRate * kWhiteVariance, kMinBandwidthPower)));

    // Each pair is equal-power: its squares sum to one, so crunch 0.5 gives 0.707 to both.
    plainBedGain = std::sqrt (1.0f - crunch);
    crackleBedGain = std::sqrt (crunch);
    bedGain = std::sqrt (bed);
    bandGain = std::sqrt (1.0f - bed);
    trim = trimGain (kTrimTableDb, 4.0f * crunch);
}

float GritNoise::nextSample()
{
    const float w = nextWhite();
    const float e = w - i2;
    const float band = a1 * i1 + a2 * e;
    const float low = i2 + a2 * i1 + a3 * e;
    // Trapezoidal integrators: each state becomes twice its output minus its old value.
    i1 = 2.0f * band - i1;
    i2 = 2.0f * low - i2;
    const float bp = band * bandNormalisation;

    const float r = brownFilter.process (nextWhite()) * noise::BrownFilter::kLevelGain;

    // The crackle glides towards ±1 with the band-passed sign.
    crackle += ((bp >= 0.0f ? 1.0f : -1.0f) - crackle) * crackleCoefficient;

    return ((plainBedGain * r + crackleBedGain * crackle * r) * bedGain + bandGain * bp) * trim;
}

void GritNoise::processBlock (float* out, int n)
{
    // The qualified call binds statically, with no virtual dispatch per sample.
    for (int i = 0; i < n; ++i)
        out[i] = GritNoise::nextSample();
}
