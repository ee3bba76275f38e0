#pragma once

#include "NoiseModeBase.h"
#include "PinkFilter.h"

// The Rubble model: sparse impacts at random places, one in each period of 1 / density
// seconds. Each impact adds a decaying burst of pink noise and restarts a decaying tone click
// whose pitch falls as the size grows.
class RubbleNoise final : public NoiseModeBase
{
public:
    RubbleNoise();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void setParam (int slot, float value) override;
    ParamSpec spec (int slot) const override;
    float nextSample() override;
    void processBlock (float* out, int n) override;

private:
    static constexpr std::uint32_t kSeed = 0x52554242; // "RUBB"

    // Decays, click tone and click level from the size and the sample rate
    void updateSizeValues();
    // Burst level from the overlap of impacts (size times density) and the density
    void updateGrainAmplitude();

    noise::PinkFilter pinkFilter;

    // Parameters; defaults are those of the host parameters
    float densityHz = 12.0f;
    float sizeMs = 40.0f;
    float toneGain = 0.0f;  // sqrt (click)
    float burstGain = 0.0f; // sqrt (1 - click)

    // Derived values
    float grainDecay = 0.0f;
    float phaseStep = 0.0f;
    float clickDecay = 0.0f;
    float clickAmplitude = 0.0f;
    float grainAmplitude = 0.0f;
    // Density or size changed since the grain amplitude was computed
    bool grainAmplitudeStale = true;

    // Impact schedule
    int sampleCounter = 0;
    int period = 0;
    int impactPosition = -1;
    float impactSign = 1.0f;

    float grainEnvelope = 0.0f;
    float clickEnvelope = 0.0f;
    float phase = 0.0f;
};
