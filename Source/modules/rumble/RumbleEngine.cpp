/*
 * Runs the rumble engine chunk by chunk. process pulls the settings, retargets the ramps, handles
 * a transport start, rebuilds the envelope shape on change, selects and binds the sources and sets
 * the envelope step, then render runs one per-sample loop (detection, playheads, per-sample source
 * notes) followed by block passes: noise or reverb, envelope levels, the lane filter and the
 * kick/rumble mix. The loop and the passes share state through work buffers sized in prepare, so
 * prepare must run before process, and each chunk is capped at maxBlock. The envelope records and
 * the meter carry the results to the editor.
 */
#include "RumbleEngine.h"

#include "modules/DspMath.h"
#include "modules/MeterState.h"

namespace
{
// Time constant of the one-pole smoother on each envelope's output; prepare turns it into a
// per-sample coefficient.
constexpr double envelopeSmoothingSeconds = 0.002;
constexpr float notPlaying = EngineDisplay::notPlaying;
// evaluateEnvelopes packs 16 samples of each envelope into one 32-value call to the shape.
constexpr int levelGroup = 16; // envelope samples evaluated together
// Tempo floor for the envelope length: at 20 bpm a 4-beat division lasts 12 s.
constexpr double minTempo = 20.0;
// Highest model index; reverb, noise and filter-character choices are all clamped to 0..2 with it.
constexpr int lastModel = 2; // of the three reverb and the three noise models
} // namespace

RumbleEngine::RumbleEngine() = default;

mseg::Data* RumbleEngine::getMsegData (int index)
{
    // Any index other than 0 or 1 gives null, matching the two envelopes getNumMsegs reports.
    return index == 0 ? &envelope1Data : index == 1 ? &envelope2Data
                                                    : nullptr;
}

void RumbleEngine::setSettingsSource (const SettingsSource<Settings>* source)
{
    settingsSource = source;

    // Rebuild the envelope shape, the threshold gains and the source slots from the new settings.
    lastShapeValues.fill (-1.0f);
    trigger.invalidateThreshold();
    boundNoise = nullptr;
    boundReverb = nullptr;
}

void RumbleEngine::pullSettings()
{
    if (settingsSource != nullptr)
        settingsSource->read (settings);
}

void RumbleEngine::setMeterSink (MeterState* newMeter)
{
    meter = newMeter;
    display.setMeter (newMeter);
}

IReverb* RumbleEngine::reverbModel (int index)
{
    // 0 gives Modal, 1 gives Wall and any other index gives Bloom; callers clamp to 0..2 first.
    return index == 0 ? static_cast<IReverb*> (&modal) : index == 1 ? static_cast<IReverb*> (&wall)
                                                                    : &bloom;
}

INoise* RumbleEngine::noiseModel (int index)
{
    // 0 gives Classic, 1 gives Grit and any other index gives Rubble.
    return index == 0 ? static_cast<INoise*> (&classic) : index == 1 ? static_cast<INoise*> (&grit)
                                                                     : &rubble;
}

void RumbleEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    // A zero or negative rate falls back to 48 kHz, so every time constant derived below stays
    // finite.
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    // At least 1; every work buffer gets this length and process caps each chunk at it.
    maxBlock = juce::jmax (1, (int) spec.maximumBlockSize);
    // The lane filter is prepared for one or two channels, as process handles at most two.
    numPreparedChannels = juce::jlimit (1, 2, (int) spec.numChannels);
    // Read first: the ramps, the makeup, the auto gain and the model indices below all start from
    // these settings.
    pullSettings();

    bassShelf = LaneFilter::makeBassShelf (sampleRate);
    bassShelfRate = sampleRate;

    // Both channels of each pair are sized even for mono, so rumble[1] and kick[1] are valid
    // pointers in runReverb and filterRumble.
    for (auto* buffers : { &rumble, &kick })
        for (auto& channel : *buffers)
            channel.assign ((size_t) maxBlock, 0.0f);
    for (auto* buffer : { &env1Buffer, &env2Buffer, &kickMonoBuffer, &scopeBuffer, &kickGainBuffer, &rumbleGainBuffer,
                          &reverbInput, &noiseBuffer })
        buffer->assign ((size_t) maxBlock, 0.0f);
    steps.assign ((size_t) maxBlock, {});
    onsetFlags.assign ((size_t) maxBlock, 0);

    // Every model of both families is prepared, so a switch in selectSources only needs to reset
    // or restart the new one.
    for (auto* reverb : std::initializer_list<IReverb*> { &modal, &wall, &bloom })
        reverb->prepare (spec);
    leveler.prepare (sampleRate);
    reverbSide.prepare (sampleRate);
    gate.prepare (sampleRate);
    trigger.prepare (sampleRate);
    for (auto* model : std::initializer_list<INoise*> { &classic, &grit, &rubble })
        model->prepare (spec);
    noiseStereo.prepare (sampleRate);
    laneFilter.prepare (sampleRate, numPreparedChannels, juce::jlimit (0, lastModel, settings.filterCharacter));
    laneFilter.setBass (bassShelf);

    // All nine smoothers get one length; the eight setting-driven ones then jump straight to their
    // values, so nothing glides in after prepare.
    const int rampLength = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    for (auto* ramp : { &kickLevel, &rumbleLevel, &highCut, &lowCut, &drive, &env2Depth, &makeup, &reverbWidth, &noiseWidth })
        ramp->setLength (rampLength);
    for (const auto& [ramp, value] : settingRamps())
        ramp->setCurrentAndTarget (value);

    autoGain.prepare (sampleRate, settings.autoHoldDb, settings.autoGain, settings.kickTrimDb);

    // Set directly, without the remeasure selectSources triggers on a change.
    noiseFamily = settings.noiseFamily;
    reverbIndex = juce::jlimit (0, lastModel, settings.reverbModel);
    noiseIndex = juce::jlimit (0, lastModel, settings.noiseModel);
    activeReverb = reverbModel (reverbIndex);
    activeNoise = noiseModel (noiseIndex);
    // Makeup jumps to the active model's trim; for example Wall in the reverb family gives -1.9
    // dB, about 0.80 in gain.
    makeup.setCurrentAndTarget (dspmath::gainFromDbFloored (currentMakeupDb()));

    // Coefficient e^(-1/(0.002 × rate)): at 48 kHz that is e^(-1/96), about 0.9896; jmax keeps the
    // divisor at least 1 at very low rates.
    envelopeSmoothing = (float) std::exp (-1.0 / juce::jmax (envelopeSmoothingSeconds * sampleRate, 1.0));

    // Runs last, so every part just prepared also starts from its idle state.
    resetImpl();
}

float RumbleEngine::currentMakeupDb() const
{
    // Both indices are clamped to 0..2 wherever they are set, so these lookups stay inside the
    // three-entry tables.
    return noiseFamily ? noiseMakeupDb[(size_t) noiseIndex] : reverbMakeupDb[(size_t) reverbIndex];
}

void RumbleEngine::resetImpl()
{
    for (auto* reverb : std::initializer_list<IReverb*> { &modal, &wall, &bloom })
        reverb->reset();
    gate.reset();
    leveler.reset();
    reverbSide.reset();
    trigger.reset();
    for (auto* model : std::initializer_list<INoise*> { &classic, &grit, &rubble })
        model->reset();
    noiseStereo.reset();
    laneFilter.reset();
    autoGain.reset();
    makeup.finish();

    // Both envelopes stop and their smoothers clear, so the next chunk starts from silence.
    for (auto* voice : { &envelope1, &envelope2 })
    {
        voice->stop();
        voice->smoothed = 0.0f;
    }
    display.reset();
    // Drops a pending transport start, so the next process does not also run resetPerHit.
    transportStarted = false;
}

void RumbleEngine::restDisplays()
{
    // After the reset no envelope runs: its record shows the playhead where a finished pass
    // leaves it. The kick traces stay, as they do after a pass: a new trace means a new hit.
    for (auto [voice, data] : { std::pair { &envelope1, &envelope1Data }, std::pair { &envelope2, &envelope2Data } })
        data->playhead.store (voice->playhead);

    // The level meters fall to zero at once rather than holding the last chunk's peaks.
    if (meter != nullptr)
    {
        meter->laneLevel.store (0.0f, std::memory_order_relaxed);
        meter->kickLevel.store (0.0f, std::memory_order_relaxed);
        meter->inputLevel.store (0.0f, std::memory_order_relaxed);
    }
    autoGain.restKickMeters (meter);
    display.restSpectrum();
}

void RumbleEngine::resetPerHit()
{
    // Runs when the transport starts. Unlike resetImpl it leaves the reverbs, the auto gain, the
    // makeup, the envelope smoothers and the display alone, and Classic restarts its sound instead
    // of a full reset.
    leveler.reset();
    gate.reset();
    reverbSide.reset();
    trigger.reset();
    classic.restartSound();
    grit.reset();
    grit.reseed();
    rubble.reset();
    rubble.reseed();
    noiseStereo.reset();
    laneFilter.reset();
    envelope1.stop();
    envelope2.stop();
}

void RumbleEngine::setTransport (double newBpm, double newPpq, bool isPlaying)
{
    // A tempo of 1 bpm or less is ignored and the previous one kept.
    if (newBpm > 1.0)
        bpm = newBpm;
    ppq = newPpq;
    playing = isPlaying;
    // Only a stopped-to-playing edge raises the flag; process consumes it before the chunk
    // renders.
    if (playing && ! wasPlaying)
        transportStarted = true;
    wasPlaying = playing;
}

void RumbleEngine::updateShape()
{
    const std::array<float, 5> values { settings.envStart, settings.envAttack, settings.envHold, settings.envRelease,
                                        settings.envCurve };
    // Rebuild and republish only when one of the five values changed; the -1 fill makes a rebuild
    // follow construction and setSettingsSource.
    if (values == lastShapeValues)
        return;

    lastShapeValues = values;
    shape = mseg::Shape::build (values[0], values[1], values[2], values[3], values[4]);
    // One shape drives both envelopes, so both records receive it.
    shape.publish (envelope1Data);
    shape.publish (envelope2Data);
}

void RumbleEngine::bindSourceParameters()
{
    // Each model names the value it wants in each of its slots; the names are looked up when
    // the active model changes, the values handed over every chunk.
    if (boundNoise != activeNoise)
    {
        for (int slot = 0; slot < sourceSlots; ++slot)
            noiseSlots[(size_t) slot] = activeNoise->spec (slot).param;
        boundNoise = activeNoise;
    }

    if (boundReverb != activeReverb)
    {
        for (int slot = 0; slot < sourceSlots; ++slot)
            reverbSlots[(size_t) slot] = activeReverb->spec (slot).param;
        boundReverb = activeReverb;
    }

    // Values go over every chunk, skipping slots named none; a model such as RubbleNoise skips the
    // work itself when a value is unchanged.
    for (int slot = 0; slot < sourceSlots; ++slot)
    {
        if (const auto p = noiseSlots[(size_t) slot]; p != SourceParam::none)
            activeNoise->setParam (slot, settings[p]);
        if (const auto p = reverbSlots[(size_t) slot]; p != SourceParam::none)
            activeReverb->setParam (slot, settings[p]);
    }
}

void RumbleEngine::process (juce::dsp::AudioBlock<float>& mainBlock, const juce::dsp::AudioBlock<const float>& sideChainBlock)
{
    // At most two channels are used; a mono block uses channel 0 for both left and right.
    const int numChannels = juce::jmin ((int) mainBlock.getNumChannels(), 2);
    // Samples beyond maxBlock pass through untouched, as the work buffers hold only that many.
    const int n = juce::jmin ((int) mainBlock.getNumSamples(), maxBlock);
    if (numChannels == 0 || n == 0)
        return;

    pullSettings();
    // The side chain drives detection only when enabled and carrying at least one channel and one
    // sample.
    const bool useSide = settings.sideChainTrigger && sideChainBlock.getNumChannels() >= 1 && sideChainBlock.getNumSamples() >= 1;

    // Order matters: settings before the transport reset, shape and sources before render, and the
    // envelope step before the sample loop moves any playhead.
    applySettings();
    if (transportStarted)
    {
        transportStarted = false;
        // The per-hit reset comes before source selection, so a model switched in the same chunk
        // still gets its own hitStart or reset afterwards.
        resetPerHit();
    }
    updateShape();
    selectSources();
    updateEnvelopeTiming();
    display.beginChunk (ppq);

    // With one channel both pointers are channel 0, so the left and right writes land in the same
    // buffer.
    float* mainChannels[2] { mainBlock.getChannelPointer (0), mainBlock.getChannelPointer ((size_t) (numChannels - 1)) };
    const float* sideChannels[2] {};
    const int sideCount = useSide ? juce::jmin ((int) sideChainBlock.getNumChannels(), 2) : 0;
    for (int ch = 0; ch < sideCount; ++ch)
        sideChannels[ch] = sideChainBlock.getChannelPointer ((size_t) ch);

    render (mainChannels, numChannels, n, sideChannels, sideCount, useSide ? (int) sideChainBlock.getNumSamples() : 0);
}

std::array<std::pair<LevelRamp*, float>, 8> RumbleEngine::settingRamps()
{
    // Only the widths are clamped here. makeup is not in the list: it follows the active model and
    // is set in prepare and selectSources.
    return { { { &kickLevel, settings.kickLevel },
               { &rumbleLevel, settings.rumbleLevel },
               { &highCut, settings.highCutHz },
               { &lowCut, settings.lowCutHz },
               { &drive, settings.drive },
               { &env2Depth, settings.env2Depth },
               { &noiseWidth, juce::jlimit (0.0f, 1.0f, settings.noiseWidth) },
               { &reverbWidth, juce::jlimit (0.0f, 1.0f, settings.reverbWidth) } } };
}

void RumbleEngine::applySettings()
{
    for (const auto& [ramp, value] : settingRamps())
        ramp->retarget (value);
    trigger.setThresholdDb (settings.thresholdDb);
}

void RumbleEngine::selectSources()
{
    // A family or model change restarts the auto gain's measurement.
    if (settings.noiseFamily != noiseFamily)
    {
        noiseFamily = settings.noiseFamily;
        autoGain.measureAfresh();
    }

    const int pickedNoise = juce::jlimit (0, lastModel, settings.noiseModel);
    if (pickedNoise != noiseIndex)
    {
        noiseIndex = pickedNoise;
        activeNoise = noiseModel (noiseIndex);
        // A newly picked noise model starts as at a hit, while a newly picked reverb is cleared.
        activeNoise->hitStart();
        autoGain.measureAfresh();
    }

    const int pickedReverb = juce::jlimit (0, lastModel, settings.reverbModel);
    if (pickedReverb != reverbIndex)
    {
        reverbIndex = pickedReverb;
        activeReverb = reverbModel (reverbIndex);
        activeReverb->reset();
        autoGain.measureAfresh();
    }
    // Binding follows selection, so a new model's slot names are looked up before its values go
    // in.
    bindSourceParameters();
    // Unlike prepare, a model change glides the makeup to the new trim over the ramp.
    makeup.retarget (dspmath::gainFromDbFloored (currentMakeupDb()));
}

void RumbleEngine::updateEnvelopeTiming()
{
    // Envelope length follows the tempo chunk by chunk, so a tempo change bends a running envelope.
    const float beats = beatsPerDivision[(size_t) juce::jlimit (0, (int) beatsPerDivision.size() - 1, settings.division)];
    for (auto* data : { &envelope1Data, &envelope2Data })
    {
        data->beats.store (beats);
        data->bpm.store ((float) bpm);
    }
    // For example 1 beat at 120 bpm: 60000 / 120 = 500 ms, 24000 samples at 48 kHz, so the
    // playhead advances 1/24000 per sample.
    const float lengthMs = beats * 60000.0f / (float) juce::jmax (bpm, minTempo);
    const double lengthSamples = lengthMs * 0.001 * sampleRate;
    // The step is at most 1, so an envelope pass lasts at least one sample.
    envelopeStep = (float) (1.0 / juce::jmax (lengthSamples, 1.0));
}

void RumbleEngine::render (float* const* main, int numChannels, int n, const float* const* side, int sideChannels, int sideLength)
{
    // Remakes the bass shelf when the rate has changed or none exists yet.
    if (! dspmath::approximatelyEqual (bassShelfRate, sampleRate) || bassShelf == nullptr)
    {
        bassShelf = LaneFilter::makeBassShelf (sampleRate);
        bassShelfRate = sampleRate;
        laneFilter.setBass (bassShelf);
    }

    // The same pointers as main, read-only: filterRumble copies the dry kick from them before
    // mixOutput overwrites main in place.
    const float* const mainIn[2] { main[0], main[1] };
    detectorPeak = 0.0f;
    runSamples (n, numChannels, mainIn, side, sideChannels, sideLength);

    // Published after the loop, so the editor sees where each envelope stands at the end of the
    // chunk.
    for (auto [voice, data] : { std::pair { &envelope1, &envelope1Data }, std::pair { &envelope2, &envelope2Data } })
        data->playhead.store (voice->playhead);

    filterRumble (mainIn, numChannels, n);
    mixOutput (main, numChannels, n);

    if (meter != nullptr)
        meter->inputLevel.store (detectorPeak, std::memory_order_relaxed);
    autoGain.publishKickMeters (meter, n);
}

void RumbleEngine::onOnset (int i)
{
    // The measure mode is clamped to 0..2.
    autoGain.onOnset (juce::jlimit (0, 2, settings.autoMeasure), settings.autoGain);
    if (meter != nullptr)
        meter->onsetCount.fetch_add (1, std::memory_order_relaxed);

    // Every onset restarts both envelopes from 0, even in the middle of a pass.
    for (auto* voice : { &envelope1, &envelope2 })
    {
        voice->playing = true;
        voice->playhead = 0.0f;
    }

    gate.onset();
    leveler.onset();
    onsetFlags[(size_t) i] = 1; // the noise model restarts here (runNoise)
}

void RumbleEngine::runSamples (int n, int numChannels, const float* const* main, const float* const* side, int sideChannels,
                               int sideLength)
{
    // Averages the two channels; mono gives scale 1.
    const float channelScale = 1.0f / (float) numChannels;
    const float sideScale = sideChannels > 0 ? 1.0f / (float) sideChannels : 0.0f;
    bool anyOnset = false;

    for (int i = 0; i < n; ++i)
    {
        const float kickMono = (main[0][i] + (numChannels > 1 ? main[1][i] : 0.0f)) * channelScale;
        float detector = kickMono;
        if (sideChannels > 0)
        {
            // A side chain shorter than the main block repeats its last sample.
            const int j = juce::jmin (i, sideLength - 1);
            detector = (side[0][j] + (sideChannels > 1 ? side[1][j] : 0.0f)) * sideScale;
        }
        kickMonoBuffer[(size_t) i] = kickMono;
        // Cleared each sample; onOnset sets it when the trigger fires.
        onsetFlags[(size_t) i] = 0;

        autoGain.addDetector (detector);
        if (trigger.process (detector))
        {
            onOnset (i);
            anyOnset = true;
        }
        // The playhead is recorded before it advances, so an onset sample records 0.
        advanceEnvelopes (i);
        stepSource (i, kickMono);
        detectorPeak = juce::jmax (detectorPeak, std::abs (detector));
    }

    // Here both envelope buffers still hold playheads or notPlaying, not levels; evaluateEnvelopes
    // turns them into levels in place afterwards.
    display.traceKick (env1Buffer.data(), env2Buffer.data(), kickMonoBuffer.data(), onsetFlags.data(), n, envelope1Data,
                       envelope2Data);
    if (noiseFamily)
    {
        runNoise (n, numChannels);
    }
    else
    {
        runReverb (n, numChannels);
        if (anyOnset)
            activeNoise->hitStart(); // idle, but it starts from the hit when the source changes
    }
    evaluateEnvelopes (n);
}

void RumbleEngine::advanceEnvelopes (int i)
{
    // Note the playheads (levels follow after the sample loop) and advance.
    for (auto [voice, heads] : { std::pair { &envelope1, env1Buffer.data() }, std::pair { &envelope2, env2Buffer.data() } })
    {
        // notPlaying marks a sample with the envelope off; evaluateEnvelopes gives it level 0.
        heads[i] = notPlaying;
        if (voice->playing)
        {
            const float p = voice->playhead;
            heads[i] = p;
            // With step 1/24000 the pass ends after 24000 samples and the voice stops with its
            // playhead at 1.
            voice->playhead = p + envelopeStep;
            if (voice->playhead >= 1.0f)
            {
                voice->stop();
                // Only the first envelope's end is reported to the gate.
                if (voice == &envelope1)
                    gate.envelopeEnded();
            }
        }
    }
}

void RumbleEngine::stepSource (int i, float kickMono)
{
    // The sources run after the sample loop, a stretch at a time; note what they need.
    const float verbWidth = reverbWidth.advance();
    const float nzWidth = noiseWidth.advance();
    auto& step = steps[(size_t) i];
    // Cleared first, so the sample stays closed unless the gate runs below.
    step = {};
    step.makeup = makeup.advance();
    if (noiseFamily)
    {
        step.width = nzWidth;
        return;
    }

    // While the gate is idle the sample stays closed and its reverbInput entry is not written;
    // runReverb skips closed samples.
    if (! gate.isIdle())
    {
        bool clearReverb = false;
        step.gate = gate.step (clearReverb);
        step.open = true;
        step.clearFirst = clearReverb;
        reverbInput[(size_t) i] = leveler.process (kickMono);
    }
    step.width = verbWidth;
}

void RumbleEngine::runNoise (int n, int numChannels)
{
    // Each stretch between onsets at once; an onset restarts the model first.
    float* const mono = noiseBuffer.data();
    for (int i = 0; i < n;)
    {
        // end is the next onset or n; onsets at 0 and 100 with n = 256 give blocks 0..99 and
        // 100..255, each started by hitStart.
        int end = i + 1;
        while (end < n && onsetFlags[(size_t) end] == 0)
            ++end;
        if (onsetFlags[(size_t) i] != 0)
            activeNoise->hitStart();
        activeNoise->processBlock (mono + i, end - i);
        i = end;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto& step = steps[(size_t) i];
        float left = 0.0f, right = 0.0f;
        noiseStereo.process (mono[i], step.width, left, right);
        // With one channel only rumble[0] is written.
        rumble[0][(size_t) i] = left * step.makeup;
        if (numChannels > 1)
            rumble[1][(size_t) i] = right * step.makeup;
    }
}

void RumbleEngine::runReverb (int n, int numChannels)
{
    float* const left = rumble[0].data();
    float* const right = rumble[1].data();

    // Each stretch of samples with the gate open, split where the gate clears the reverb first.
    for (int i = 0; i < n;)
    {
        // Closed samples are skipped here; the pass below writes zero to them.
        if (! steps[(size_t) i].open)
        {
            ++i;
            continue;
        }
        int end = i + 1;
        // A clearFirst sample ends the stretch, so the reset falls exactly before that sample.
        while (end < n && steps[(size_t) end].open && ! steps[(size_t) end].clearFirst)
            ++end;
        if (steps[(size_t) i].clearFirst)
            activeReverb->reset();
        activeReverb->processBlock (reverbInput.data() + i, left + i, right + i, end - i);
        i = end;
    }

    // Width and gate on the reverb's output (silence where the gate is idle), then the makeup.
    for (int i = 0; i < n; ++i)
    {
        const auto& step = steps[(size_t) i];
        float l = 0.0f, r = 0.0f;
        if (step.open)
        {
            // Mid/side: the side half passes reverbSide and is scaled by the width, so width 0
            // leaves only the mid.
            const float mid = 0.5f * (left[i] + right[i]);
            const float sideSignal = reverbSide.process (0.5f * (left[i] - right[i])) * step.width;
            l = (mid + sideSignal) * step.gate;
            r = (mid - sideSignal) * step.gate;
        }
        // A closed sample gives 0, so the rumble is silent wherever the gate was idle.
        left[i] = l * step.makeup;
        if (numChannels > 1)
            right[i] = r * step.makeup;
    }
}

void RumbleEngine::evaluateEnvelopes (int n)
{
    // Envelope levels from the playheads noted in the sample loop, smoothed, in place. On their
    // own the samples' divisions run side by side.
    for (int start = 0; start < n; start += levelGroup)
    {
        // The last group may be short; for example n = 40 gives groups of 16, 16 and 8.
        const int m = juce::jmin (levelGroup, n - start);
        float heads[2 * levelGroup], levels[2 * levelGroup] {};
        bool anyPlaying = false;
        for (int t = 0; t < m; ++t)
        {
            heads[t] = env1Buffer[(size_t) (start + t)];
            heads[levelGroup + t] = env2Buffer[(size_t) (start + t)];
            anyPlaying = anyPlaying || heads[t] != notPlaying || heads[levelGroup + t] != notPlaying;
        }
        // The unused tail of a short group gets playhead 0, so evaluate reads defined values.
        for (int t = m; t < levelGroup; ++t)
            heads[t] = heads[levelGroup + t] = 0.0f;
        // Skipped when neither envelope plays; the levels then stay at their zero initial values.
        if (anyPlaying)
            shape.evaluate (heads, levels, 2 * levelGroup);

        for (int t = 0; t < m; ++t)
        {
            const float value1 = heads[t] != notPlaying ? levels[t] : 0.0f;
            // The second envelope is scaled by its depth ramp, which advances only here, once per
            // sample.
            const float value2 = (heads[levelGroup + t] != notPlaying ? levels[levelGroup + t] : 0.0f) * env2Depth.advance();
            // One-pole smoother: each sample closes about 1% of the gap to the target at 48 kHz.
            envelope1.smoothed = value1 + envelopeSmoothing * (envelope1.smoothed - value1);
            envelope2.smoothed = value2 + envelopeSmoothing * (envelope2.smoothed - value2);
            env1Buffer[(size_t) (start + t)] = envelope1.smoothed;
            env2Buffer[(size_t) (start + t)] = envelope2.smoothed;
        }
    }
}

void RumbleEngine::filterRumble (const float* const* main, int numChannels, int n)
{
    // The noise model's move scales the filter by 2^(2 × move), so move 0.5 doubles it; the reverb
    // family always uses 1.
    const float move = noiseFamily ? activeNoise->getMove() : 0.0f;
    const float moveMultiplier = noiseFamily ? std::exp2 (2.0f * move) : 1.0f;

    // Kick copy with its trim, then the rumble filter and the kick side of the measurement.
    autoGain.beginChunk (settings.kickTrimDb, settings.autoGain, settings.autoHoldDb, meter);
    float* kickChannels[2] { kick[0].data(), kick[1].data() };
    autoGain.copyKick (main, kickChannels, numChannels, n);
    for (int i = 0; i < n; ++i)
        autoGain.measureKick (kick[0][(size_t) i], kick[(size_t) (numChannels - 1)][(size_t) i]);

    const bool wantSpectrum = display.wantsSpectrum();
    float* rumbleChannels[2] { rumble[0].data(), rumble[1].data() };
    const LaneFilter::ChunkSettings chunk { juce::jlimit (0, lastModel, settings.filterCharacter), settings.highCutRes,
                                            settings.lowCutRes, moveMultiplier };
    // The second envelope's levels go to the filter; the scope copy is made only when the display
    // wants a spectrum.
    laneFilter.processChunk (rumbleChannels, numChannels, n, env2Buffer.data(), chunk, highCut, lowCut, drive,
                             wantSpectrum ? scopeBuffer.data() : nullptr);
    if (wantSpectrum)
        display.pushSpectrum (scopeBuffer.data(), n);
}

void RumbleEngine::mixOutput (float* const* main, int numChannels, int n)
{
    float kickPeak = 0.0f, rumblePeak = 0.0f;
    const int last = numChannels - 1;

    for (int i = 0; i < n; ++i)
    {
        // The first envelope, clamped to 0..1, shapes the rumble's amplitude.
        const float env = juce::jlimit (0.0f, 1.0f, env1Buffer[(size_t) i]);
        const float rL = rumble[0][(size_t) i] * env;
        const float rR = rumble[(size_t) last][(size_t) i] * env;
        // Measured after the envelope but before its gain, so the auto gain sees the level it
        // controls.
        autoGain.measureRumble (rL, rR);

        // The rumble gain is the auto gain times the level ramp; both advance once per sample.
        const float rumbleGain = autoGain.nextGain() * rumbleLevel.advance();
        const float kickGain = kickLevel.advance();
        const float kL = kick[0][(size_t) i] * kickGain, kR = kick[(size_t) last][(size_t) i] * kickGain;
        const float outL = kL + rL * rumbleGain, outR = kR + rR * rumbleGain;

        main[0][i] = outL;
        main[last][i] = outR;
        // Peaks of the gained kick and rumble alone, for the meters.
        kickPeak = juce::jmax (kickPeak, std::abs (kL), std::abs (kR));
        rumblePeak = juce::jmax (rumblePeak, std::abs (rL * rumbleGain), std::abs (rR * rumbleGain));
        kickGainBuffer[(size_t) i] = kickGain;
        rumbleGainBuffer[(size_t) i] = rumbleGain;
    }

    if (meter != nullptr)
    {
        meter->kickLevel.store (kickPeak, std::memory_order_relaxed);
        meter->laneLevel.store (rumblePeak, std::memory_order_relaxed);
    }

    const EngineDisplay::Mix mix { { kick[0].data(), kick[(size_t) last].data() },
                                   { rumble[0].data(), rumble[(size_t) last].data() },
                                   { main[0], main[last] },
                                   env1Buffer.data(),
                                   kickGainBuffer.data(),
                                   rumbleGainBuffer.data(),
                                   n };
    // The display gets the three signal pairs, the envelope and both gains for this chunk.
    display.addColumns (mix, bpm, playing, sampleRate);
}
