#include "RumbleEngine.h"

#include <cstring>

#include "ParamID.h"
#include "MeterState.h"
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
    boundNoise = nullptr; // the source slots are looked up again
    boundReverb = nullptr;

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

    // Rebuild the envelope shape and the threshold gains from whatever the new state holds.
    lastShapeValues.fill (-1.0f);
    trigger.invalidateThreshold();
}

namespace
{
constexpr double envelopeSmoothingSeconds = 0.002;
constexpr float notPlaying = -1.0f; // marks a sample without a playhead; playheads are never negative
constexpr int levelGroup = 16;      // envelope samples evaluated together
constexpr float defaultThresholdDb = -28.0f;
constexpr float fallbackBeats = 1.0f;
constexpr double minTempo = 20.0;
constexpr double columnsPerBeat = 192.0;
} // namespace

RumbleEngine::RumbleEngine() = default;

mseg::Data* RumbleEngine::getMsegData (int index)
{
    return index == 0 ? &envelope1Data : index == 1 ? &envelope2Data : nullptr;
}

void RumbleEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : 48000.0;
    maxBlock = juce::jmax (1, (int) spec.maximumBlockSize);
    numPreparedChannels = juce::jlimit (1, 2, (int) spec.numChannels);

    bassShelf = LaneFilter::makeBassShelf (sampleRate);
    bassShelfRate = sampleRate;

    for (auto* buffers : { &rumble, &kick })
        for (auto& channel : *buffers)
            channel.assign ((size_t) maxBlock, 0.0f);
    for (auto* buffer : { &env1Buffer, &env2Buffer, &kickLevelBuffer, &scopeBuffer, &reverbInput })
        buffer->assign ((size_t) maxBlock, 0.0f);
    reverbPass.assign ((size_t) maxBlock, {});

    for (auto* reverb : std::initializer_list<IReverb*> { &modal, &wall, &bloom })
        reverb->prepare (spec);
    leveler.prepare (sampleRate);
    reverbSide.prepare (sampleRate);
    gate.prepare (sampleRate);
    trigger.prepare (sampleRate);
    for (auto* model : std::initializer_list<INoise*> { &classic, &grit, &rubble })
        model->prepare (spec);
    noiseStereo.prepare (sampleRate);
    laneFilter.prepare (sampleRate, numPreparedChannels, readChoice (params.fltChar, 0, 2));
    laneFilter.setBass (bassShelf);

    const int rampLength = LevelRamp::lengthFor (sampleRate, LevelRamp::kGainSeconds);
    for (auto* ramp : { &kickLevel, &rumbleLevel, &highCut, &lowCut, &drive, &env2Depth, &makeup, &reverbWidth, &noiseWidth })
        ramp->setLength (rampLength);
    kickLevel.setCurrentAndTarget (read (params.rmbMix, 1.0f));
    rumbleLevel.setCurrentAndTarget (read (params.mixLvl, 0.50119f));
    highCut.setCurrentAndTarget (read (params.fltCutoff, 400.0f));
    lowCut.setCurrentAndTarget (read (params.fltLocut, 20.0f));
    drive.setCurrentAndTarget (read (params.fltDrive, 0.0f));
    env2Depth.setCurrentAndTarget (read (params.env2Depth, 0.2f));

    autoGain.prepare (sampleRate, read (params.autoHoldDb, 0.0f), read (params.rmbAuto, 1.0f) > 0.5f,
                      read (params.kickTrim, 0.0f));

    noiseFamily = (int) read (params.srcType, 0.0f) > 0;
    reverbIndex = readChoice (params.verbType, 0, 2);
    noiseIndex = readChoice (params.nzMode, 0, 2);
    activeReverb = reverbIndex == 0 ? static_cast<IReverb*> (&modal) : reverbIndex == 1 ? static_cast<IReverb*> (&wall) : &bloom;
    activeNoise = noiseIndex == 0 ? static_cast<INoise*> (&classic) : noiseIndex == 1 ? static_cast<INoise*> (&grit) : &rubble;
    makeup.setCurrentAndTarget (dspmath::gainFromDbFloored (currentMakeupDb()));

    envelopeSmoothing = (float) std::exp (-1.0 / juce::jmax (envelopeSmoothingSeconds * sampleRate, 1.0));

    resetImpl();
}

float RumbleEngine::currentMakeupDb() const
{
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

    for (auto* voice : { &envelope1, &envelope2 })
    {
        voice->stop();
        voice->smoothed = 0.0f;
        voice->trace.fill (0.0f);
    }
    columns = {};
    transportStarted = false;
}

void RumbleEngine::resetPerHit()
{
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
    if (newBpm > 1.0)
        bpm = newBpm;
    ppq = newPpq;
    playing = isPlaying;
    if (playing && ! wasPlaying)
        transportStarted = true;
    wasPlaying = playing;
}

void RumbleEngine::updateShape()
{
    const std::array<float, 5> values { read (params.envStart, 0.0f), read (params.envAtk, 0.05f), read (params.envHold, 0.2f),
                                        read (params.envRel, 0.5f), read (params.envCurve, 0.0f) };
    if (values == lastShapeValues)
        return;

    lastShapeValues = values;
    shape = mseg::Shape::build (values[0], values[1], values[2], values[3], values[4]);
    shape.publish (envelope1Data);
    shape.publish (envelope2Data);
}

namespace
{
// Points each slot of `source` at the parameter its spec names among `ids` (null for none).
template <typename Source, size_t N, size_t Slots>
void lookUpSlots (const Source& source, const char* const (&ids)[N], const std::atomic<float>* const (&params)[N],
                  std::array<const std::atomic<float>*, Slots>& slots)
{
    for (size_t slot = 0; slot < Slots; ++slot)
    {
        const auto id = source.spec ((int) slot).id;
        slots[slot] = nullptr;
        for (size_t p = 0; p < N; ++p)
            if (params[p] != nullptr && std::strcmp (id, ids[p]) == 0)
                slots[slot] = params[p];
    }
}
} // namespace

void RumbleEngine::bindSourceParameters()
{
    // Each model names the parameter it wants in each of its slots; the names are looked up
    // when the active model changes, the values handed over every chunk.
    if (boundNoise != activeNoise)
    {
        static constexpr const char* noiseIds[] { ParamID::nzGrain, ParamID::nzType, ParamID::nzMove, ParamID::nzCrunch,
                                                  ParamID::nzCenter, ParamID::nzBed, ParamID::nzDensity, ParamID::nzSize,
                                                  ParamID::nzClick };
        const std::atomic<float>* noiseParams[] { params.nzGrain, params.nzType, params.nzMove, params.nzCrunch, params.nzCenter,
                                                  params.nzBed, params.nzDensity, params.nzSize, params.nzClick };
        lookUpSlots (*activeNoise, noiseIds, noiseParams, noiseSlots);
        boundNoise = activeNoise;
    }

    if (boundReverb != activeReverb)
    {
        static constexpr const char* reverbIds[] { ParamID::rmbSize, ParamID::rmbMotion, ParamID::vbFocus };
        const std::atomic<float>* reverbParams[] { params.rmbSize, params.rmbMotion, params.vbFocus };
        lookUpSlots (*activeReverb, reverbIds, reverbParams, reverbSlots);
        boundReverb = activeReverb;
    }

    for (int slot = 0; slot < sourceSlots; ++slot)
    {
        if (const auto* p = noiseSlots[(size_t) slot])
            activeNoise->setParam (slot, p->load (std::memory_order_relaxed));
        if (const auto* p = reverbSlots[(size_t) slot])
            activeReverb->setParam (slot, p->load (std::memory_order_relaxed));
    }
}

void RumbleEngine::process (juce::dsp::AudioBlock<float>& mainBlock, const juce::dsp::AudioBlock<const float>& sideChainBlock)
{
    const int numChannels = juce::jmin ((int) mainBlock.getNumChannels(), 2);
    const int n = juce::jmin ((int) mainBlock.getNumSamples(), maxBlock);
    if (numChannels == 0 || n == 0)
        return;

    const bool useSide = read (params.trigSource, 0.0f) > 0.5f && sideChainBlock.getNumChannels() >= 1
                         && sideChainBlock.getNumSamples() >= 1;

    kickLevel.retarget (read (params.rmbMix, 1.0f));
    highCut.retarget (read (params.fltCutoff, 400.0f));
    lowCut.retarget (read (params.fltLocut, 20.0f));
    drive.retarget (read (params.fltDrive, 0.0f));
    rumbleLevel.retarget (read (params.mixLvl, 0.50119f));
    env2Depth.retarget (read (params.env2Depth, 0.2f));
    trigger.setThresholdDb (read (params.envThresh, defaultThresholdDb));

    if (transportStarted)
    {
        transportStarted = false;
        resetPerHit();
    }

    updateShape();

    const bool wantNoise = (int) read (params.srcType, 0.0f) > 0;
    if (wantNoise != noiseFamily)
    {
        noiseFamily = wantNoise;
        autoGain.measureAfresh();
    }

    const int pickedNoise = readChoice (params.nzMode, 0, 2);
    if (pickedNoise != noiseIndex)
    {
        noiseIndex = pickedNoise;
        activeNoise = noiseIndex == 0 ? static_cast<INoise*> (&classic) : noiseIndex == 1 ? static_cast<INoise*> (&grit) : &rubble;
        activeNoise->hitStart();
        autoGain.measureAfresh();
    }
    noiseWidth.retarget (juce::jlimit (0.0f, 1.0f, read (params.nzStereo, 0.0f)));

    const int pickedReverb = readChoice (params.verbType, 0, 2);
    if (pickedReverb != reverbIndex)
    {
        reverbIndex = pickedReverb;
        activeReverb = reverbIndex == 0 ? static_cast<IReverb*> (&modal) : reverbIndex == 1 ? static_cast<IReverb*> (&wall) : &bloom;
        activeReverb->reset();
        autoGain.measureAfresh();
    }
    reverbWidth.retarget (juce::jlimit (0.0f, 1.0f, read (params.rmbWidth, 0.0f)));
    bindSourceParameters();
    makeup.retarget (dspmath::gainFromDbFloored (currentMakeupDb()));

    // Envelope length follows the tempo chunk by chunk, so a tempo change bends a running envelope.
    const float beats = params.env1Div != nullptr ? beatsPerDivision[(size_t) readChoice (params.env1Div, 2, 6)] : fallbackBeats;
    for (auto* data : { &envelope1Data, &envelope2Data })
    {
        data->beats.store (beats);
        data->bpm.store ((float) bpm);
    }
    const float lengthMs = beats * 60000.0f / (float) juce::jmax (bpm, minTempo);
    const double lengthSamples = lengthMs * 0.001 * sampleRate;
    envelopeStep = (float) (1.0 / juce::jmax (lengthSamples, 1.0));

    const bool wantColumns = meter != nullptr && meter->openEditors.load (std::memory_order_relaxed) > 0
                             && meter->scopeViewers.load (std::memory_order_relaxed) > 0;
    if (wantColumns && ! columns.active)
    {
        columns.kMin = columns.kMax = columns.rMin = columns.rMax = columns.oMin = columns.oMax = 0.0f;
    }
    columns.active = wantColumns;
    if (wantColumns && ppq != columns.lastHostPpq)
    {
        columns.beat = ppq;
        columns.lastHostPpq = ppq;
    }

    if (! dspmath::approximatelyEqual (bassShelfRate, sampleRate) || bassShelf == nullptr)
    {
        bassShelf = LaneFilter::makeBassShelf (sampleRate);
        bassShelfRate = sampleRate;
        laneFilter.setBass (bassShelf);
    }

    const float* mainChannels[2] { mainBlock.getChannelPointer (0), mainBlock.getChannelPointer ((size_t) (numChannels - 1)) };
    const float* sideChannels[2] {};
    const int sideCount = useSide ? juce::jmin ((int) sideChainBlock.getNumChannels(), 2) : 0;
    for (int ch = 0; ch < sideCount; ++ch)
        sideChannels[ch] = sideChainBlock.getChannelPointer ((size_t) ch);

    detectorPeak = 0.0f;
    runSamples (n, numChannels, mainChannels, sideChannels, sideCount, useSide ? (int) sideChainBlock.getNumSamples() : 0);

    for (auto [voice, data] : { std::pair { &envelope1, &envelope1Data }, std::pair { &envelope2, &envelope2Data } })
        data->playhead.store (voice->playhead);

    const float move = noiseFamily ? activeNoise->getMove() : 0.0f;
    const float moveMultiplier = noiseFamily ? std::exp2 (2.0f * move) : 1.0f;

    // Kick copy with its trim, then the rumble filter and the kick side of the measurement.
    autoGain.beginChunk (read (params.kickTrim, 0.0f), read (params.rmbAuto, 1.0f) > 0.5f, read (params.autoHoldDb, 0.0f), meter);
    float* kickChannels[2] { kick[0].data(), kick[1].data() };
    autoGain.copyKick (mainChannels, kickChannels, numChannels, n);
    for (int i = 0; i < n; ++i)
        autoGain.measureKick (kick[0][(size_t) i], kick[(size_t) (numChannels - 1)][(size_t) i]);

    const bool wantScope = meter != nullptr && meter->openEditors.load (std::memory_order_relaxed) > 0;
    float* rumbleChannels[2] { rumble[0].data(), rumble[1].data() };
    const LaneFilter::ChunkSettings settings { readChoice (params.fltChar, 0, 2), read (params.fltRes, 0.15f),
                                               read (params.fltLores, 0.0f), moveMultiplier };
    laneFilter.processChunk (rumbleChannels, numChannels, n, env2Buffer.data(), settings, highCut, lowCut, drive,
                             wantScope ? scopeBuffer.data() : nullptr);
    if (wantScope)
    {
        for (int i = 0; i < n; ++i)
            meter->pushSample (scopeBuffer[(size_t) i]);
    }

    float* outChannels[2] { mainBlock.getChannelPointer (0), mainBlock.getChannelPointer ((size_t) (numChannels - 1)) };
    mixOutput (outChannels, numChannels, n);

    if (meter != nullptr)
        meter->inputLevel.store (detectorPeak, std::memory_order_relaxed);
    autoGain.publishKickMeters (meter, n);
}

void RumbleEngine::onOnset (float)
{
    autoGain.onOnset (params.autoMeas != nullptr ? juce::jlimit (0, 2, (int) params.autoMeas->load (std::memory_order_relaxed)) : 2,
                      read (params.rmbAuto, 1.0f) > 0.5f);
    if (meter != nullptr)
        meter->onsetCount.fetch_add (1, std::memory_order_relaxed);

    for (auto [voice, data] : { std::pair { &envelope1, &envelope1Data }, std::pair { &envelope2, &envelope2Data } })
    {
        for (int b = 0; b < mseg::traceBins; ++b)
            data->trace[(size_t) b].store (voice->trace[(size_t) b]);
        voice->trace.fill (0.0f);
        data->traceSequence.fetch_add (1);
        voice->playing = true;
        voice->playhead = 0.0f;
    }

    gate.onset();
    leveler.onset();
    activeNoise->hitStart();
}

void RumbleEngine::runSamples (int n, int numChannels, const float* const* main, const float* const* side, int sideChannels,
                               int sideLength)
{
    const float channelScale = 1.0f / (float) numChannels;
    const float sideScale = sideChannels > 0 ? 1.0f / (float) sideChannels : 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const float kickMono = (main[0][i] + (numChannels > 1 ? main[1][i] : 0.0f)) * channelScale;
        float detector = kickMono;
        if (sideChannels > 0)
        {
            const int j = juce::jmin (i, sideLength - 1);
            detector = (side[0][j] + (sideChannels > 1 ? side[1][j] : 0.0f)) * sideScale;
        }

        autoGain.addDetector (detector);
        if (trigger.process (detector))
            onOnset (kickMono);

        // Envelopes: note the playheads (levels follow after the loop), trace the kick over the
        // pass, advance.
        for (auto [voice, heads] : { std::pair { &envelope1, env1Buffer.data() }, std::pair { &envelope2, env2Buffer.data() } })
        {
            heads[i] = notPlaying;
            if (voice->playing)
            {
                const float p = voice->playhead;
                heads[i] = p;
                auto& bin = voice->trace[(size_t) juce::jlimit (0, mseg::traceBins - 1, (int) (p * (float) mseg::traceBins))];
                bin = juce::jmax (bin, std::abs (kickMono));
                voice->playhead = p + envelopeStep;
                if (voice->playhead >= 1.0f)
                {
                    voice->stop();
                    if (voice == &envelope1)
                        gate.envelopeEnded();
                }
            }
        }

        const float verbWidth = reverbWidth.advance();
        const float nzWidth = noiseWidth.advance();
        const float gain = makeup.advance();
        if (noiseFamily)
        {
            float mono = 0.0f;
            switch (noiseIndex)
            {
                case 0: mono = classic.NoiseSource::nextSample(); break;
                case 1: mono = grit.GritNoise::nextSample(); break;
                default: mono = rubble.RubbleNoise::nextSample(); break;
            }
            float left = 0.0f, right = 0.0f;
            noiseStereo.process (mono, nzWidth, left, right);
            rumble[0][(size_t) i] = left * gain;
            if (numChannels > 1)
                rumble[1][(size_t) i] = right * gain;
        }
        else
        {
            // The reverb runs after this loop, over the gate's open stretches at once; note
            // what it needs.
            auto& pass = reverbPass[(size_t) i];
            pass = {};
            if (! gate.isIdle())
            {
                bool clearReverb = false;
                pass.gate = gate.step (clearReverb);
                pass.open = true;
                pass.clearFirst = clearReverb;
                reverbInput[(size_t) i] = leveler.process (kickMono);
            }
            pass.width = verbWidth;
            pass.makeup = gain;
        }

        detectorPeak = juce::jmax (detectorPeak, std::abs (detector));
    }

    if (! noiseFamily)
        runReverb (n, numChannels);

    // Envelope levels from the playheads noted above, smoothed, in place. Nothing in the loop
    // above needs them, and on their own the samples' divisions run side by side.
    for (int start = 0; start < n; start += levelGroup)
    {
        const int m = juce::jmin (levelGroup, n - start);
        float heads[2 * levelGroup], levels[2 * levelGroup] {};
        bool anyPlaying = false;
        for (int t = 0; t < m; ++t)
        {
            heads[t] = env1Buffer[(size_t) (start + t)];
            heads[levelGroup + t] = env2Buffer[(size_t) (start + t)];
            anyPlaying = anyPlaying || heads[t] != notPlaying || heads[levelGroup + t] != notPlaying;
        }
        for (int t = m; t < levelGroup; ++t)
            heads[t] = heads[levelGroup + t] = 0.0f;
        if (anyPlaying)
            shape.evaluate (heads, levels, 2 * levelGroup);

        for (int t = 0; t < m; ++t)
        {
            const float value1 = heads[t] != notPlaying ? levels[t] : 0.0f;
            const float value2 = (heads[levelGroup + t] != notPlaying ? levels[levelGroup + t] : 0.0f) * env2Depth.advance();
            envelope1.smoothed = value1 + envelopeSmoothing * (envelope1.smoothed - value1);
            envelope2.smoothed = value2 + envelopeSmoothing * (envelope2.smoothed - value2);
            env1Buffer[(size_t) (start + t)] = envelope1.smoothed;
            env2Buffer[(size_t) (start + t)] = envelope2.smoothed;
        }
    }
}

void RumbleEngine::runReverb (int n, int numChannels)
{
    float* const left = rumble[0].data();
    float* const right = rumble[1].data();

    // Each stretch of samples with the gate open, split where the gate clears the reverb first.
    for (int i = 0; i < n;)
    {
        if (! reverbPass[(size_t) i].open)
        {
            ++i;
            continue;
        }
        int end = i + 1;
        while (end < n && reverbPass[(size_t) end].open && ! reverbPass[(size_t) end].clearFirst)
            ++end;
        if (reverbPass[(size_t) i].clearFirst)
            activeReverb->reset();
        const float* const in = reverbInput.data() + i;
        switch (reverbIndex)
        {
            case 0: modal.ModalReverb::processBlock (in, left + i, right + i, end - i); break;
            case 1: wall.WallReverb::processBlock (in, left + i, right + i, end - i); break;
            default: bloom.BloomReverb::processBlock (in, left + i, right + i, end - i); break;
        }
        i = end;
    }

    // Width and gate on the reverb's output (silence where the gate is idle), then the makeup.
    for (int i = 0; i < n; ++i)
    {
        const auto& pass = reverbPass[(size_t) i];
        float l = 0.0f, r = 0.0f;
        if (pass.open)
        {
            const float mid = 0.5f * (left[i] + right[i]);
            const float sideSignal = reverbSide.process (0.5f * (left[i] - right[i])) * pass.width;
            l = (mid + sideSignal) * pass.gate;
            r = (mid - sideSignal) * pass.gate;
        }
        left[i] = l * pass.makeup;
        if (numChannels > 1)
            right[i] = r * pass.makeup;
    }
}

void RumbleEngine::mixOutput (float* const* main, int numChannels, int n)
{
    float kickPeak = 0.0f, rumblePeak = 0.0f;
    const int last = numChannels - 1;

    for (int i = 0; i < n; ++i)
    {
        const float env = juce::jlimit (0.0f, 1.0f, env1Buffer[(size_t) i]);
        const float rL = rumble[0][(size_t) i] * env;
        const float rR = rumble[(size_t) last][(size_t) i] * env;
        autoGain.measureRumble (rL, rR);

        const float rumbleGain = autoGain.nextGain() * rumbleLevel.advance();
        const float kickGain = kickLevel.advance();
        const float kL = kick[0][(size_t) i] * kickGain, kR = kick[(size_t) last][(size_t) i] * kickGain;
        const float outL = kL + rL * rumbleGain, outR = kR + rR * rumbleGain;

        main[0][i] = outL;
        main[last][i] = outR;
        kickPeak = juce::jmax (kickPeak, std::abs (kL), std::abs (kR));
        rumblePeak = juce::jmax (rumblePeak, std::abs (rL * rumbleGain), std::abs (rR * rumbleGain));

        if (columns.active)
        {
            const float k = 0.5f * (kL + kR), r = 0.5f * (rL + rR) * rumbleGain, o = 0.5f * (outL + outR);
            columns.kMin = juce::jmin (columns.kMin, k);
            columns.kMax = juce::jmax (columns.kMax, k);
            columns.rMin = juce::jmin (columns.rMin, r);
            columns.rMax = juce::jmax (columns.rMax, r);
            columns.oMin = juce::jmin (columns.oMin, o);
            columns.oMax = juce::jmax (columns.oMax, o);

            const double tempo = juce::jlimit (60.0, 200.0, bpm);
            columns.phase += columnsPerBeat * tempo / (60.0 * sampleRate);
            if (playing)
                columns.beat += tempo / (60.0 * sampleRate);
            if (columns.phase >= 1.0)
            {
                columns.phase -= 1.0;
                writeColumn();
                columns.kMin = columns.kMax = k;
                columns.rMin = columns.rMax = r;
                columns.oMin = columns.oMax = o;
            }
        }
    }

    if (meter != nullptr)
    {
        meter->kickLevel.store (kickPeak, std::memory_order_relaxed);
        meter->laneLevel.store (rumblePeak, std::memory_order_relaxed);
    }
}

void RumbleEngine::writeColumn()
{
    meter->pushColumn ({ columns.kMin, columns.kMax, columns.rMin, columns.rMax, columns.oMin, columns.oMax }, columns.beat);
}
