/*
 * The plugin's audio processor owns the module chain, the parameter state, the meters and the
 * per-block signal path. processBlock and processBlockBypassed pass each host block through
 * runChunked, with maxBlockSize, to a core method. The normal core sanitises the input, runs the
 * modules or the dry-only, standby and bypass-fade paths, fills the extra outputs, guards against
 * non-finite output and counts silence for standby. Both cores feed the dry delay ring with every
 * piece, so the dry signal stays latency-aligned whichever path runs next. The message-thread
 * timer keeps the reported latency, the dry delay and the timing log in step.
 */
#include "PluginProcessor.h"
#include "InputSanitiser.h"

#include "RunChunked.h"
#include "editor/PluginEditor.h"
#include "modules/KickStripModule.h"
#include "modules/rumble/RumbleEngine.h"
#include "params/ParamID.h"
#include "params/ParamTable.h"
#include "storage/DataFolder.h"

namespace
{
// Largest absolute sample over the first numChannels channels; used as the output level in the
// standby count.
float peakOf (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, std::abs (x[i]));
    }
    return peak;
}

// Stops at the first NaN or infinity.
bool containsNonFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (x[i]))
                return true;
    }
    return false;
}

// Wraps every channel of the buffer as a dsp block over the same memory.
juce::dsp::AudioBlock<float> blockOf (juce::AudioBuffer<float>& buffer)
{
    return { buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(), (size_t) buffer.getNumSamples() };
}
} // namespace

// runChain processes modules in this list order, so the rumble engine runs before the kick strip.
std::vector<std::unique_ptr<ProcessorModule>> GrumboltLiteAudioProcessor::createModules()
{
    std::vector<std::unique_ptr<ProcessorModule>> list;
    list.push_back (std::make_unique<RumbleEngine>());
    list.push_back (std::make_unique<KickStripModule>());
    return list;
}

GrumboltLiteAudioProcessor::GrumboltLiteAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::mono(), true)),
      modules (createModules()),
      state (*this, nullptr, "PARAMS", createParameterLayout())
{
    linkModuleSettings();

    // Copied before any preset or host state is applied, so it holds every parameter's default.
    defaultState = state.copyState();
    indexDefaultState();
    // The raw atomic each normal block reads for the bypass switch.
    bypassValue = state.getRawParameterValue (ParamID::hostBypass);

    for (auto& module : modules)
        module->setMeterSink (&meter);

    // The framework's parameter state passes each parameter's first notification on to its
    // listeners even when the value is unchanged. The framework's LV2 client writes the bypass
    // parameter (from the host's "enabled" port) in every block, so the first block would mark
    // the current preset modified, also one a session has just restored. Spent here, before
    // anything listens, the listeners hear real changes only.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());

    createPresetManager();

    // The timers start last, when everything their callbacks touch exists.
    startTimer (timerPeriodMs);
    hostRequestTimer.startTimer (hostRequestPeriodMs);
}

void GrumboltLiteAudioProcessor::linkModuleSettings()
{
    for (auto& module : modules)
    {
        if (auto* engine = dynamic_cast<RumbleEngine*> (module.get()))
            engine->setSettingsSource (&rumbleParameters);
        else if (auto* strip = dynamic_cast<KickStripModule*> (module.get()))
            strip->setSettingsSource (&kickStripParameters);
    }
}

GrumboltLiteAudioProcessor::~GrumboltLiteAudioProcessor()
{
    // Both timers stop first, so no callback runs while members are destroyed.
    stopTimer();
    hostRequestTimer.stopTimer();
}

// Sums the modules' latencies, e.g. 0 and 32 give 32. Only a change updates dryDelay, which the
// audio thread reads in writeDryDelay, and the host's figure.
void GrumboltLiteAudioProcessor::updateReportedLatency()
{
    const juce::ScopedLock sl (latencyLock);
    int latency = 0;
    for (auto& module : modules)
        latency += module->getLatencySamples();

    if (latency != reportedLatency)
    {
        reportedLatency = latency;
        dryDelay.store (latency, std::memory_order_relaxed);
        setLatencySamples (latency);
    }
}

void GrumboltLiteAudioProcessor::timerCallback()
{
    updateReportedLatency();

    constexpr int ticksPerLogLine = 5; // one line a second
    // tickCount grows every 200 ms tick; ticks 5, 10, 15 and so on run the log.
    if (++tickCount % ticksPerLogLine == 0)
        runTimingLog();
}

// The marker file switches timing on or off each second. requestPublish asks the audio thread to
// close its window at the next block. takeWindow then usually returns the window published after
// the previous request. Windows with no blocks, as when no audio runs, are skipped.
void GrumboltLiteAudioProcessor::runTimingLog()
{
    const auto folder = DataFolder::get();
    const bool enabled = folder.getChildFile (BlockTimingLog::markerFileName).existsAsFile();
    timingLog.setEnabled (enabled);
    if (! enabled)
        return;

    timingLog.requestPublish();
    if (const auto window = timingLog.takeWindow(); window && window->blocks > 0)
    {
        const auto line = BlockTimingLog::formatLine (*window, meter.openEditors.load(), meter.scopeViewers.load());
        // A FileOutputStream opens an existing file at its end, so each line is appended.
        juce::FileOutputStream out (folder.getChildFile (BlockTimingLog::logFileName));
        if (out.openedOk())
            out.writeText (line, false, false, nullptr);
    }
}

// Recording in the destructor times the whole processBlock call, runChunked and the core included,
// and reads the standby state as it is after the block.
GrumboltLiteAudioProcessor::BlockTimer::~BlockTimer()
{
    processor.timingLog.recordBlock (start, BlockTimingLog::Clock::now(), numSamples, processor.sampleRate,
                                     processor.standby.isActive());
}

juce::AudioProcessorValueTreeState::ParameterLayout GrumboltLiteAudioProcessor::createParameterLayout()
{
    return ParamTable::createLayout();
}

juce::AudioProcessorParameter* GrumboltLiteAudioProcessor::getBypassParameter() const
{
    return state.getParameter (ParamID::hostBypass);
}

// E.g. stereo into mono is refused, mono into stereo is allowed. A side-chain bus may be disabled,
// mono or stereo.
bool GrumboltLiteAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    const auto out = layouts.getMainOutputChannelSet();
    if (out != mono && out != stereo)
        return false;

    const auto in = layouts.getMainInputChannelSet();
    if (in != out && ! (in == mono && out == stereo))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (! side.isDisabled() && side != mono && side != stereo)
            return false;
    }
    return true;
}

void GrumboltLiteAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    // The modules are always prepared for two channels, whatever the layout. They are prepared
    // before updateReportedLatency so it sums their new latencies.
    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) juce::jmax (0, samplesPerBlock), 2 };
    for (auto& module : modules)
        module->prepare (spec);

    updateReportedLatency();

    maxBlockSize = samplesPerBlock;
    sampleRate = newSampleRate;

    // Old audio is cleared from the dry path so it cannot reach the output after a restart.
    for (auto& ring : dryRing)
        ring.fill (0.0f);
    dryRingWrite = 0;

    // The dry methods clamp each piece to this size.
    dryBuffer.setSize (2, juce::jmax (0, samplesPerBlock), false, false, true);
    dryBuffer.clear();

    // The crossfade starts at rest in the host's present bypass position, so playback does not
    // begin with a fade.
    const bool on = bypassValue != nullptr && bypassValue->load() > 0.5f;
    bypass.prepare (sampleRate, on);
    standby.prepare (sampleRate);
    transport.prepare (sampleRate);
}

void GrumboltLiteAudioProcessor::releaseResources()
{
    for (auto& module : modules)
        module->reset();
}

void GrumboltLiteAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    // Built only while timing is on, and destroyed at the end of this call, where it records the
    // block.
    std::optional<BlockTimer> timer;
    if (timingLog.isEnabled())
    {
        timingLog.blockStarting();
        timer.emplace (*this, buffer.getNumSamples());
    }
    else
    {
        timingLog.blockSkipped();
    }

    runChunked (buffer, midi, maxBlockSize, [this] (auto& piece, auto& m) { processBlockCore (piece, m); });
}

void GrumboltLiteAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    runChunked (buffer, midi, maxBlockSize, [this] (auto& piece, auto& m) { processBlockBypassedCore (piece, m); });
}

// Every module gets the same transport, and the meter keeps the position and play state for the
// page.
void GrumboltLiteAudioProcessor::updateTransport (int numSamples)
{
    const auto [bpm, ppq, playing] = transport.next (getPlayHead(), numSamples);

    for (auto& module : modules)
        module->setTransport (bpm, ppq, playing);

    meter.ppqPosition.store (ppq, std::memory_order_relaxed);
    meter.isPlaying.store (playing, std::memory_order_relaxed);
}

// For each input channel, each sample goes into the ring at the write index, and the sample
// `delay` places behind goes to dryBuffer. With delay 0 the read and write indexes match and the
// input passes straight through. A mono input fills only channel 0.
void GrumboltLiteAudioProcessor::writeDryDelay (const juce::AudioBuffer<float>& main, int nIn, int numSamples)
{
    const int m = juce::jmin (numSamples, dryBuffer.getNumSamples());
    if (nIn >= 1 && m >= 1)
    {
        // Capped at 64 samples, the most a 65-slot ring can hold back.
        const int delay = juce::jmin (dryRingLength - 1, dryDelay.load (std::memory_order_relaxed));
        for (int ch = 0; ch < (nIn == 1 ? 1 : 2); ++ch)
        {
            const auto* in = main.getReadPointer (ch);
            auto* dry = dryBuffer.getWritePointer (ch);
            auto& ring = dryRing[(size_t) ch];
            int write = dryRingWrite;
            // E.g. write 10 and delay 32 give read (10 - 32 + 65) % 65 = 43.
            int read = (write - delay + dryRingLength) % dryRingLength;
            // In runs that wrap neither index, so the inner loop is a plain copy.
            for (int i = 0; i < m;)
            {
                // E.g. m 100, write 60, read 28: run = min (100, 5, 37) = 5, then write wraps to
                // 0.
                const int run = juce::jmin (m - i, dryRingLength - write, dryRingLength - read);
                float* const w = ring.data() + write;
                const float* const r = ring.data() + read;
                for (int j = 0; j < run; ++j)
                {
                    w[j] = in[i + j];
                    dry[i + j] = r[j];
                }
                i += run;
                write = write + run == dryRingLength ? 0 : write + run;
                read = read + run == dryRingLength ? 0 : read + run;
            }
        }
    }
    // Advanced once after all channels, because each channel starts from the same index. It also
    // advances with no input, so the delay keeps time with the audio.
    dryRingWrite = (dryRingWrite + juce::jmax (0, m)) % dryRingLength;
}

// A dryBuffer still flagged as cleared has had nothing written since clearDryPath or
// prepareToPlay, so the output is zeroed instead of copied.
void GrumboltLiteAudioProcessor::copyDryOverMain (juce::AudioBuffer<float>& main, int numSamples)
{
    const int m = juce::jmin (numSamples, dryBuffer.getNumSamples());
    for (int ch = 0; ch < juce::jmin (main.getNumChannels(), 2); ++ch)
    {
        if (dryBuffer.hasBeenCleared())
            main.clear (ch, 0, m);
        else
            main.copyFrom (ch, 0, dryBuffer, ch, 0, m);
    }
}

// Output channels beyond the input's copy channel 0, as for mono into stereo. They are zeroed when
// the main block was cleared or there is no input.
void GrumboltLiteAudioProcessor::fillExtraOutputs (juce::AudioBuffer<float>& buffer, int nIn, int nOut, bool mainCleared)
{
    const int n = buffer.getNumSamples();
    for (int ch = nIn; ch < nOut; ++ch)
    {
        if (mainCleared || nIn < 1)
            buffer.clear (ch, 0, n);
        else
            buffer.copyFrom (ch, 0, buffer, 0, 0, n);
    }
}

void GrumboltLiteAudioProcessor::resetModulesFromAudio()
{
    for (auto& module : modules)
        module->resetFromAudio();
}

// Clearing dryBuffer also sets its cleared flag, which copyDryOverMain and fillExtraOutputs read.
void GrumboltLiteAudioProcessor::clearDryPath()
{
    for (auto& ring : dryRing)
        ring.fill (0.0f);
    dryBuffer.clear();
}

juce::dsp::AudioBlock<const float> GrumboltLiteAudioProcessor::sideChainBlock (const juce::AudioBuffer<float>& buffer) const
{
    // The side-chain bus's channels follow the main input's in the block buffer.
    if (getBusCount (true) > 1 && getBus (true, 1)->isEnabled() && getChannelCountOfBus (true, 1) > 0)
        return juce::dsp::AudioBlock<const float> (buffer.getArrayOfReadPointers() + getChannelIndexInProcessBlockBuffer (true, 1, 0),
                                                   (size_t) getChannelCountOfBus (true, 1),
                                                   (size_t) buffer.getNumSamples());
    // An empty block when no side-chain bus is enabled or it has no channels.
    return {};
}

// Runs the modules, or outputs the dry signal once the bypass has faded to it, or silence in
// standby. Returns true when the main block was cleared.
bool GrumboltLiteAudioProcessor::runChain (juce::AudioBuffer<float>& main, const juce::dsp::AudioBlock<const float>& sideChain)
{
    // Entering dry-only resets the modules once. Any other path disengages, so the next entry
    // resets them again.
    const int n = main.getNumSamples();
    if (bypass.isDryOnly())
    {
        if (bypass.engage())
            resetModulesFromAudio();
        copyDryOverMain (main, n);
        return false;
    }

    bypass.disengage();
    if (! standby.isActive())
    {
        auto mainBlock = blockOf (main);
        for (auto& module : modules)
            module->process (mainBlock, sideChain);
        return false;
    }

    // Standby outputs silence on every main channel, and the caller passes true on to
    // fillExtraOutputs.
    for (int ch = 0; ch < main.getNumChannels(); ++ch)
        main.clear (ch, 0, n);
    return true;
}

// A mono input fades channel 0 only, and fillExtraOutputs copies it out afterwards. At most two
// channels fit the pointer arrays.
void GrumboltLiteAudioProcessor::fadeBypass (juce::AudioBuffer<float>& main, int nIn, int numSamples)
{
    const int m = juce::jmin (numSamples, dryBuffer.getNumSamples());
    const int fadeChannels = nIn == 1 ? 1 : juce::jmin (2, main.getNumChannels());
    float* out[2] {};
    const float* dry[2] {};
    for (int ch = 0; ch < fadeChannels; ++ch)
    {
        out[ch] = main.getWritePointer (ch);
        dry[ch] = dryBuffer.getReadPointer (ch);
    }
    bypass.process (out, dry, fadeChannels, m);
}

// A block with non-finite output resets the chain and leaves silence, so the next block starts
// clean.
void GrumboltLiteAudioProcessor::guardOutput (juce::AudioBuffer<float>& buffer, int nOut, int numSamples)
{
    // Resetting the modules and clearing the dry path keep stale NaNs from recurring; the whole
    // buffer goes silent.
    if (containsNonFinite (buffer, nOut, numSamples))
    {
        resetModulesFromAudio();
        clearDryPath();
        buffer.clear();
    }
}

// The meters drop to zero so the page shows no stale levels while the modules rest.
void GrumboltLiteAudioProcessor::enterStandby()
{
    resetModulesFromAudio();
    clearDryPath();
    meter.laneLevel.store (0.0f, std::memory_order_relaxed);
    meter.kickLevel.store (0.0f, std::memory_order_relaxed);
    meter.inputLevel.store (0.0f, std::memory_order_relaxed);
}

void GrumboltLiteAudioProcessor::processBlockCore (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();

    // Non-finite input never reaches a module, on any bus. Subnormal input goes to zero too: the
    // arithmetic already treats it as zero, but the dry path copies samples and would pass it on.
    float inPeak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        inPeak = juce::jmax (inPeak, sanitiseSamples (buffer.getWritePointer (ch), n));
    // The input peak reaches standby before runChain reads whether standby is active.
    standby.wake (inPeak);

    updateTransport (n);

    auto main = getBusBuffer (buffer, true, 0);
    const int nIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int nOut = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    const auto sideChain = sideChainBlock (buffer);

    // Written before runChain, which overwrites the main block in place.
    writeDryDelay (main, nIn, n);

    const bool on = bypassValue != nullptr && bypassValue->load (std::memory_order_relaxed) > 0.5f;
    bypass.setBypass (on);

    bool mainCleared = runChain (main, sideChain);
    // During a fade, dry is mixed over the processed signal, or over silence in standby. Either
    // way the block now carries signal.
    if (bypass.isFading())
    {
        fadeBypass (main, nIn, n);
        mainCleared = false;
    }

    // Filled after the fade, so extra outputs copy the final channel 0.
    fillExtraOutputs (buffer, nIn, nOut, mainCleared);

    // A silenced block still goes through the standby count below, by its input and the silence
    // it leaves: a loud input that overflowed restarts the count like any loud block.
    guardOutput (buffer, nOut, n);

    // isCounting is checked first, so peakOf runs only while standby is counting.
    if (standby.isCounting (n) && standby.countBlock (inPeak, peakOf (buffer, nOut, n), n))
        enterStandby();
}

// This core sanitises nothing and runs no modules or transport. It keeps the dry ring running, so
// the dry output stays continuous and aligned when the host's bypass ends.
void GrumboltLiteAudioProcessor::processBlockBypassedCore (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    auto main = getBusBuffer (buffer, true, 0);
    const int nIn = getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
    const int nOut = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;

    writeDryDelay (main, nIn, n);

    if (bypass.engage())
        resetModulesFromAudio();
    // A later normal block with the bypass parameter off fades from here back to processing.
    bypass.jumpToDry();

    copyDryOverMain (main, n);
    // Extra outputs are silent while the dry path holds nothing yet.
    fillExtraOutputs (buffer, nIn, nOut, dryBuffer.hasBeenCleared());
}

juce::AudioProcessorEditor* GrumboltLiteAudioProcessor::createEditor()
{
    return new GrumboltLiteAudioProcessorEditor (*this);
}

// The framework's entry point that creates each plugin instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GrumboltLiteAudioProcessor();
}
