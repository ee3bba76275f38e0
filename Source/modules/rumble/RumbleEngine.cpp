#include "RumbleEngine.h"

#include "ParamID.h"
#include "ParamText.h"

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using TextFn = juce::String (*) (float, int);

void addFloat (Layout& layout, const char* id, const char* name, juce::NormalisableRange<float> range,
               float defaultValue, TextFn text)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, 1 }, name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (text)));
}

void addChoice (Layout& layout, const char* id, const char* name, juce::StringArray items, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, items, defaultIndex));
}

// Ranges shared by several controls
const juce::NormalisableRange<float> unitRange { 0.0f, 1.0f, 0.01f, 1.0f };
const juce::NormalisableRange<float> levelRange { 0.0f, 1.99526f, 0.001f, 0.41647f }; // up to +6 dB, 0 dB at 0.75
} // namespace

void RumbleEngine::addParameters (Layout& layout)
{
    using namespace ParamText;
    using Range = juce::NormalisableRange<float>;

    addFloat (layout, ParamID::envThresh, "Threshold", Range (-60.0f, 0.0f, 1.0f, 1.0f), -28.0f, wholeDb);
    addChoice (layout, ParamID::trigSource, "Trigger Source", { "Internal", "Sidechain" }, 0);
    addChoice (layout, ParamID::env1Div, "Length", { "1/1", "1/2", "1/4", "1/6", "1/8", "1/12", "1/16" }, 2);
    addFloat (layout, ParamID::rmbSize, "Size", unitRange, 0.8f, percent);
    addFloat (layout, ParamID::fltCutoff, "High Cut", Range (20.0f, 20000.0f, 1.0f, 0.25f), 400.0f, wholeHz);
    addFloat (layout, ParamID::fltRes, "High Cut Res", unitRange, 0.15f, percent);
    addFloat (layout, ParamID::fltLocut, "Low Cut", Range (20.0f, 2000.0f, 1.0f, 0.3f), 20.0f, wholeHz);
    addFloat (layout, ParamID::fltLores, "Low Cut Reso", unitRange, 0.0f, percent);
    addFloat (layout, ParamID::fltDrive, "Drive", unitRange, 0.0f, percent);
    addChoice (layout, ParamID::fltChar, "Filter Char", { "Clean", "Comb", "Dirty" }, 0);
    addFloat (layout, ParamID::rmbMix, "Kick", levelRange, 1.0f, levelDb);
    addFloat (layout, ParamID::mixLvl, "Rumble", levelRange, 0.50119f, levelDb);
    addChoice (layout, ParamID::srcType, "Source", { "Verb", "Noise" }, 0);
    addChoice (layout, ParamID::verbType, "Verb Type", { "Modal", "Wall", "Bloom" }, 0);
    addChoice (layout, ParamID::nzType, "Noise Type", { "White", "Pink", "Brown" }, 2);
    addFloat (layout, ParamID::nzMove, "Noise Move", unitRange, 0.0f, percent);
    addFloat (layout, ParamID::nzGrain, "Noise Grain", unitRange, 0.0f, percent);
    addChoice (layout, ParamID::nzMode, "Noise Mode", { "Classic", "Grit", "Rubble" }, 0);
    addFloat (layout, ParamID::nzCrunch, "Grit Crunch", unitRange, 0.5f, percent);
    addFloat (layout, ParamID::nzCenter, "Grit Center", Range (150.0f, 3000.0f, 1.0f, 0.33052006f), 300.0f, wholeHz);
    addFloat (layout, ParamID::nzBed, "Grit Bed", unitRange, 0.5f, percent);
    addFloat (layout, ParamID::nzDensity, "Rubble Density", Range (8.0f, 3000.0f, 0.1f, 0.19907103f), 12.0f, densityHz);
    addFloat (layout, ParamID::nzSize, "Rubble Size", Range (2.0f, 200.0f, 0.1f, 0.3543584f), 40.0f, wholeMs);
    addFloat (layout, ParamID::nzClick, "Rubble Click", unitRange, 0.5f, percent);
    addFloat (layout, ParamID::nzStereo, "Noise Stereo", unitRange, 0.0f, percent);
    addFloat (layout, ParamID::rmbMotion, "Verb P2", unitRange, 1.0f, percent);
    addFloat (layout, ParamID::vbFocus, "Verb Focus", Range (40.0f, 200.0f, 1.0f, 0.5f), 80.0f, wholeHz);
    addFloat (layout, ParamID::rmbWidth, "Verb Width", unitRange, 0.0f, percent);
    addFloat (layout, ParamID::envStart, "Start", Range (0.0f, 0.5f, 0.0f, 1.0f), 0.0f, percent);
    addFloat (layout, ParamID::envAtk, "Attack", Range (0.0f, 0.5f, 0.0f, 1.0f), 0.05f, percent);
    addFloat (layout, ParamID::envHold, "Hold", Range (0.0f, 1.0f, 0.0f, 1.0f), 0.2f, percent);
    addFloat (layout, ParamID::envRel, "Release", Range (0.0f, 1.0f, 0.0f, 1.0f), 0.5f, percent);
    addFloat (layout, ParamID::envCurve, "Curve", Range (-1.0f, 1.0f, 0.0f, 1.0f), 0.0f, signedPercent);
}

void RumbleEngine::linkParameters (juce::AudioProcessorValueTreeState& state)
{
    auto raw = [&state] (const char* id) { return state.getRawParameterValue (id); };

    params.envThresh = raw (ParamID::envThresh);
    params.trigSource = raw (ParamID::trigSource);
    params.env1Div = raw (ParamID::env1Div);
    params.rmbSize = raw (ParamID::rmbSize);
    params.fltCutoff = raw (ParamID::fltCutoff);
    params.fltRes = raw (ParamID::fltRes);
    params.fltDrive = raw (ParamID::fltDrive);
    params.fltChar = raw (ParamID::fltChar);
    params.fltLocut = raw (ParamID::fltLocut);
    params.fltLores = raw (ParamID::fltLores);
    params.rmbMix = raw (ParamID::rmbMix);
    params.mixLvl = raw (ParamID::mixLvl);
    params.srcType = raw (ParamID::srcType);
    params.verbType = raw (ParamID::verbType);
    params.nzType = raw (ParamID::nzType);
    params.nzMove = raw (ParamID::nzMove);
    params.nzGrain = raw (ParamID::nzGrain);
    params.nzMode = raw (ParamID::nzMode);
    params.nzCrunch = raw (ParamID::nzCrunch);
    params.nzCenter = raw (ParamID::nzCenter);
    params.nzBed = raw (ParamID::nzBed);
    params.nzDensity = raw (ParamID::nzDensity);
    params.nzSize = raw (ParamID::nzSize);
    params.nzClick = raw (ParamID::nzClick);
    params.nzStereo = raw (ParamID::nzStereo);
    params.rmbMotion = raw (ParamID::rmbMotion);
    params.vbFocus = raw (ParamID::vbFocus);
    params.rmbWidth = raw (ParamID::rmbWidth);
    params.rmbAuto = raw (ParamID::rmbAuto);
    params.autoHoldDb = raw (ParamID::autoHoldDb);
    params.autoMeas = raw (ParamID::autoMeas);
    params.kickTrim = raw (ParamID::kickTrim);
    params.env2Depth = raw (ParamID::env2Depth);
    params.envStart = raw (ParamID::envStart);
    params.envAtk = raw (ParamID::envAtk);
    params.envHold = raw (ParamID::envHold);
    params.envRel = raw (ParamID::envRel);
    params.envCurve = raw (ParamID::envCurve);
}

void RumbleEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    reset();
}

void RumbleEngine::reset() {}

void RumbleEngine::setTransport (double newBpm, double newPpq, bool isPlaying)
{
    bpm = newBpm;
    ppq = newPpq;
    playing = isPlaying;
}

void RumbleEngine::process (juce::dsp::AudioBlock<float>& mainBlock,
                            const juce::dsp::AudioBlock<const float>& sideChainBlock)
{
    // The kick passes through untouched until the rumble path is in place.
    juce::ignoreUnused (mainBlock, sideChainBlock);
}
