#pragma once

#include "modules/DspMath.h"

#include <cmath>
#include <cstring>

// Finds kick onsets on a mono detector signal: a peak follower must rise above the threshold and
// above twice its own 150 ms average. After firing it waits 30 ms and for the follower to fall
// 10 dB below the threshold (or under 1.41 x its average) before it may fire again.
class TriggerDetector
{
public:
    void prepare (double sampleRate)
    {
        holdOff = (int) (sampleRate * holdOffSeconds);
        releaseCoefficient = (float) std::exp (-1.0 / (sampleRate * releaseSeconds));
        averageCoefficient = (float) (1.0 - std::exp (-1.0 / (sampleRate * averageSeconds)));
        reset();
    }

    void reset()
    {
        armed = true;
        follower = 0.0f;
        average = 0.0f;
        sinceOnset = holdOff + 1;
    }

    // Recomputes the gains whenever the threshold moves (NaN included).
    void setThresholdDb (float thresholdDb)
    {
        if (std::memcmp (&thresholdDb, &lastThresholdDb, sizeof (float)) == 0)
            return;
        lastThresholdDb = thresholdDb;
        thresholdGain = dspmath::gainFromDbFloored (thresholdDb);
        rearmGain = dspmath::gainFromDbFloored (thresholdDb - rearmHysteresisDb);
    }

    // Forces the next setThresholdDb to recompute.
    void invalidateThreshold() { lastThresholdDb = -99.0f; }

    // One detector sample; true on an onset.
    bool process (float x)
    {
        follower = std::fmax (follower * releaseCoefficient, std::abs (x));
        average += (follower - average) * averageCoefficient;

        const int counted = sinceOnset;
        sinceOnset = counted + 1 < holdOff + 1 ? counted + 1 : holdOff + 1;

        if (armed && follower > thresholdGain && follower > 2.0f * average && counted >= holdOff)
        {
            armed = false;
            sinceOnset = 0;
            return true;
        }
        if (follower < rearmGain || follower < 1.41f * average)
            armed = true;
        return false;
    }

    int getHoldOff() const { return holdOff; }

private:
    static constexpr double holdOffSeconds = 0.03;
    static constexpr double releaseSeconds = 0.03;
    static constexpr double averageSeconds = 0.15;
    static constexpr float rearmHysteresisDb = 10.0f;

    float follower = 0.0f, average = 0.0f;
    bool armed = true;
    int sinceOnset = 0, holdOff = 0;
    float releaseCoefficient = 0.0f, averageCoefficient = 0.0f;
    float thresholdGain = 1.0f, rearmGain = 1.0f;
    float lastThresholdDb = -99.0f;
};
