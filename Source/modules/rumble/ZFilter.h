#pragma once

#include <array>

// The "Dirty" high cut: a resonant low-pass (the only filter type this model uses) whose output is clipped inside its own feedback
// path, followed by DC removal and a gentle saturator between two fixed 15.5 kHz smoothing
// low-passes. Runs in double precision so that the clipped feedback stays clean at low cutoffs.
class ZFilter
{
public:
    void prepare (double newSampleRate, int newNumChannels);
    void reset();

    // Resonant low-pass for cutoffHz with resonance 0..1 (limited), computed for channel 0 and
    // copied to channel 1. Unchanged inputs keep the current coefficients.
    void setLowPass (double cutoffHz, double resonance);

    double processSample (int channel, double x) noexcept;

    int getNumChannels() const { return numChannels; }

private:
    static constexpr int kMaxChannels = 2;

    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    struct Channel
    {
        Biquad resonant;
        double inputGain = 1.0;
        double outputDivisor = 1.0;
        double s1 = 0.0, s2 = 0.0; // resonant biquad
        double dc = 0.0;           // DC tracker
        double m1 = 0.0, m2 = 0.0; // first smoothing pass
        double v1 = 0.0, v2 = 0.0; // second smoothing pass
    };

    double sampleRate = 48000.0;
    int numChannels = 2;
    double dcCoefficient = 0.0;
    Biquad smoothing;
    std::array<Channel, kMaxChannels> channels {};

    // Inputs of the current resonant coefficients; negative until the first setLowPass.
    double coefficientCutoff = -1.0;
    double coefficientResonance = -1.0;
};
