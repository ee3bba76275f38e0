#pragma once

#include "BrownFilter.h"
#include "NoiseModeBase.h"

// The Grit model: band-passed noise mixed with a brown bed that a crackle (a smoothed sign of
// the band-passed noise) chops by the crunch amount.
class GritNoise final : public NoiseModeBase
{
public:
    GritNoise();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void setParam (int slot, float value) override;
    ParamSpec spec (int slot) const override;
    float nextSample() override;
    void processBlock (float* out, int n) override;

private:
    static constexpr std::uint32_t kSeed = 0x47524954; // "GRIT"

    // Coefficients, mixing gains and trim from the parameters and the sample rate
    void updateTargets();

    noise::BrownFilter brownFilter;

    // Parameters; defaults are those of the host parameters
    float crunch = 0.5f;
    float centerHz = 300.0f;
    float bed = 0.5f;

    // Band-pass coefficients and level
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float bandNormalisation = 0.0f;

    float crackleCoefficient = 0.0f;

    float plainBedGain = 0.0f;   // sqrt (1 - crunch)
    float crackleBedGain = 0.0f; // sqrt (crunch)
    float bedGain = 0.0f;        // sqrt (bed)
    float bandGain = 0.0f;       // sqrt (1 - bed)
    float trim = 1.0f;

    // Band-pass integrator states and the crackle
    float i1 = 0.0f;
    float i2 = 0.0f;
    float crackle = 1.0f;
};
