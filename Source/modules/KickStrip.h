#pragma once

#include "ClipCore.h"
#include "LevelRamp.h"

// The end of the chain: output gain, DC blocker, peak meter, then the clipper. The gain comes
// first so that raising the output drives the signal into the ceiling.
class KickStrip
{
public:
    // Everything starts at the targets last set: the output gain, the clipper's ceiling and its
    // on/off state jump there instead of gliding.
    void prepare (double newSampleRate, int channels);
    void reset();

    // Once per block, before process. A new output level glides over 20 ms; the ceiling and the
    // on/off switch are smoothed by the clipper itself; a new factor takes effect at once.
    void setTargets (float outputDb, float ceilingDb, bool clipOn, int osFactor);

    // In place on up to two channels.
    void process (float* const* channels, int numChannels, int numSamples);

    int getLatencySamples() const { return core.getLatency(); }

    // Meters of the last block: peak before the clipper, and how far it went past the ceiling
    // (-120 with the clipper off).
    float peakDb = -120.0f;
    float overDb = -120.0f;

private:
    static constexpr float dcPoleRadiansPerSecond = 50.265484f; // 2 pi x 8 Hz
    // While the output level glides, its dB value advances once per piece of this many samples
    // and the linear gain is interpolated across the piece.
    static constexpr int gainPiece = 32;

    static float gainOf (float db);
    void applyFactor();
    void applyCoreTargets();
    void applyGain (float* const* channels, int numChannels, int numSamples);
    float blockDcAndPeak (float* const* channels, int numChannels, int numSamples);

    LevelRamp outputRamp;
    float ceilingDb = 0.0f;
    bool clipOn = true;
    int osFactor = 8;

    double sampleRate = 0.0;
    int numChannels = 1;
    float lastGain = 1.0f;
    float dcCoefficient = 0.0f;
    float dcLastIn[2] {}, dcLastOut[2] {};
    ClipCore core;
};
