/*
 * Measures kick and rumble between onsets and moves the rumble gain at each onset. beginChunk
 * settles the trim, forgets stale windows and picks the applied gain. copyKick then makes the
 * trimmed kick copy, the measure calls accumulate per sample, and onOnset closes the window.
 * gainDb is the shared state: with auto on it follows the onsets; switching auto on seeds it from
 * the hold value and marks the next onset as fresh.
 */
#include "AutoGain.h"

#include "modules/DspMath.h"
#include "modules/MeterState.h"

namespace
{
constexpr double followerSeconds = 0.05;
constexpr double forgetAfterSeconds = 60.0; // a window this long without an onset starts over
constexpr float silentKickDb = -60.0f;
constexpr float silentRumbleDb = -80.0f;
constexpr float settleWithinDb = 0.5f;

// The 1e-12 floor makes an empty window read -120 dB instead of minus infinity.
float levelDb (double meanSquare) { return (float) (10.0 * std::log10 (std::max (1.0e-12, meanSquare))); }
} // namespace

void AutoGain::prepare (double newSampleRate, float holdDb, bool autoOn, float kickTrimDb)
{
    sampleRate = newSampleRate;
    // One-pole coefficient for a 50 ms time constant: at 48 kHz, 1 - exp(-1/2400) ≈ 0.000416.
    followerCoefficient = (float) (1.0 - std::exp (-1.0 / (sampleRate * followerSeconds)));
    kick.weight.prepare (sampleRate);
    rumble.weight.prepare (sampleRate);

    const int rampLength = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    gainRamp.setLength (rampLength);
    trimRamp.setLength (rampLength);

    gainDb = juce::jlimit (-limitDb, limitDb, holdDb);
    wasOn = autoOn;
    // Both ramps carry linear gains, not dB.
    gainRamp.setCurrentAndTarget (dspmath::gainFromDb (gainDb));
    lastTrimDb = kickTrimDb;
    trimRamp.setCurrentAndTarget (dspmath::gainFromDb (kickTrimDb));
    heldKickPeak = 0.0f;
    holdCounter = 0;
    reset();
}

void AutoGain::reset()
{
    kick.weight.reset();
    rumble.weight.reset();
    kick.follower = rumble.follower = 0.0f;
    clearAccumulators();
    gainRamp.finish();
    trimRamp.finish();
}

void AutoGain::clearEnergies()
{
    kick.energy = rumble.energy = detectorEnergy = 0.0;
    kick.kEnergy = rumble.kEnergy = 0.0;
    count = 0;
}

void AutoGain::clearAccumulators()
{
    kick.peak = rumble.peak = 0.0f;
    clearEnergies();
}

void AutoGain::measureAfresh()
{
    freshMeasure = true;
    clearEnergies();
}

void AutoGain::beginChunk (float kickTrimDb, bool autoOn, float holdDb, MeterState* meter)
{
    if (kickTrimDb != lastTrimDb)
    {
        // The held peak follows the trim at once, so the meter moves with the control.
        heldKickPeak *= dspmath::gainFromDb (kickTrimDb - lastTrimDb);
        lastTrimDb = kickTrimDb;
    }
    trimRamp.retarget (dspmath::gainFromDb (kickTrimDb));

    // count grows once per kick sample, so at 48 kHz a window of 2,880,000 samples without an
    // onset drops its energies; the peaks are kept.
    if (count > (int) (sampleRate * forgetAfterSeconds))
        clearEnergies();

    // With auto off the hold value applies. With auto staying on, gainDb applies. Switching auto
    // on starts gainDb from the hold value.
    float appliedDb = juce::jlimit (-limitDb, limitDb, holdDb);
    if (autoOn)
    {
        if (wasOn)
        {
            appliedDb = gainDb;
        }
        else
        {
            gainDb = appliedDb;
            measureAfresh();
        }
    }
    wasOn = autoOn;
    gainRamp.retarget (dspmath::gainFromDb (appliedDb));

    if (meter != nullptr)
    {
        meter->suggestDb.store (lastDifferenceDb, std::memory_order_relaxed);
        meter->autoDb.store (appliedDb, std::memory_order_relaxed);
    }
}

void AutoGain::copyKick (const float* const* main, float* const* kick, int numChannels, int n)
{
    // At unity trim with no ramp, a plain copy gives the same samples.
    if (! trimRamp.isRamping() && trimRamp.getCurrent() == 1.0f)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (main[ch], main[ch] + n, kick[ch]);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const float g = trimRamp.advance();
            for (int ch = 0; ch < numChannels; ++ch)
                kick[ch][i] = main[ch][i] * g;
        }
    }

    chunkKickPeak = 0.0f;
    // Only channel 0 feeds the kick meter's peak.
    for (int i = 0; i < n; ++i)
        chunkKickPeak = std::max (chunkKickPeak, std::abs (kick[0][i]));
}

float AutoGain::Loudness::levelDb (int measure, double n) const
{
    // An out-of-range measure is clamped: a negative one becomes beatEnergy, one above 2 becomes
    // kLoudness.
    switch (juce::jlimit (0, 2, measure))
    {
        case beatEnergy: return ::levelDb (energy / n);
        case peakLoudness: return ::levelDb (peak);
        default: return ::levelDb (kEnergy / n);
    }
}

void AutoGain::onOnset (int measure, bool autoOn)
{
    const bool fresh = freshMeasure;
    freshMeasure = false;

    // At least 1 so that an empty window does not divide by zero.
    const double n = std::max (count, 1);
    float kickDb = kick.levelDb (measure, n);
    const float rumbleDb = rumble.levelDb (measure, n);

    // A side-chained kick may not be in the main signal at all: fall back to the detector.
    if (kickDb < silentKickDb)
    {
        const float detectorDb = levelDb (detectorEnergy / n);
        if (detectorDb >= silentKickDb)
            kickDb = detectorDb;
    }

    // If either side is below its silence floor, the gain stays put, but the window is still
    // cleared below.
    if (kickDb >= silentKickDb && rumbleDb >= silentRumbleDb)
    {
        const float difference = juce::jlimit (-limitDb, limitDb, kickDb - rumbleDb);
        lastDifferenceDb = difference;
        if (autoOn)
        {
            // Otherwise the gain moves halfway, with a 0.5 dB dead band: from 0 towards 6 it goes
            // 3, 4.5, 5.25, 5.625, then stops.
            if (fresh)
                gainDb = difference;
            else if (std::abs (difference - gainDb) > settleWithinDb)
                gainDb = juce::jlimit (-limitDb, limitDb, gainDb + 0.5f * (difference - gainDb));
        }
    }

    clearAccumulators();
}

void AutoGain::publishKickMeters (MeterState* meter, int n)
{
    // The held peak is replaced by a louder chunk, or by any chunk once about one second of
    // samples has passed.
    if (chunkKickPeak >= heldKickPeak || holdCounter >= (int) sampleRate)
    {
        heldKickPeak = chunkKickPeak;
        holdCounter = 0;
    }
    else
    {
        holdCounter += n;
    }

    if (meter != nullptr)
    {
        meter->kickInLevel.store (chunkKickPeak, std::memory_order_relaxed);
        meter->kickInPeak.store (heldKickPeak, std::memory_order_relaxed);
    }
}

void AutoGain::restKickMeters (MeterState* meter)
{
    chunkKickPeak = heldKickPeak = 0.0f;
    holdCounter = 0;
    if (meter != nullptr)
    {
        meter->kickInLevel.store (0.0f, std::memory_order_relaxed);
        meter->kickInPeak.store (0.0f, std::memory_order_relaxed);
    }
}
