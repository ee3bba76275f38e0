#include "KickStripModule.h"

#include "MeterState.h"

void KickStripModule::setSettingsSource (const SettingsSource<Settings>* source)
{
    settingsSource = source;
}

void KickStripModule::pullSettings()
{
    if (settingsSource != nullptr)
        settingsSource->read (settings);
}

int KickStripModule::requestedFactor() const
{
    return 1 << juce::jlimit (0, 3, settings.oversamplingIndex);
}

void KickStripModule::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The strip starts from the parameters' current values: the clipper's smoothed ceiling and
    // mix jump to them here, so a host re-activating the plug-in (or a state set before the first
    // prepare) never hears a glide from 0 dB towards the user's ceiling.
    pullSettings();
    strip.outputDb = settings.outputDb;
    strip.ceilingDb = settings.ceilingDb;
    strip.clipOn = settings.clipOn;
    strip.osFactor = requestedFactor();

    sampleRate = spec.sampleRate;
    strip.prepare (sampleRate, (int) spec.numChannels, (int) spec.maximumBlockSize);

    const int rampLength = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    ceilingSmoother.setLength (rampLength);
    outputSmoother.setLength (rampLength);
    ceilingSmoother.setCurrentAndTarget (settings.ceilingDb);
    outputSmoother.setCurrentAndTarget (settings.outputDb);

    latency.store (strip.getLatencySamples(), std::memory_order_relaxed);
}

void KickStripModule::reset()
{
    strip.reset();
}

void KickStripModule::process (juce::dsp::AudioBlock<float>& mainBlock,
                               const juce::dsp::AudioBlock<const float>&)
{
    const int c = (int) mainBlock.getNumChannels();
    const int n = (int) mainBlock.getNumSamples();
    if (c == 0 || n == 0)
        return;

    pullSettings();

    ceilingSmoother.retarget (settings.ceilingDb);
    outputSmoother.retarget (settings.outputDb);

    const bool clipOn = settings.clipOn;
    const int factor = requestedFactor();

    float meterPeak = -120.0f, meterOver = -120.0f;
    const int stripChannels = juce::jmin (c, 2);

    for (int offset = 0; offset < n; offset += pieceLength)
    {
        const int k = juce::jmin (pieceLength, n - offset);
        ceilingSmoother.advance (k);
        outputSmoother.advance (k);

        strip.outputDb = outputSmoother.getCurrent();
        strip.ceilingDb = ceilingSmoother.getCurrent();
        strip.clipOn = clipOn;
        strip.osFactor = factor;

        for (int sub = 0; sub < k; sub += strip.maxPiece)
        {
            const int length = juce::jmin (strip.maxPiece, k - sub);
            float* channels[2] {};
            for (int ch = 0; ch < stripChannels; ++ch)
                channels[ch] = mainBlock.getChannelPointer ((size_t) ch) + offset + sub;

            juce::AudioBuffer<float> piece (channels, stripChannels, length);
            strip.processChunk (piece);

            meterPeak = juce::jmax (meterPeak, strip.peakDb);
            meterOver = juce::jmax (meterOver, strip.overDb);
        }
    }

    latency.store (strip.getLatencySamples(), std::memory_order_relaxed);

    if (meter != nullptr)
    {
        meter->clipPeakDb.store (meterPeak, std::memory_order_relaxed);
        meter->clipOverDb.store (meterOver, std::memory_order_relaxed);
    }
}
