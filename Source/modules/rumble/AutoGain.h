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
        kick.add (left, right, followerCoefficient);
        ++count;
    }

    void measureRumble (float left, float right) { rumble.add (left, right, followerCoefficient); }

    void addDetector (float x) { detectorEnergy += (double) x * x; }

    // Closes the measurement window at an onset and moves the gain.
    void onOnset (int measure, bool autoOn);

    // After a source change the next onset sets the gain outright instead of easing towards it.
    void measureAfresh();

    // Per chunk, after the output mix.
    void publishKickMeters (MeterState* meter, int n);
    // The kick meters at rest, the held peak forgotten; the gain reached is kept.
    void restKickMeters (MeterState* meter);

    float nextGain() { return gainRamp.advance(); }
    float getGainDb() const { return gainDb; }
    float getLastDifferenceDb() const { return lastDifferenceDb; }

private:
    void clearEnergies();
    void clearAccumulators();

    double sampleRate = 48000.0;
    float followerCoefficient = 0.0f;

    // One signal's measurements in the window: a power follower and its peak, the energy and
    // the K-weighted energy.
    struct Loudness
    {
        float follower = 0.0f, peak = 0.0f;
        double energy = 0.0, kEnergy = 0.0;
        KWeight weight;

        void add (float left, float right, float followerCoefficient)
        {
            const float p = 0.5f * (left * left + right * right);
            follower += (p - follower) * followerCoefficient;
            peak = std::max (peak, follower);
            energy += p;
            const float k = weight.process (0.5f * (left + right));
            kEnergy += (double) k * k;
        }

        // The window's level in dB by `measure`, over n samples.
        float levelDb (int measure, double n) const;
    };

    Loudness kick, rumble;
    double detectorEnergy = 0.0;
    int count = 0;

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
