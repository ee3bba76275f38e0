#include "KickStripModule.h"

#include "MeterState.h"
#include "ParamID.h"
#include "ParamText.h"
#include "Setup.h"

namespace
{
float readOr (const std::atomic<float>* param, float fallback)
{
    return param != nullptr ? param->load (std::memory_order_relaxed) : fallback;
}
} // namespace

void KickStripModule::addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout)
{
    using juce::AudioParameterFloatAttributes;
    using Range = juce::NormalisableRange<float>;

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParamID::kickClipOn, 1 }, "Clip On", true));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ParamID::kickClipCeil, 1 }, "Ceiling", Range (-24.0f, 0.0f, 0.1f, 1.0f), 0.0f,
        AudioParameterFloatAttributes().withStringFromValueFunction (ParamText::oneDecimalDb)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ParamID::kickOut, 1 }, "Output", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f,
        AudioParameterFloatAttributes().withStringFromValueFunction (ParamText::signedWholeDb)));
    layout.add (std::make_unique<Setup<juce::AudioParameterChoice>> (
        juce::ParameterID { ParamID::kickClipOs, 1 }, "Clip Oversampling", juce::StringArray { "1x", "2x", "4x", "8x" }, 3));
}

void KickStripModule::linkParameters (juce::AudioProcessorValueTreeState& state)
{
    clipOnParam = state.getRawParameterValue (ParamID::kickClipOn);
    ceilingParam = state.getRawParameterValue (ParamID::kickClipCeil);
    outputParam = state.getRawParameterValue (ParamID::kickOut);
    oversamplingParam = state.getRawParameterValue (ParamID::kickClipOs);
}

int KickStripModule::requestedFactor() const
{
    const int index = oversamplingParam != nullptr
                          ? juce::jlimit (0, 3, (int) oversamplingParam->load (std::memory_order_relaxed))
                          : 3;
    return 1 << index;
}

void KickStripModule::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The strip starts from the parameters' current values: the clipper's smoothed ceiling and
    // mix jump to them here, so a host re-activating the plug-in (or a state set before the first
    // prepare) never hears a glide from 0 dB towards the user's ceiling.
    strip.outputDb = readOr (outputParam, 0.0f);
    strip.ceilingDb = readOr (ceilingParam, 0.0f);
    strip.clipOn = readOr (clipOnParam, 1.0f) > 0.5f;
    strip.osFactor = requestedFactor();

    sampleRate = spec.sampleRate;
    strip.prepare (sampleRate, (int) spec.numChannels, (int) spec.maximumBlockSize);

    const int rampLength = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    ceilingSmoother.setLength (rampLength);
    outputSmoother.setLength (rampLength);
    ceilingSmoother.setCurrentAndTarget (readOr (ceilingParam, 0.0f));
    outputSmoother.setCurrentAndTarget (readOr (outputParam, 0.0f));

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

    ceilingSmoother.retarget (readOr (ceilingParam, 0.0f));
    outputSmoother.retarget (readOr (outputParam, 0.0f));

    const bool clipOn = readOr (clipOnParam, 1.0f) > 0.5f;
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
