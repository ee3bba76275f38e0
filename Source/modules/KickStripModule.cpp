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

void KickStripModule::setStripTargets()
{
    strip.setTargets (readOr (outputParam, 0.0f), readOr (ceilingParam, 0.0f), readOr (clipOnParam, 1.0f) > 0.5f,
                      requestedFactor());
}

void KickStripModule::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The strip starts from the parameters' current values: the output gain and the clipper's
    // ceiling and mix jump to them here, so a host re-activating the plug-in (or a state set
    // before the first prepare) never hears a glide from 0 dB towards the user's settings.
    setStripTargets();
    strip.prepare (spec.sampleRate, (int) spec.numChannels);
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

    setStripTargets();

    float* channels[2] {};
    const int stripChannels = juce::jmin (c, 2);
    for (int ch = 0; ch < stripChannels; ++ch)
        channels[ch] = mainBlock.getChannelPointer ((size_t) ch);
    strip.process (channels, stripChannels, n);

    latency.store (strip.getLatencySamples(), std::memory_order_relaxed);

    if (meter != nullptr)
    {
        meter->clipPeakDb.store (strip.peakDb, std::memory_order_relaxed);
        meter->clipOverDb.store (strip.overDb, std::memory_order_relaxed);
    }
}
