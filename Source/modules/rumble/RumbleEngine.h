#pragma once

#include "ProcessorModule.h"

// Turns every kick onset into a tempo-synced rumble and mixes it with the kick.
class RumbleEngine : public ProcessorModule
{
public:
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& mainBlock,
                  const juce::dsp::AudioBlock<const float>& sideChainBlock) override;
    void reset() override;

    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void linkParameters (juce::AudioProcessorValueTreeState& state) override;
    void setTransport (double bpm, double ppqPosition, bool isPlaying) override;

    int getLatencySamples() const override { return 0; }
    void setMeterSink (MeterState* newMeter) override { meter = newMeter; }
    juce::String getName() const override { return "Rumble"; }

private:
    // Raw values of every parameter the engine reads; null when the state lacks the ID.
    struct Params
    {
        std::atomic<float>* envThresh = nullptr;
        std::atomic<float>* trigSource = nullptr;
        std::atomic<float>* env1Div = nullptr;
        std::atomic<float>* rmbSize = nullptr;
        std::atomic<float>* fltCutoff = nullptr;
        std::atomic<float>* fltRes = nullptr;
        std::atomic<float>* fltDrive = nullptr;
        std::atomic<float>* fltChar = nullptr;
        std::atomic<float>* fltLocut = nullptr;
        std::atomic<float>* fltLores = nullptr;
        std::atomic<float>* rmbMix = nullptr;
        std::atomic<float>* mixLvl = nullptr;
        std::atomic<float>* srcType = nullptr;
        std::atomic<float>* verbType = nullptr;
        std::atomic<float>* nzType = nullptr;
        std::atomic<float>* nzMove = nullptr;
        std::atomic<float>* nzGrain = nullptr;
        std::atomic<float>* nzMode = nullptr;
        std::atomic<float>* nzCrunch = nullptr;
        std::atomic<float>* nzCenter = nullptr;
        std::atomic<float>* nzBed = nullptr;
        std::atomic<float>* nzDensity = nullptr;
        std::atomic<float>* nzSize = nullptr;
        std::atomic<float>* nzClick = nullptr;
        std::atomic<float>* nzStereo = nullptr;
        std::atomic<float>* rmbMotion = nullptr;
        std::atomic<float>* vbFocus = nullptr;
        std::atomic<float>* rmbWidth = nullptr;
        std::atomic<float>* rmbAuto = nullptr;
        std::atomic<float>* autoHoldDb = nullptr;
        std::atomic<float>* autoMeas = nullptr;
        std::atomic<float>* kickTrim = nullptr;
        std::atomic<float>* env2Depth = nullptr;
        std::atomic<float>* envStart = nullptr;
        std::atomic<float>* envAtk = nullptr;
        std::atomic<float>* envHold = nullptr;
        std::atomic<float>* envRel = nullptr;
        std::atomic<float>* envCurve = nullptr;
    };

    Params params;
    MeterState* meter = nullptr;

    double sampleRate = 48000.0;
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = false;
};
