#pragma once

#include "AutoGain.h"
#include "BloomReverb.h"
#include "GritNoise.h"
#include "InputLeveler.h"
#include "KWeight.h"
#include "LaneFilter.h"
#include "LevelRamp.h"
#include "ModalReverb.h"
#include "MsegData.h"
#include "NoiseSource.h"
#include "NoiseStereo.h"
#include "OnsetGate.h"
#include "ProcessorModule.h"
#include "RubbleNoise.h"
#include "SideHighPass.h"
#include "TriggerDetector.h"
#include "WallReverb.h"

#include <array>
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

    RumbleEngine();

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void process (juce::dsp::AudioBlock<float>& mainBlock,
                  const juce::dsp::AudioBlock<const float>& sideChainBlock) override;
    void reset() override { resetImpl(); }
    void resetFromAudio() override { resetImpl(); }

    void addParameters (juce::AudioProcessorValueTreeState::ParameterLayout& layout) override;
    void linkParameters (juce::AudioProcessorValueTreeState& state) override;
    void setTransport (double bpm, double ppqPosition, bool isPlaying) override;

    int getLatencySamples() const override { return 0; }
    void setMeterSink (MeterState* newMeter) override { meter = newMeter; }
    juce::String getName() const override { return "Rumble"; }
    int getNumMsegs() const override { return 2; }
    mseg::Data* getMsegData (int index) override;

    // Envelope length in beats for each `env1_div` choice.
    static constexpr std::array<float, 7> beatsPerDivision { 4.0f, 2.0f, 1.0f, 0.6666667f, 0.5f, 0.3333333f, 0.25f };
    static constexpr std::array<float, 3> reverbMakeupDb { -1.8f, -1.9f, 0.0f }; // Modal, Wall, Bloom
    static constexpr std::array<float, 3> noiseMakeupDb { 0.0f, -1.2f, -0.9f };  // Classic, Grit, Rubble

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

    // One running envelope: playhead, the kick trace of its pass and its 2 ms output smoother.
    struct EnvelopeVoice
    {
        bool playing = false;
        float playhead = 1.0f;
        float smoothed = 0.0f;
        std::array<float, mseg::traceBins> trace {};

        void stop()
        {
            playing = false;
            playhead = 1.0f;
        }
    };

    // Running state of the engine display's columns.
    struct Columns
    {
        bool active = false;
        double phase = 0.0;
        double beat = 0.0;
        double lastHostPpq = -1.0;
        float kMin = 0.0f, kMax = 0.0f, rMin = 0.0f, rMax = 0.0f, oMin = 0.0f, oMax = 0.0f;
    };

    static float read (const std::atomic<float>* param, float fallback)
    {
        return param != nullptr ? param->load (std::memory_order_relaxed) : fallback;
    }
    static int readChoice (const std::atomic<float>* param, int fallback, int maxIndex)
    {
        return param != nullptr ? juce::jlimit (0, maxIndex, (int) param->load (std::memory_order_relaxed)) : fallback;
    }

    void resetImpl();
    void resetPerHit();
    void updateShape();
    void bindSourceParameters();
    float currentMakeupDb() const;
    void onOnset (float kickMono);
    void runSamples (int n, int numChannels, const float* const* main, const float* const* side, int sideChannels,
                     int sideLength);
    void renderReverb (float kickMono, float& left, float& right);
    void renderNoise (float& left, float& right);
    void runReverb (int n, int numChannels);
    void mixOutput (float* const* main, int numChannels, int n);
    void writeColumn();

    Params params;
    MeterState* meter = nullptr;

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

    // The parameter behind each slot of the active models, looked up when a model becomes active.
    static constexpr int sourceSlots = 4;
    const INoise* boundNoise = nullptr;
    const IReverb* boundReverb = nullptr;
    std::array<const std::atomic<float>*, sourceSlots> noiseSlots {}, reverbSlots {};
    int noiseIndex = 0;
    bool noiseFamily = false;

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
    std::vector<float> env1Buffer, env2Buffer, kickLevelBuffer, scopeBuffer;

    // Per sample of a chunk, what the reverb pass needs from the sample loop.
    struct ReverbStep
    {
        float gate = 0.0f, width = 0.0f, makeup = 0.0f;
        bool open = false;       // the gate was not idle: the reverb runs for this sample
        bool clearFirst = false; // the gate cleared the reverb before it
    };
    std::vector<ReverbStep> reverbPass;
    std::vector<float> reverbInput;

    double sampleRate = 48000.0;
    int maxBlock = 0;
    int numPreparedChannels = 2;

    // Transport
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = false;
    bool wasPlaying = false;
    bool transportStarted = false;

    Columns columns;
    float detectorPeak = 0.0f;
};
