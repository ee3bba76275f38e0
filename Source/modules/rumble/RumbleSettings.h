#pragma once

#include "ParamSpec.h"

#include <array>

// Everything the rumble engine takes from outside for one chunk, already in the types it uses:
// list items as indexes, switches as flags, everything else in its own unit.
struct RumbleSettings
{
    // Trigger
    float thresholdDb = 0.0f;
    bool sideChainTrigger = false;

    // Envelopes: length as an item of the division list, shape as fractions of the length
    int division = 0;
    float envStart = 0.0f, envAttack = 0.0f, envHold = 0.0f, envRelease = 0.0f, envCurve = 0.0f;
    float env2Depth = 0.0f;

    // Source
    bool noiseFamily = false;
    int reverbModel = 0; // Modal, Wall, Bloom
    int noiseModel = 0;  // Classic, Grit, Rubble
    float reverbWidth = 0.0f, noiseWidth = 0.0f;
    std::array<float, numSourceParams> source {}; // what each model slot is bound to

    // Rumble filter
    float highCutHz = 0.0f, highCutRes = 0.0f, lowCutHz = 0.0f, lowCutRes = 0.0f, drive = 0.0f;
    int filterCharacter = 0; // Clean, Comb, Dirty

    // Mix and auto gain
    float kickLevel = 0.0f, rumbleLevel = 0.0f; // linear gains
    float kickTrimDb = 0.0f;
    bool autoGain = false;
    float autoHoldDb = 0.0f;
    int autoMeasure = 0; // Beat Energy, Peak Loudness, K Loudness

    float& operator[] (SourceParam p) { return source[(size_t) p]; }
    float operator[] (SourceParam p) const { return source[(size_t) p]; }
};
