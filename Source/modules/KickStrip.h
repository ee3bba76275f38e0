#pragma once

#include "ClipCore.h"

#include <juce_audio_basics/juce_audio_basics.h>

// The end of the chain: output gain, DC blocker, peak meter, then the clipper. The gain comes
// first so that raising the output drives the signal into the ceiling.
class KickStrip
{
public:
    void prepare (double newSampleRate, int channels, int maxBlockSize);
    void reset();

    // One piece in place: gain on every channel, the rest on channels 0 and 1.
    void processChunk (juce::AudioBuffer<float>& buffer);

    int getLatencySamples() const { return core.getLatency(); }

    // Set by the module before every piece
    float outputDb = 0.0f;
    float ceilingDb = 0.0f;
    bool clipOn = true;
    int osFactor = 8;

    // Results of the last piece
    float peakDb = -120.0f;
    float overDb = -120.0f;

    int maxPiece = 1;

private:
    static constexpr float dcPoleRadiansPerSecond = 50.265484f; // 2 pi x 8 Hz

    static float gainOf (float db);
    void applyFactor();
    void applyCoreTargets();

    double sampleRate = 0.0;
    int numChannels = 1;
    float lastGain = 1.0f;
    float dcCoefficient = 0.0f;
    float dcLastIn[2] {}, dcLastOut[2] {};
    ClipCore core;
};
