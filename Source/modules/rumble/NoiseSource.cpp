/*
 * Produces the Classic noise. A white draw from the 48-bit generator is coloured by the pink or
 * brown filter and scaled to that colour's level, and may be held for a grain. A second draw each
 * sample advances a clamped walk, which getMove reads in smoothed form. prepare must run before
 * processing.
 */
#include "NoiseSource.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kWhiteGain = 0.218f;
constexpr float kPinkGain = 0.659f;

constexpr double kWalkStepAtVoicedRate = 0.0009; // largest step of the walk per sample
constexpr double kMoveSmoothingPole = 0.998;     // per sample at the voicing rate
constexpr float kGrainSpanSamples = 120.0f;      // hold length added at full grain, at 48 kHz

constexpr ParamSpec kSlots[] = {
    { SourceParam::noiseGrain, "Grain", "pct" },
    { SourceParam::noiseColour, "Color", "" },
    { SourceParam::noiseMove, "Move", "pct" },
    kEmptyParamSpec,
};
} // namespace

void NoiseSource::prepare (const juce::dsp::ProcessSpec& spec)
{
    reseed();
    brownFilter.prepare (spec.sampleRate);
    // At twice kVoicedRateHz the ratio is 0.5, so walkStep = 0.0009 × √0.5 ≈ 0.00064 and
    // moveSmoothing = 1 − 0.998^0.5 ≈ 0.0010 per sample.
    const double ratio = kVoicedRateHz / spec.sampleRate;
    // The walk's spread per second and the smoothing's time constant are the same at any rate
    walkStep = (float) (std::sqrt (ratio) * kWalkStepAtVoicedRate);
    moveSmoothing = (float) (1.0 - std::pow (kMoveSmoothingPole, ratio));
    rateRatio = (float) (spec.sampleRate / kVoicedRateHz);
    reset();
}

void NoiseSource::reset()
{
    walk = 0.0f;
    smoothedMove = 0.0f;
    clearSound();
}

void NoiseSource::reseed()
{
    // Every hit and every sound restart replays the same sequence from kSeed.
    random.seed = kSeed;
}

void NoiseSource::hitStart()
{
    // Unlike restartSound, this also returns the walk and its smoothing to zero.
    reset();
    reseed();
}

void NoiseSource::restartSound()
{
    clearSound();
    reseed();
}

void NoiseSource::clearSound()
{
    heldSample = 0.0f;
    holdCounter = 0;
    pinkFilter.reset();
    brownFilter.reset();
}

void NoiseSource::setParam (int slot, float value)
{
    switch (slot)
    {
        case 0:
            grain = std::clamp (value, 0.0f, 1.0f);
            break;
        case 1:
            // The value rounds to the nearest colour: 1.4 gives pink and 1.6 gives brown.
            colour = (int) std::lround (std::clamp (value, (float) white, (float) brown));
            colourGain = colour == white ? kWhiteGain : (colour == pink ? kPinkGain : noise::BrownFilter::kLevelGain);
            break;
        case 2:
            moveAmount = std::clamp (value, 0.0f, 1.0f);
            break;
        default:
            break;
    }
}

ParamSpec NoiseSource::spec (int slot) const
{
    return kSlots[std::clamp (slot, 0, 3)];
}

float NoiseSource::nextSample()
{
    float w = random.nextWhite();
    if (colour == brown)
        w = brownFilter.process (w);
    else if (colour == pink)
        w = pinkFilter.process (w);
    w *= colourGain;

    if (grain > 0.0f)
    {
        if (holdCounter < 1)
        {
            heldSample = w;
            // This draw also advances the generator, so changing grain changes the walk's later
            // values. At rateRatio 1 and grain 0.5 the span is 0.25 × 120 + 1 = 31, which gives
            // lengths of 15 to 46 samples, counting this first sample.
            const float u = random.nextUnit();
            // Centred on the grain's span: 0.5..1.5 times it
            const int length = (int) ((u + 0.5f) * (grain * grain * kGrainSpanSamples + 1.0f) * rateRatio);
            holdCounter = std::max (length, 1);
        }
        else
        {
            // While a sample is held, a fresh value is still drawn and filtered, so the colour
            // filters keep running.
            w = heldSample;
        }
        --holdCounter;
    }

    const float v = std::clamp (random.nextWhite() * walkStep + walk, -1.0f, 1.0f);
    walk = v;
    smoothedMove += (v - smoothedMove) * moveSmoothing;
    return w;
}

void NoiseSource::processBlock (float* out, int n)
{
    // The qualified call binds directly, without virtual dispatch.
    for (int i = 0; i < n; ++i)
        out[i] = NoiseSource::nextSample();
}
