#pragma once

#include "BlockTimingLog.h"
#include "BypassCrossfade.h"
#include "HostTransport.h"
#include "SilenceStandby.h"
#include "modules/MeterState.h"
#include "modules/ProcessorModule.h"
#include "params/ModuleParameters.h"
#include "presets/PresetManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class GrumboltLiteAudioProcessor : public juce::AudioProcessor,
                                   private juce::Timer
{
public:
    GrumboltLiteAudioProcessor();
    ~GrumboltLiteAudioProcessor() override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Grumbolt Lite"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 5.0; }

    // The host's programs are the factory presets, in catalogue order (PluginPrograms.cpp). A
    // program change loads the preset as the page's browser does, undoably. The host may ask on
    // any thread, the audio thread included: the request is only noted, and runHostRequests
    // loads it on the message thread once the host's call returned.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    // Carries out on the message thread what the host asked for: a program change, and the
    // page's undo state after a host load emptied the history. Runs every
    // hostRequestPeriodMs; public so tests can run it without a message loop.
    void runHostRequests();
    static constexpr int hostRequestPeriodMs = 50;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    // State trees (PARAMS with stateVersion 1); defined in PluginState.cpp. The preset state
    // leaves out host_bypass, and applying one keeps the current bypass. Applying is tolerant:
    // unknown parameters are dropped, missing ones take their defaults, kick_trim returns to 0.
    juce::ValueTree createFullState();
    juce::ValueTree createPresetState();
    void applyFullState (const juce::ValueTree& tree);
    void applyPresetState (const juce::ValueTree& tree);

    // The state tree of a host chunk, session child included; invalid for anything
    // setStateInformation would refuse.
    static juce::ValueTree readStateChunk (const void* data, int sizeInBytes);
    // What setStateInformation does with the tree readStateChunk read: the parameters, an empty
    // undo history and the preset browser's session (the first session child; none clears it).
    // The session children are taken out of the tree, which the caller shares.
    void restoreStateTree (juce::ValueTree tree);

    tarvo::PresetManager* getPresetManager() { return presetManager.get(); }

    // Undo and redo of whole preset states (PluginUndo.cpp), driven by the page on the message
    // thread. A snapshot also keeps the preset browser's current preset, so that stepping back
    // restores it with its modified flag.
    struct UndoSnapshot
    {
        juce::ValueTree state; // a preset state tree
        juce::String presetUuid;
        bool presetModified = false;
        int presetSaveCount = 0;
    };

    static constexpr int maxUndoEntries = 64;

    UndoSnapshot takeSnapshot();
    // Records the state before a gesture; repeated marks without a change keep one entry.
    void undoMark();
    // Each returns the undo state object: { canUndo, canRedo }.
    juce::var undo();
    juce::var redo();
    juce::var getUndoState();

    // Receives the undo state object after every mark; the editor installs it to tell the page.
    std::function<void (const juce::var&)> undoStateCallback;

    juce::AudioProcessorValueTreeState& getState() { return state; }
    const juce::ValueTree& getDefaultState() const { return defaultState; }
    MeterState& getMeterState() { return meter; }
    const std::vector<std::unique_ptr<ProcessorModule>>& getModules() const { return modules; }

    // True while five seconds of silence have put the modules to rest.
    bool isInStandby() const { return standby.isActive(); }

    static constexpr int dryRingLength = 65; // the dry path compensates up to 64 samples
    static constexpr int timerPeriodMs = 200;

    // Keeps the host's latency figure in step with the modules and, once a second, runs the
    // block timing log. Public so tests can tick it without a message loop.
    void timerCallback() override;
    using juce::Timer::isTimerRunning;
    using juce::Timer::getTimerInterval;

private:
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void processBlockCore (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processBlockBypassedCore (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    static std::vector<std::unique_ptr<ProcessorModule>> createModules();
    void linkModuleSettings();
    void createPresetManager();

    void clearUndoHistory();
    void sendUndoState();
    void loadProgram (int index);
    // One step of undo or redo: `from` gives the state to apply, `to` keeps the present one.
    juce::var stepHistory (std::vector<UndoSnapshot>& from, std::vector<UndoSnapshot>& to);

    // Times one processBlock call, also when an exception leaves it.
    struct BlockTimer
    {
        BlockTimer (GrumboltLiteAudioProcessor& p, int samples)
            : processor (p), start (BlockTimingLog::Clock::now()), numSamples (samples) {}
        ~BlockTimer();
        BlockTimer (const BlockTimer&) = delete;
        BlockTimer& operator= (const BlockTimer&) = delete;

        GrumboltLiteAudioProcessor& processor;
        BlockTimingLog::Clock::time_point start;
        int numSamples;
    };

    void updateReportedLatency();
    void runTimingLog();

    // Steps shared by both core paths
    void updateTransport (int numSamples);
    void writeDryDelay (const juce::AudioBuffer<float>& main, int nIn, int numSamples);
    void copyDryOverMain (juce::AudioBuffer<float>& main, int numSamples);
    void fillExtraOutputs (juce::AudioBuffer<float>& buffer, int nIn, int nOut, bool mainCleared);
    void resetModulesFromAudio();
    void clearDryPath();

    // Steps of the normal path
    juce::dsp::AudioBlock<const float> sideChainBlock (const juce::AudioBuffer<float>& buffer) const;
    bool runChain (juce::AudioBuffer<float>& main, const juce::dsp::AudioBlock<const float>& sideChain);
    void fadeBypass (juce::AudioBuffer<float>& main, int nIn, int numSamples);
    void guardOutput (juce::AudioBuffer<float>& buffer, int nOut, int numSamples);
    void enterStandby();

    std::vector<std::unique_ptr<ProcessorModule>> modules;
    MeterState meter;
    juce::AudioProcessorValueTreeState state;
    // The modules take their settings from the parameters through these.
    ParamValues parameterValues { state };
    RumbleParameters rumbleParameters { parameterValues };
    KickStripParameters kickStripParameters { parameterValues };
    juce::ValueTree defaultState;
    // Each default child's place in defaultState by its id, and its parameter by that place:
    // every state apply looks its children up here (made once, like the defaults).
    std::map<juce::String, int> defaultIndexById;
    std::vector<juce::RangedAudioParameter*> defaultParameters;
    void indexDefaultState();
    std::atomic<float>* bypassValue = nullptr;

    int maxBlockSize = 0;
    double sampleRate = 0.0;

    // prepareToPlay and the timer both bring the reported latency in step with the modules. A
    // VST3 host on Linux calls prepareToPlay on its own thread while the framework's message
    // thread runs the timer, so the two take turns here. Never taken on the audio thread.
    juce::CriticalSection latencyLock;
    int reportedLatency = 0;
    std::atomic<int> dryDelay { 0 }; // latency the dry path compensates; the timer may change it

    juce::AudioBuffer<float> dryBuffer;
    std::array<std::array<float, dryRingLength>, 2> dryRing {};
    int dryRingWrite = 0;

    BypassCrossfade bypass;
    SilenceStandby standby;
    HostTransport transport;

    BlockTimingLog timingLog;
    int tickCount = 0;

    // Touched by the page's calls on the message thread and emptied by a host state load, which
    // may come on another thread; never by the audio thread.
    juce::CriticalSection undoLock;
    std::vector<UndoSnapshot> undoHistory; // newest last
    std::vector<UndoSnapshot> redoHistory; // newest last
    juce::ValueTree lastApplied;           // what the latest undo or redo applied

    // Declared last, so it is destroyed first: it listens to the parameter state.
    std::unique_ptr<tarvo::PresetManager> presetManager;

    // Host requests waiting for the message thread; -1 and false for none. Plain atomics, so
    // a request is safe on the audio thread.
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> pendingProgram { -1 };
    std::atomic<bool> undoStateDue { false };

    struct HostRequestTimer : juce::Timer
    {
        explicit HostRequestTimer (GrumboltLiteAudioProcessor& p) : processor (p) {}
        void timerCallback() override { processor.runHostRequests(); }
        GrumboltLiteAudioProcessor& processor;
    };
    // After the preset manager, so it stops before the manager goes.
    HostRequestTimer hostRequestTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrumboltLiteAudioProcessor)
};
