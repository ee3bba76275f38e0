#include "KickStrip.h"

#include "DspMath.h"

float KickStrip::gainOf (float db)
{
    return dspmath::gainFromDb (juce::jlimit (-24.0f, 24.0f, db));
}

void KickStrip::applyFactor()
{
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

void KickStrip::prepare (double newSampleRate, int channels, int maxBlockSize)
{
    sampleRate = newSampleRate;
    numChannels = juce::jmax (1, channels);
    core.prepare (sampleRate, numChannels);
    maxPiece = juce::jmax (1, maxBlockSize);
    dcCoefficient = std::exp (-dcPoleRadiansPerSecond / (float) sampleRate);
    lastGain = gainOf (outputDb);

    applyFactor();
    applyCoreTargets();
    reset();
}

void KickStrip::reset()
{
    if (sampleRate > 0.0)
    {
        core.prepare (sampleRate, numChannels);
        applyFactor();
        applyCoreTargets();
    }

    for (int ch = 0; ch < 2; ++ch)
        dcLastIn[ch] = dcLastOut[ch] = 0.0f;
}

void KickStrip::processChunk (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    const int c = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const float g = gainOf (outputDb);

    if (c == 0)
    {
        lastGain = g;
        peakDb = -120.0f;
    }
    else
    {
        if (n >= 1 && ! buffer.hasBeenCleared())
        {
            const float delta = (g - lastGain) / (float) n;
            for (int ch = 0; ch < c; ++ch)
            {
                auto* x = buffer.getWritePointer (ch);
                float gain = lastGain;
                for (int i = 0; i < n; ++i, gain += delta)
                    x[i] *= gain;
            }
        }
        lastGain = g;

        const int stereo = juce::jmin (c, 2);
        float peak = 0.0f;
        for (int ch = 0; ch < stereo; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            float lastIn = dcLastIn[ch], lastOut = dcLastOut[ch];
            for (int i = 0; i < n; ++i)
            {
                const float y = x[i] - lastIn + dcCoefficient * lastOut;
                lastIn = x[i];
                lastOut = y;
                x[i] = y;
                peak = juce::jmax (peak, std::abs (y));
            }
            dcLastIn[ch] = lastIn;
            dcLastOut[ch] = lastOut;
        }

        peakDb = peak > 1.0e-6f ? juce::jmax (20.0f * std::log10 (peak), -100.0f) : -120.0f;
    }

    overDb = clipOn ? peakDb - ceilingDb : -120.0f;

    applyFactor();
    applyCoreTargets();

    if (c > 0)
        core.process (buffer.getArrayOfWritePointers(), juce::jmin (c, 2), n);
}
