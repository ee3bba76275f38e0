#pragma once

#include "KWeight.h"
#include "modules/LevelRamp.h"

struct MeterState;

// Keeps the rumble at a steady distance from the kick. Between two onsets it measures both (as
// energy per hit, as the loudest 50 ms, or K-weighted); at each onset it moves the rumble gain
// towards the kick-to-rumble difference. It also owns the engine's copy of the kick with the
// kick trim applied, and the kick meters.
class AutoGain
{
public:
    enum Measure
    {
        beatEnergy = 0,
        peakLoudness = 1,
        kLoudness = 2
    };

    static constexpr float limitDb = 24.0f;

    void prepare (double sampleRate, float holdDb, bool autoOn, float kickTrimDb);
    void reset();

    // Per chunk, before the kick copy: trim, window overflow, applied gain and its meters.
    void beginChunk (float kickTrimDb, bool autoOn, float holdDb, MeterState* meter);

    // The kick copy: each main channel times the kick trim ramp. Returns nothing; the chunk's
    // left-channel peak is kept for the meters.
    void copyKick (const float* const* main, float* const* kick, int numChannels, int n);

    // Per-sample measurements; a mono signal passes its one channel as both sides.
    void measureKick (float left, float right)
    {
        const float p = 0.5f * (left * left + right * right);
        kickFollower += (p - kickFollower) * followerCoefficient;
        kickPeak = std::max (kickPeak, kickFollower);
        kickEnergy += p;
        const float k = kickWeight.process (0.5f * (left + right));
        kickKEnergy += (double) k * k;
        ++count;
    }

    void measureRumble (float left, float right)
    {
        const float p = 0.5f * (left * left + right * right);
        rumbleFollower += (p - rumbleFollower) * followerCoefficient;
        rumblePeak = std::max (rumblePeak, rumbleFollower);
        rumbleEnergy += p;
        const float k = rumbleWeight.process (0.5f * (left + right));
        rumbleKEnergy += (double) k * k;
    }

    void addDetector (float x) { detectorEnergy += (double) x * x; }

    // Closes the measurement window at an onset and moves the gain.
    void onOnset (int measure, bool autoOn);

    // After a source change the next onset sets the gain outright instead of easing towards it.
    void measureAfresh();

    // Per chunk, after the output mix.
    void publishKickMeters (MeterState* meter, int n);

    float nextGain() { return gainRamp.advance(); }
    float getGainDb() const { return gainDb; }
    float getLastDifferenceDb() const { return lastDifferenceDb; }

private:
    void clearEnergies();
    void clearAccumulators();

    double sampleRate = 48000.0;
    float followerCoefficient = 0.0f;

    float kickPeak = 0.0f, rumblePeak = 0.0f;
    float kickFollower = 0.0f, rumbleFollower = 0.0f;
    double kickEnergy = 0.0, rumbleEnergy = 0.0, detectorEnergy = 0.0;
    double kickKEnergy = 0.0, rumbleKEnergy = 0.0;
    int count = 0;
    KWeight kickWeight, rumbleWeight;

    float gainDb = 0.0f;
    bool wasOn = false;
    bool freshMeasure = false;
    float lastDifferenceDb = 0.0f;
    LevelRamp gainRamp, trimRamp;
    float lastTrimDb = 0.0f;

    float chunkKickPeak = 0.0f;
    float heldKickPeak = 0.0f;
    int holdCounter = 0;
};
