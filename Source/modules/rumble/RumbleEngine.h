#pragma once

#include "AutoGain.h"
#include "BloomReverb.h"
#include "EngineDisplay.h"
#include "GritNoise.h"
#include "InputLeveler.h"
#include "KWeight.h"
#include "LaneFilter.h"
#include "ModalReverb.h"
#include "MsegData.h"
#include "NoiseSource.h"
#include "NoiseStereo.h"
#include "OnsetGate.h"
#include "RubbleNoise.h"
#include "RumbleSettings.h"
#include "SideHighPass.h"
#include "TriggerDetector.h"
#include "WallReverb.h"
#include "modules/LevelRamp.h"
#include "modules/ProcessorModule.h"
#include "modules/SettingsSource.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// Turns every kick onset into a tempo-synced rumble and mixes it with the kick. Per chunk: the
// detector finds onsets, two copies of one envelope run from each onset, the active source (a
// reverb rung by the levelled kick, or a noise model) makes the raw rumble, the lane filter
// shapes it and the auto gain holds it at a set distance from the kick.
class RumbleEngine : public ProcessorModule
{
public:
    using LaneFilter = ::LaneFilter;
    using KWeight = ::KWeight;
    using Settings = RumbleSettings;

    RumbleEngine();

    // Where prepare and every chunk take the settings from (the plug-in's parameters). Without
    // a source the engine keeps the settings last handed to setSettings.
    void setSettingsSource (const SettingsSource<Settings>* source);
    void setSettings (const Settings& newSettings) { settings = newSettings; }

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& mainBlock,
                  const juce::dsp::AudioBlock<const float>& sideChainBlock) override;
    void reset() override { resetImpl(); }
    // Also puts what the editor shows to rest: the processor resets from the audio thread when
    // the chain stops making the sound (bypass, standby), and the page must not go on showing
    // the last block it made.
    void resetFromAudio() override
    {
        resetImpl();
        restDisplays();
    }

    void setTransport (double bpm, double ppqPosition, bool isPlaying) override;

    int getLatencySamples() const override { return 0; }
    void setMeterSink (MeterState* newMeter) override;
    juce::String getName() const override { return "Rumble"; }
    int getNumMsegs() const override { return 2; }
    mseg::Data* getMsegData (int index) override;

    // Envelope length in beats for each `env1_div` choice.
    static constexpr std::array<float, 7> beatsPerDivision { 4.0f, 2.0f, 1.0f, 0.6666667f, 0.5f, 0.3333333f, 0.25f };
    static constexpr std::array<float, 3> reverbMakeupDb { -1.8f, -1.9f, 0.0f }; // Modal, Wall, Bloom
    static constexpr std::array<float, 3> noiseMakeupDb { 0.0f, -1.2f, -0.9f };  // Classic, Grit, Rubble

private:
    // One running envelope: its playhead and its 2 ms output smoother.
    struct EnvelopeVoice
    {
        bool playing = false;
        float playhead = 1.0f;
        float smoothed = 0.0f;

        void stop()
        {
            playing = false;
            playhead = 1.0f;
        }
    };

    // What the source passes after the sample loop need from it, per sample.
    struct SourceStep
    {
        float gate = 0.0f, width = 0.0f, makeup = 0.0f;
        bool open = false;       // the gate was not idle: the reverb runs for this sample
        bool clearFirst = false; // the gate cleared the reverb before it
    };

    void pullSettings();
    void resetImpl();
    void restDisplays();
    void resetPerHit();
    void updateShape();
    void bindSourceParameters();
    float currentMakeupDb() const;

    // The ramps that follow a setting directly, each with its setting's present value.
    std::array<std::pair<LevelRamp*, float>, 8> settingRamps();

    // process, in order
    void applySettings();
    void selectSources();
    void updateEnvelopeTiming();
    void render (float* const* main, int numChannels, int n, const float* const* side, int sideChannels, int sideLength);

    void onOnset (int i);
    void runSamples (int n, int numChannels, const float* const* main, const float* const* side, int sideChannels,
                     int sideLength);
    void advanceEnvelopes (int i);
    IReverb* reverbModel (int index);
    INoise* noiseModel (int index);
    void stepSource (int i, float kickMono);
    void runNoise (int n, int numChannels);
    void runReverb (int n, int numChannels);
    void evaluateEnvelopes (int n);
    void filterRumble (const float* const* main, int numChannels, int n);
    void mixOutput (float* const* main, int numChannels, int n);

    Settings settings;
    const SettingsSource<Settings>* settingsSource = nullptr;
    MeterState* meter = nullptr;
    EngineDisplay display;

    // Sources
    ModalReverb modal;
    WallReverb wall;
    BloomReverb bloom;
    IReverb* activeReverb = &modal;
    int reverbIndex = 0;
    NoiseSource classic;
    GritNoise grit;
    RubbleNoise rubble;
    INoise* activeNoise = &classic;
    int noiseIndex = 0;
    bool noiseFamily = false;

    // The value behind each slot of the active models, looked up when a model becomes active.
    static constexpr int sourceSlots = 4;
    const INoise* boundNoise = nullptr;
    const IReverb* boundReverb = nullptr;
    std::array<SourceParam, sourceSlots> noiseSlots {}, reverbSlots {};

    // Reverb path
    OnsetGate gate;
    InputLeveler leveler;
    SideHighPass reverbSide;

    // Noise path
    noise::Stereo noiseStereo;

    LaneFilter laneFilter;
    juce::dsp::IIR::Coefficients<float>::Ptr bassShelf;
    double bassShelfRate = 0.0;

    TriggerDetector trigger;
    AutoGain autoGain;

    mseg::Data envelope1Data, envelope2Data;
    mseg::Shape shape;
    std::array<float, 5> lastShapeValues { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    EnvelopeVoice envelope1, envelope2;
    float envelopeStep = 0.0f;
    float envelopeSmoothing = 0.0f;

    // 20 ms smoothers
    LevelRamp kickLevel, rumbleLevel, highCut, lowCut, drive, env2Depth, makeup, reverbWidth, noiseWidth;

    // Work buffers, sized in prepare
    std::array<std::vector<float>, 2> rumble, kick;
    std::vector<float> env1Buffer, env2Buffer, kickMonoBuffer, scopeBuffer, kickGainBuffer, rumbleGainBuffer;
    std::vector<SourceStep> steps;
    std::vector<float> reverbInput, noiseBuffer;
    std::vector<std::uint8_t> onsetFlags; // 1 where an onset fell

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int numPreparedChannels = 2;

    // Transport
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = false;
    bool wasPlaying = false;
    bool transportStarted = false;

    float detectorPeak = 0.0f;
};
