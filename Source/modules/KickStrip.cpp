/*
 * Runs the strip one block at a time. Output gain walks its dB ramp in pieces. A one-pole DC
 * blocker then runs on each channel while taking the block's peak. The meters come from that peak
 * before the clipper core runs. setTargets only stores values; applyFactor and applyCoreTargets
 * hand them to the core after metering. reset configures the core only once prepare has set a
 * sample rate.
 */
#include "KickStrip.h"

#include "DspMath.h"
#include <juce_audio_basics/juce_audio_basics.h>

float KickStrip::gainOf (float db)
{
    // Clamping to ±24 dB keeps every gain between about 0.063 and 15.85.
    return dspmath::gainFromDb (juce::jlimit (-24.0f, 24.0f, db));
}

void KickStrip::applyFactor()
{
    // Only a changed factor reconfigures the core and clears its stages; an unchanged one leaves
    // the core running.
    if (osFactor != core.getFactor())
    {
        core.configureOs (osFactor);
        core.clearStages();
    }
}

void KickStrip::applyCoreTargets()
{
    core.setTargets (ceilingDb, clipOn ? 1.0f : 0.0f);
}

void KickStrip::setTargets (float outputDb, float newCeilingDb, bool newClipOn, int newOsFactor)
{
    outputRamp.retarget (outputDb);

    ceilingDb = newCeilingDb;
    clipOn = newClipOn;
    osFactor = newOsFactor;
}

void KickStrip::prepare (double newSampleRate, int channels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jmax (1, channels);
    // Pole of the DC blocker: at 48 kHz, exp(-50.27 / 48000) ≈ 0.99895.
    dcCoefficient = std::exp (-dcPoleRadiansPerSecond / (float) sampleRate);

    outputRamp.setLength (LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds));
    // The gain jumps to the last target, and lastGain starts there, so the first block has no
    // glide.
    outputRamp.finish();
    lastGain = gainOf (outputRamp.getCurrent());

    reset();
}

void KickStrip::reset()
{
    // Before any prepare the sample rate is 0, so only the DC state is cleared.
    if (sampleRate > 0.0)
    {
        core.prepare (sampleRate, numChannels);
        applyFactor();
        applyCoreTargets();
    }

    for (int ch = 0; ch < 2; ++ch)
        dcLastIn[ch] = dcLastOut[ch] = 0.0f;
}

void KickStrip::applyGain (float* const* channels, int c, int n)
{
    for (int offset = 0; offset < n;)
    {
        // Once the glide is over and the gain has arrived, the rest of the block is one product.
        const bool settled = ! outputRamp.isRamping() && gainOf (outputRamp.getCurrent()) == lastGain;
        // While gliding, a 100-sample block splits into pieces of 32, 32, 32 and 4. Once settled,
        // the rest is one piece with delta 0.
        const int k = settled ? n - offset : juce::jmin (gainPiece, n - offset);
        const float g = gainOf (outputRamp.advance (k));
        // Each piece ramps linearly from lastGain and stops one delta short of g, which then
        // starts the next piece.
        const float delta = (g - lastGain) / (float) k;

        for (int ch = 0; ch < c; ++ch)
        {
            float* x = channels[ch] + offset;
            float gain = lastGain;
            for (int i = 0; i < k; ++i, gain += delta)
                x[i] *= gain;
        }

        lastGain = g;
        offset += k;
    }
}

float KickStrip::blockDcAndPeak (float* const* channels, int c, int n)
{
    float peak = 0.0f;
    for (int ch = 0; ch < c; ++ch)
    {
        float* x = channels[ch];
        float lastIn = dcLastIn[ch], lastOut = dcLastOut[ch];
        for (int i = 0; i < n; ++i)
        {
            // y[n] = x[n] - x[n-1] + R·y[n-1], so the peak is measured after the DC is removed.
            const float y = x[i] - lastIn + dcCoefficient * lastOut;
            lastIn = x[i];
            lastOut = y;
            x[i] = y;
            peak = juce::jmax (peak, std::abs (y));
        }
        dcLastIn[ch] = lastIn;
        dcLastOut[ch] = lastOut;
    }
    return peak;
}

void KickStrip::process (float* const* channels, int numChannelsGiven, int numSamples)
{
    const juce::ScopedNoDenormals noDenormals;
    const int c = juce::jlimit (0, 2, numChannelsGiven);

    if (c == 0 || numSamples <= 0)
    {
        // With nothing to process, the glide still advances by the block length, so its timing
        // keeps up with the host.
        outputRamp.advance (juce::jmax (0, numSamples));
        lastGain = gainOf (outputRamp.getCurrent());
        peakDb = -120.0f;
    }
    else
    {
        applyGain (channels, c, numSamples);
        const float peak = blockDcAndPeak (channels, c, numSamples);
        // Peaks at or below 1e-6 read -120; others are floored at -100, so a peak of 0.5 reads
        // about -6.02.
        peakDb = peak > 1.0e-6f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -120.0f;
    }

    overDb = clipOn ? peakDb - ceilingDb : -120.0f;

    applyFactor();
    applyCoreTargets();

    if (c > 0 && numSamples > 0)
        core.process (channels, c, numSamples);
}
