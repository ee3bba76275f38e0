#include "RubbleNoise.h"

#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kMinDensityHz = 8.0f;
constexpr float kMaxDensityHz = 3000.0f;
constexpr float kMinSizeMs = 2.0f;
constexpr float kMaxSizeMs = 200.0f;
constexpr float kDefaultClick = 0.5f;    // the host parameter's default
constexpr double kLowestDensityHz = 0.5; // guards the period against a zero density

// The click tone is 320 Hz at the smallest size and falls three octaves over the size range
// (a factor of 100, whose natural log is the divisor)
constexpr double kClickToneAtMinSizeHz = 320.0;
constexpr double kClickToneOctaves = 3.0;
constexpr double kLogSizeRange = 4.6051702;
constexpr double kClickDecayPeriods = 1.5; // time constant of the click, in tone periods
constexpr double kClickLevel = 0.191;

constexpr double kGrainLevel = 0.735;
constexpr double kMinOverlapLevel = 0.001;
constexpr double kMaxGrainGain = 2.5;
// The trim table spans densities from 12 Hz up to 250 times that (3000 Hz) on a log scale
constexpr double kTrimBaseDensityHz = 12.0;
constexpr double kLogTrimDensityRange = 5.521461;
constexpr std::array<float, 5> kTrimTableDb { 1.1f, 2.7f, 4.6f, 4.7f, 4.5f };

constexpr ParamSpec kSlots[] = {
    { SourceParam::rubbleDensity, "Density", "hz" },
    { SourceParam::rubbleSize, "Size", "ms" },
    { SourceParam::rubbleClick, "Click", "pct" },
    kEmptyParamSpec,
};
} // namespace

RubbleNoise::RubbleNoise() : NoiseModeBase (kSeed)
{
    setParam (2, kDefaultClick);
    updateSizeValues();
    updateGrainAmplitude();
}

void RubbleNoise::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    seed = kSeed;
    state = kSeed;
    updateSizeValues();
    reset();
}

void RubbleNoise::reset()
{
    sampleCounter = 0;
    period = 0;
    impactPosition = -1;
    impactSign = 1.0f;
    pinkFilter.reset();
    grainEnvelope = 0.0f;
    clickEnvelope = 0.0f;
    phase = 0.0f;
    updateGrainAmplitude();
}

void RubbleNoise::setParam (int slot, float value)
{
    // The engine hands every parameter over once per chunk; only a change is worth the work
    switch (slot)
    {
        case 0:
            value = std::clamp (value, kMinDensityHz, kMaxDensityHz);
            if (value != densityHz)
            {
                densityHz = value;
                grainAmplitudeStale = true;
            }
            break;
        case 1:
            value = std::clamp (value, kMinSizeMs, kMaxSizeMs);
            if (value != sizeMs)
            {
                sizeMs = value;
                grainAmplitudeStale = true;
                updateSizeValues();
            }
            break;
        case 2:
            value = std::clamp (value, 0.0f, 1.0f);
            toneGain = std::sqrt (value);
            burstGain = std::sqrt (1.0f - value);
            break;
        default:
            break;
    }
}

ParamSpec RubbleNoise::spec (int slot) const
{
    return kSlots[std::clamp (slot, 0, 3)];
}

void RubbleNoise::updateSizeValues()
{
    const double sizeSeconds = (double) sizeMs * 0.001;
    grainDecay = (float) std::exp (-1.0 / (sizeSeconds * sampleRate));
    const double toneHz = kClickToneAtMinSizeHz
                          * std::pow (2.0, -kClickToneOctaves * std::log ((double) sizeMs / (double) kMinSizeMs) / kLogSizeRange);
    phaseStep = (float) (toneHz / sampleRate);
    const double clickSeconds = kClickDecayPeriods / toneHz;
    clickDecay = (float) std::exp (-1.0 / (sampleRate * clickSeconds));
    // The click's energy follows the burst's: its square grows with the burst's decay time
    // over the click's
    clickAmplitude = (float) (std::sqrt (2.0 * sizeSeconds / clickSeconds) * kClickLevel);
}

void RubbleNoise::updateGrainAmplitude()
{
    const double overlap = (double) sizeMs * (double) densityHz * 0.001;
    const double level = std::min (kGrainLevel / std::max (std::sqrt (overlap * overlap + 0.5 * overlap), kMinOverlapLevel),
                                   kMaxGrainGain);
    const double densityPosition = std::clamp (std::log ((double) densityHz / kTrimBaseDensityHz) / kLogTrimDensityRange, 0.0, 1.0);
    grainAmplitude = (float) level * trimGain (kTrimTableDb, (float) (4.0 * densityPosition));
    grainAmplitudeStale = false;
}

float RubbleNoise::nextSample()
{
    bool impact;
    if (sampleCounter >= period)
    {
        if (grainAmplitudeStale)
            updateGrainAmplitude();
        period = std::max ((int) (sampleRate / std::max ((double) densityHz, kLowestDensityHz) + 0.5), 1);
        const std::uint32_t x1 = xorshift (state);
        // In double, so that the position stays below the period
        impactPosition = (int) (period * (double) unit (x1));
        state = xorshift (x1);
        impactSign = (state & 1u) != 0 ? 1.0f : -1.0f;
        impact = impactPosition == 0;
        sampleCounter = 1;
    }
    else
    {
        impact = sampleCounter == impactPosition;
        ++sampleCounter;
    }

    if (impact)
    {
        grainEnvelope += grainAmplitude;
        // The click restarts rather than adds: a new impact cuts the previous ring
        clickEnvelope = impactSign * grainAmplitude * clickAmplitude;
        phase = 0.0f;
    }

    grainEnvelope *= grainDecay;
    clickEnvelope *= clickDecay;
    phase += phaseStep;
    if (phase >= 1.0f)
        phase -= 1.0f;
    const float pink = pinkFilter.process (nextWhite());

    return std::sin (dspmath::twoPi<float> * phase) * clickEnvelope * toneGain + pink * grainEnvelope * burstGain;
}

void RubbleNoise::processBlock (float* out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = RubbleNoise::nextSample();
}
