/*
 * Connects the plug-in's web page to the processor on the message thread. The constructor builds
 * parameter relays, hands them to the browser options with the native functions and event
 * listeners, then attaches each relay to its parameter; the destructor tears these down in
 * reverse. tick, driven by the editor's timer, polls the shared MeterState and envelope data and
 * emits an event only when a value moved past its threshold. The page's scopeView and fftView
 * events switch the scope and spectrum streams. Preset and undo calls go to the processor.
 */
#include "EditorBridge.h"

#include "PageResources.h"
#include "ParamTable.h"
#include "PluginProcessor.h"
#include "UiSettings.h"
#include "presets/PresetFile.h"
#include "shared/Version.h"

#include <cmath>

namespace
{
// Change thresholds of the streams: below them nothing is sent.
constexpr float levelThreshold = 0.001f;  // lane, kick, in, kin, kinPk (linear)
constexpr float decibelThreshold = 0.05f; // clip, clipOver, suggestDb, autoDb
constexpr float bandThreshold = 0.002f;
constexpr float phaseThreshold = 0.001f;
constexpr float beatsThreshold = 0.0001f;
constexpr float bpmThreshold = 0.01f;
constexpr float silenceFloor = 0.00001f; // spectrum input peak
constexpr float scopeSilenceFloor = 0.0001f;

// Bands run from 20 Hz to 800 Hz in 48 equal ratios; ln 20 and ln 40 as single-precision values.
constexpr double lnLowestBand = 2.995732307434082;
constexpr double lnBandSpan = 3.6888794898986816;
// Levels at or below -72 dB show as 0; the range -72..0 dB maps linearly onto 0..1 in
// tickSpectrum.
constexpr float floorDb = -72.0f;

// A preset step from the page is -1 or 1; any number is taken, within a range that cannot overflow.
constexpr double maxPresetStep = 1 << 20;

// Numbers as JSON values convert: text holding a number gives it, anything else 0.
double asNumber (const juce::var& v)
{
    // NaN and infinities become 0, so the clamps and int casts after this always see a finite
    // value.
    const auto d = (double) v;
    return std::isfinite (d) ? d : 0.0;
}

// Clamps in double before the cast, so out-of-range input cannot overflow int: 5000 with range
// 320..2400 gives 2400, and text that is no number gives 0, then 320.
int asClampedInt (const juce::var& v, int low, int high) { return (int) juce::jlimit ((double) low, (double) high, asNumber (v)); }

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var takes a reference to the reference-counted object, so nothing here frees it.
    auto* object = new juce::DynamicObject();
    for (const auto& p : properties)
        object->setProperty (p.first, p.second);
    return juce::var (object);
}

template <typename Relay>
void makeRelays (std::vector<std::unique_ptr<Relay>>& relays, RelayKind kind)
{
    // The page reaches what the table binds to a control; host_bypass and rmb_trim stay with the host.
    for (const auto* id : ParamTable::relayIds (kind))
        relays.push_back (std::make_unique<Relay> (id));
}

template <typename Attachment, typename Relay>
void attach (std::vector<std::unique_ptr<Attachment>>& attachments, std::vector<std::unique_ptr<Relay>>& relays,
             juce::AudioProcessorValueTreeState& state)
{
    // A relay whose name matches no parameter in the state gets no attachment and stays unbound.
    for (auto& relay : relays)
        if (auto* parameter = state.getParameter (relay->getName()))
            attachments.push_back (std::make_unique<Attachment> (*parameter, *relay, nullptr));
}

template <typename T>
void destroyNewestFirst (std::vector<std::unique_ptr<T>>& items)
{
    // Popping from the back destroys the items in reverse order of creation.
    while (! items.empty())
        items.pop_back();
}
} // namespace

//==============================================================================================
bool EditorBridge::SinglePageBrowser::pageAboutToLoad (const juce::String& newURL)
{
    // Any URL other than the resource root is refused, including links the page itself tries to
    // open.
    return newURL == getResourceProviderRoot();
}

//==============================================================================================
EditorBridge::EditorBridge (GrumboltLiteAudioProcessor& p) : processor (p), meter (p.getMeterState())
{
    // -1 lies outside the 0..1 band range, so the first analysis differs from it in every band and
    // is always sent.
    lastBands.assign (numBands, -1.0f);
    // Sized for the largest scope event, so tickScope never grows it.
    scopeColumns.assign ((size_t) maxScopeColumns * MeterState::valuesPerColumn, 0.0f);
    // Starting at the current count keeps columns written before the editor opened out of the
    // first scope event.
    lastScopeCount = scopeBaseCount = meter.columnRingCount.load();

    // Relays must exist before buildWebOptions, which registers each with the page, and before
    // createAttachments, which binds them to parameters.
    createRelays();

    // Hann window, scaled so that its samples sum to the FFT size.
    fftBuffer.assign ((size_t) fftSize * 2, 0.0f);
    window.resize ((size_t) fftSize);
    double sum = 0.0;
    for (int n = 0; n < fftSize; ++n)
    {
        // Symmetric Hann over fftSize - 1 intervals; its samples sum to about (fftSize - 1) / 2,
        // so the rescale below roughly doubles each one.
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / (fftSize - 1)));
        sum += window[(size_t) n];
    }
    for (auto& w : window)
        w = (float) (w * fftSize / sum);

    // The browser is built from the relays' options; attachments follow it, matching the
    // destructor, which removes them before resetting the browser.
    browser = std::make_unique<SinglePageBrowser> (buildWebOptions());
    createAttachments();

    // Gathers every envelope of every module in module order; an index into this list is the index
    // the page gets in msegState.
    for (auto& module : processor.getModules())
        for (int i = 0; i < module->getNumMsegs(); ++i)
            if (auto* data = module->getMsegData (i))
                envelopes.push_back (data);

    // Both callbacks capture this and are cleared in the destructor before the browser goes.
    if (auto* presets = processor.getPresetManager())
        presets->changeCallback = [this] { emitPresetState(); };
    processor.undoStateCallback = [this] (const juce::var& undoState) {
        static const juce::Identifier eventId ("undoState");
        emit (eventId, undoState);
    };

    lastScopeCount = scopeBaseCount = meter.columnRingCount.load();
    // Counted down again in the destructor.
    meter.openEditors.fetch_add (1);
}

EditorBridge::~EditorBridge()
{
    // A scope still registered when the editor closes is unregistered here, as an off event in
    // setScopeView would do.
    if (scopeListenerRegistered)
    {
        meter.scopeViewers.fetch_sub (1);
        scopeListenerRegistered = false;
    }
    meter.openEditors.fetch_sub (1);

    // Cleared first, so preset or undo changes no longer call into this object.
    if (auto* presets = processor.getPresetManager())
        presets->changeCallback = nullptr;
    processor.undoStateCallback = nullptr;

    // Attachments before the browser, the browser before the relays: no relay outlives its
    // parameter listener, and no event reaches a destroyed relay.
    destroyNewestFirst (toggleAttachments);
    destroyNewestFirst (comboBoxAttachments);
    destroyNewestFirst (sliderAttachments);
    browser.reset();
}

void EditorBridge::createRelays()
{
    makeRelays (sliderRelays, RelayKind::slider);
    makeRelays (comboBoxRelays, RelayKind::comboBox);
    makeRelays (toggleRelays, RelayKind::toggle);
}

void EditorBridge::createAttachments()
{
    auto& state = processor.getState();
    attach (sliderAttachments, sliderRelays, state);
    attach (comboBoxAttachments, comboBoxRelays, state);
    attach (toggleAttachments, toggleRelays, state);
}

void EditorBridge::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    // Before the browser exists or after it is reset, events are dropped; a hidden page receives
    // none either.
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}

//==============================================================================================
tarvo::WebBrowserComponent::Options EditorBridge::buildWebOptions()
{
    using Options = tarvo::WebBrowserComponent::Options;
    using Args = const juce::Array<juce::var>&;
    using Completion = tarvo::WebBrowserComponent::NativeFunctionCompletion;

    auto options = Options {}.withNativeIntegrationEnabled();

    // Each relay adds its own hooks to the options, so the page can reach that control by its
    // name.
    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : comboBoxRelays)
        options = options.withOptionsFrom (*relay);
    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom (*relay);
    options = options.withOptionsFrom (controlParameterIndexReceiver);

    options = options
                  .withEventListener ("msegPull",
                                      [this] (const juce::var&) {
                                          // Pushes the knots of every envelope at once;
                                          // pushMsegState skips any envelope not yet published.
                                          for (int i = 0; i < (int) envelopes.size(); ++i)
                                              pushMsegState (i);
                                      })
                  .withEventListener ("scopeView", [this] (const juce::var& payload) { setScopeView (payload); })
                  .withEventListener ("fftView", [this] (const juce::var& payload) { setFftView (payload); });

    options = options
                  .withNativeFunction ("setEditorSize",
                                       [this] (Args args, Completion done) {
                                           // Only clamps and posts the resize, so done is called
                                           // before the deferred resize runs.
                                           setEditorSize (args);
                                           done ({});
                                       })
                  .withNativeFunction ("getBuildInfo",
                                       [] (Args, Completion done) {
                                           done (makeObject ({ { "version", Version::version() }, { "stamp", Version::stamp() } }));
                                       })
                  .withNativeFunction ("getUiSettings", [] (Args, Completion done) { done (UiSettings::loadUiSettings()); })
                  .withNativeFunction ("setUiSetting", [this] (Args args, Completion done) {
                      setUiSetting (args);
                      done ({});
                  });

    addPresetFunctions (options);

    options = options.withNativeFunction ("setKeyboardOwner", [this] (Args args, Completion done) {
        // A missing argument counts as false and gives the keyboard to the host.
        const bool pageOwns = args.size() > 0 && (bool) args[0];
        if (onKeyboardOwner)
            onKeyboardOwner (pageOwns);
        done ({});
    });

    addUndoFunctions (options);

    // Every resource the page requests is answered by PageResources::serve.
    return options.withResourceProvider ([] (const juce::String& path) { return PageResources::serve (path); });
}

void EditorBridge::setEditorSize (const juce::Array<juce::var>& args)
{
    // Fewer than two arguments change nothing.
    if (args.size() < 2)
        return;

    // Both sides clamp to 320..2400: a page asking for 100 by 3000 gets 320 by 2400.
    const int width = asClampedInt (args[0], minEditorSize, maxEditorSize);
    const int height = asClampedInt (args[1], minEditorSize, maxEditorSize);

    // Deferred, so a call made while the editor closes does nothing.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<EditorBridge> (this), width, height] {
        auto* self = weak.get();
        if (self == nullptr)
            return;

        if (self->onEditorSize)
            self->onEditorSize (width, height);

        // Returns false when both stored values already match, reporting no change; otherwise
        // stores both and returns true.
        UiSettings::update ([width, height] (juce::DynamicObject& settings) {
            if (settings.getProperty ("editorW") == juce::var (width) && settings.getProperty ("editorH") == juce::var (height))
                return false;
            settings.setProperty ("editorW", width);
            settings.setProperty ("editorH", height);
            return true;
        });
    });
}

void EditorBridge::setUiSetting (const juce::Array<juce::var>& args)
{
    // A key is a property name of a small JSON object; an empty or absurd one is not stored.
    constexpr int maxKeyLength = 256;

    if (args.size() < 2)
        return;

    const auto key = args[0].toString();
    if (key.isEmpty() || key.length() > maxKeyLength)
        return;

    const auto value = args[1];
    UiSettings::update ([&key, &value] (juce::DynamicObject& settings) {
        settings.setProperty (key, value);
        return true;
    });

    // Only the theme key also reaches the window; any value other than the exact text white counts
    // as not white.
    if (key == "theme")
    {
        const bool white = value.toString() == "white";
        juce::MessageManager::callAsync ([weak = juce::WeakReference<EditorBridge> (this), white] {
            if (auto* self = weak.get(); self != nullptr && self->onThemeChange)
                self->onThemeChange (white);
        });
    }
}

void EditorBridge::setScopeView (const juce::var& payload)
{
    // A payload without on counts as off.
    const bool on = (bool) payload.getProperty ("on", false);
    if (on)
    {
        if (! scopeListenerRegistered)
        {
            // tickScope counts from here, so columns written before viewing began stay out of the
            // first event.
            scopeBaseCount = meter.columnRingCount.load();
            meter.scopeViewers.fetch_add (1);
            scopeListenerRegistered = true;
        }
        // Turning on from off makes the next tick start again from scopeBaseCount instead of the
        // count of the earlier session.
        if (! scopeStreamOn)
            scopeEventSent = false;
    }
    else if (scopeListenerRegistered)
    {
        meter.scopeViewers.fetch_sub (1);
        scopeListenerRegistered = false;
    }
    scopeStreamOn = on;
}

// Unlike scopeView, a payload without on leaves the spectrum stream on.
void EditorBridge::setFftView (const juce::var& payload) { spectrumStreamOn = (bool) payload.getProperty ("on", true); }

//==============================================================================================
void EditorBridge::tick()
{
    // The meter stream runs on every tick; spectrum and scope only while the page has them
    // switched on.
    tickMeter();
    if (spectrumStreamOn)
        tickSpectrum();
    if (scopeStreamOn)
        tickScope();
    // tickEnvelopes and tickKickTrace read envelopes.front(), so both need at least one envelope.
    if (envelopes.empty())
        return;
    tickEnvelopes();
    tickKickTrace();
}

void EditorBridge::tickMeter()
{
    MeterCache now;
    now.lane = meter.laneLevel.load (std::memory_order_relaxed);
    now.kick = meter.kickLevel.load (std::memory_order_relaxed);
    now.clip = meter.clipPeakDb.load (std::memory_order_relaxed);
    now.clipOver = meter.clipOverDb.load (std::memory_order_relaxed);
    now.in = meter.inputLevel.load (std::memory_order_relaxed);
    now.kin = meter.kickInLevel.load (std::memory_order_relaxed);
    now.kinPk = meter.kickInPeak.load (std::memory_order_relaxed);
    now.suggestDb = meter.suggestDb.load (std::memory_order_relaxed);
    now.autoDb = meter.autoDb.load (std::memory_order_relaxed);
    now.onset = meter.onsetCount.load (std::memory_order_relaxed);
    now.playing = meter.isPlaying.load (std::memory_order_relaxed);
    // ppq is sent but never compared, so a moving playhead alone sends no meter event.
    const double ppq = meter.ppqPosition.load (std::memory_order_relaxed);

    const auto& last = meterCache;
    const auto moved = [] (float a, float b, float threshold) { return std::abs (a - b) > threshold; };
    // The first call always sends, as does any change of play state or onset count; lane moving
    // from 0.5 to 0.5008 stays within levelThreshold and sends nothing.
    const bool changed = ! last.sent || now.playing != last.playing || now.onset != last.onset
                         || moved (now.lane, last.lane, levelThreshold) || moved (now.kick, last.kick, levelThreshold)
                         || moved (now.in, last.in, levelThreshold) || moved (now.kin, last.kin, levelThreshold)
                         || moved (now.kinPk, last.kinPk, levelThreshold) || moved (now.clip, last.clip, decibelThreshold)
                         || moved (now.clipOver, last.clipOver, decibelThreshold)
                         || moved (now.suggestDb, last.suggestDb, decibelThreshold)
                         || moved (now.autoDb, last.autoDb, decibelThreshold);
    if (! changed)
        return;

    static const juce::Identifier eventId ("meter");
    emit (eventId, makeObject ({ { "lane", now.lane },
                                 { "kick", now.kick },
                                 { "clip", now.clip },
                                 { "clipOver", now.clipOver },
                                 { "in", now.in },
                                 { "kin", now.kin },
                                 { "kinPk", now.kinPk },
                                 { "onset", (int) now.onset },
                                 { "suggestDb", now.suggestDb },
                                 { "autoDb", now.autoDb },
                                 { "ppq", ppq },
                                 { "playing", now.playing } }));
    // Only sent values are cached, so small drifts add up until one crosses its threshold.
    meterCache = now;
    meterCache.sent = true;
}

void EditorBridge::tickSpectrum()
{
    // Counts wrap; as unsigned numbers the arithmetic stays right across the wrap.
    const auto written = (uint32_t) meter.sampleRingCount.load (std::memory_order_acquire);
    // No new samples since the last analysis give the same bands again, so the FFT is skipped.
    if (written < (uint32_t) fftSize || (spectrumAnalysed && written == lastAnalysedCount))
        return;
    spectrumAnalysed = true;
    lastAnalysedCount = written;

    // The audio thread may overwrite the oldest slots during the copy: a few of the newest
    // samples at the start of the window, which the window function all but hides.
    float peak = 0.0f;
    // start is the slot the writer fills next, the oldest one held; the copy reads fftSize slots
    // forward from it, wrapping at the ring's end.
    const auto start = written % (uint32_t) MeterState::sampleRingSize;
    for (uint32_t i = 0; i < (uint32_t) fftSize; ++i)
    {
        const float s = meter.sampleRing[(start + i) % (uint32_t) MeterState::sampleRingSize].load (std::memory_order_relaxed);
        fftBuffer[i] = s;
        peak = std::max (peak, std::abs (s));
    }

    // A silent block is still analysed once, taking every band to the floor; later silent blocks
    // skip the FFT and send nothing until input returns.
    if (peak < silenceFloor && spectrumSilent)
        return;

    // The transform works on 2 * fftSize floats; the upper half still holds the previous
    // transform's output and is cleared first.
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
    juce::FloatVectorOperations::multiply (fftBuffer.data(), window.data(), fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), false);

    // Keeps the divisions below finite when the processor reports a sample rate of 0.
    const double sampleRate = std::max (1.0, processor.getSampleRate());
    std::array<float, numBands> bands {};
    bool changed = false;
    for (int k = 0; k < numBands; ++k)
    {
        // Band k spans 20 * 40^(k / 48) to 20 * 40^((k + 1) / 48) Hz.
        const double f0 = std::exp (lnLowestBand + k * lnBandSpan / numBands);
        const double f1 = std::exp (lnLowestBand + (k + 1) * lnBandSpan / numBands);
        // At 48000 Hz, band 0 spans 20 to about 21.6 Hz: lo = floor(1.71) = 1 and hi = max(2,
        // ceil(1.84)) = 2, so it reads bin 1 only; bin 0 is never read.
        const int lo = std::max (1, (int) std::floor (f0 * fftSize / sampleRate));
        const int hi = std::min (fftSize / 2, std::max (lo + 1, (int) std::ceil (f1 * fftSize / sampleRate)));

        // Each band takes its loudest bin, not an average of its bins.
        float m = 0.0f;
        for (int bin = lo; bin < hi; ++bin)
            m = std::max (m, fftBuffer[(size_t) bin]);

        // a = 0.01 gives -40 dB and shows as (-40 + 72) / 72, about 0.44; a = 1 shows as 1, and
        // anything at or below -72 dB as 0.
        const float a = m * 4.0f / (float) fftSize;
        const float level = a > 0.0f ? std::max (floorDb, 20.0f * std::log10 (a)) : floorDb;
        bands[(size_t) k] = juce::jlimit (0.0f, 1.0f, (level - floorDb) / -floorDb);
        changed = changed || std::abs (bands[(size_t) k] - lastBands[(size_t) k]) > bandThreshold;
    }

    // Set only after analysis, so the silent block that sets it has already had its floor bands
    // compared and sent.
    spectrumSilent = peak < silenceFloor;
    if (! changed)
        return;

    juce::Array<juce::var> bins;
    bins.ensureStorageAllocated (numBands);
    for (int k = 0; k < numBands; ++k)
    {
        bins.add (bands[(size_t) k]);
        // lastBands changes only when an event is sent, so a slow drift is sent once it crosses
        // bandThreshold.
        lastBands[(size_t) k] = bands[(size_t) k];
    }
    static const juce::Identifier eventId ("fft");
    emit (eventId, makeObject ({ { "bins", bins } }));
}

void EditorBridge::tickScope()
{
    const int32_t count = meter.columnRingCount.load (std::memory_order_acquire);

    int32_t n = -1;
    if (scopeEventSent)
    {
        // Unsigned subtraction gives the number of new columns across a wrap of the count:
        // lastScopeCount 100 and count 130 give 30.
        n = (int32_t) ((uint32_t) count - (uint32_t) lastScopeCount);
        if (n == 0)
            return;
        if (n > maxScopeColumns)
            n = -1; // more than fit in one event: fall back to the newest columns
    }
    // The first event after turning on, or a gap too big for one event, sends the newest columns
    // written since viewing began, at most 768.
    if (! scopeEventSent || n < 0)
        n = std::min ((int32_t) ((uint32_t) count - (uint32_t) scopeBaseCount), (int32_t) maxScopeColumns);
    if (n <= 0)
        return;

    constexpr int values = MeterState::valuesPerColumn;
    float peak = 0.0f;
    for (int32_t j = 0; j < n; ++j)
    {
        // Copy column j is the column numbered count - n + j, so the copy runs oldest first and
        // ends with the newest column.
        const auto slot = ((uint32_t) count - (uint32_t) n + (uint32_t) j) % (uint32_t) MeterState::columnRingSize;
        const auto& column = meter.columnRing[slot];
        for (int v = 0; v < values; ++v)
        {
            const float value = column[(size_t) v].load (std::memory_order_acquire);
            scopeColumns[(size_t) (j * values + v)] = value;
            peak = std::max (peak, std::abs (value));
        }
    }

    // A value of the column with the number count - n + columnRingSize, the first to overwrite
    // the copy, is stored after the count reached that number; having read one, the count read
    // now is at least that. The copy is whole only while the count stays below it.
    const double ppq = meter.columnPpq.load (std::memory_order_acquire);
    const int32_t after = meter.columnRingCount.load (std::memory_order_acquire);
    // after - count columns were written during the copy; once n plus that reaches the ring size,
    // the oldest slot read may already hold a newer column.
    if ((int64_t) n + (int32_t) ((uint32_t) after - (uint32_t) count) >= MeterState::columnRingSize)
        return; // the writer lapped the copy; a later tick sends these columns

    // w is the count just past the newest column copied; when every value is below
    // scopeSilenceFloor the event carries no cols, only n.
    auto payload = makeObject ({ { "w", (int) count }, { "ppq", ppq }, { "n", (int) n } });
    if (peak >= scopeSilenceFloor)
    {
        juce::Array<juce::var> cols;
        cols.ensureStorageAllocated (n * values);
        for (int i = 0; i < n * values; ++i)
            cols.add (juce::jlimit (-1000, 1000, juce::roundToInt (scopeColumns[(size_t) i] * 1000.0f)));
        payload.getDynamicObject()->setProperty ("cols", cols);
    }

    static const juce::Identifier eventId ("scope");
    emit (eventId, payload);
    // Advanced only when an event is sent; turning the stream off and on again restarts from
    // scopeBaseCount instead.
    lastScopeCount = count;
    scopeEventSent = true;
}

void EditorBridge::tickEnvelopes()
{
    for (int i = 0; i < (int) envelopes.size(); ++i)
    {
        int expected = 1;
        // Claims the flag only while it is 1, swapping in 2, so each flagged change is pushed once
        // and any other value is left alone.
        if (envelopes[(size_t) i]->knotsChanged.compare_exchange_strong (expected, 2))
            pushMsegState (i);
    }

    if (lastPhases.size() != envelopes.size())
    {
        // Sized on first use, and again if the envelope list ever changes size; -1 is the starting
        // value the first readings are compared with.
        lastPhases.assign (envelopes.size(), -1.0f);
        lastBeats.assign (envelopes.size(), -1.0f);
    }

    // Nothing is sent until the first envelope is published, and that envelope's bpm is the one
    // sent for all of them.
    if (! envelopes.front()->published.load())
        return;

    const float bpm = envelopes.front()->bpm.load (std::memory_order_relaxed);
    bool changed = std::abs (bpm - lastBpm) > bpmThreshold;
    // Stops at the first value that moved; then the phases and beats of every envelope are sent,
    // not just the one that moved.
    for (size_t i = 0; i < envelopes.size() && ! changed; ++i)
        changed = std::abs (envelopes[i]->playhead.load (std::memory_order_relaxed) - lastPhases[i]) > phaseThreshold
                  || std::abs (envelopes[i]->beats.load (std::memory_order_relaxed) - lastBeats[i]) > beatsThreshold;
    if (! changed)
        return;

    juce::Array<juce::var> phases, beats;
    for (size_t i = 0; i < envelopes.size(); ++i)
    {
        lastPhases[i] = envelopes[i]->playhead.load (std::memory_order_relaxed);
        lastBeats[i] = envelopes[i]->beats.load (std::memory_order_relaxed);
        phases.add (lastPhases[i]);
        beats.add (lastBeats[i]);
    }
    static const juce::Identifier eventId ("mseg");
    emit (eventId, makeObject ({ { "phase", phases }, { "beats", beats }, { "bpm", bpm } }));
    lastBpm = bpm;
}

void EditorBridge::tickKickTrace()
{
    // The first envelope's traceSequence numbers the traces of every envelope.
    const int32_t generation = envelopes.front()->traceSequence.load (std::memory_order_acquire);
    if (generation == lastTraceGeneration)
        return;

    juce::Array<juce::var> wave;
    for (auto* envelope : envelopes)
    {
        juce::Array<juce::var> trace;
        trace.ensureStorageAllocated (mseg::traceBins);
        for (const auto& bin : envelope->trace)
            trace.add (bin.load (std::memory_order_relaxed));
        wave.add (trace);
    }

    // A new trace written during the copy would mix two hits; the next tick sends the new one.
    if (envelopes.front()->traceSequence.load (std::memory_order_acquire) != generation)
        return;

    static const juce::Identifier eventId ("viz");
    emit (eventId, makeObject ({ { "wave", wave } }));
    // Recorded only after a whole, consistent copy was sent.
    lastTraceGeneration = generation;
}

void EditorBridge::pushMsegState (int index)
{
    if (index < 0 || index >= (int) envelopes.size())
        return;

    const auto& data = *envelopes[(size_t) index];
    if (! data.published.load())
        return;
    // Clamped to 0..maxKnots, so any count read here never indexes past the knot array.
    const int count = juce::jlimit (0, mseg::maxKnots, data.knotCount.load());
    juce::Array<juce::var> knots;
    for (int i = 0; i < count; ++i)
    {
        const auto& knot = data.knots[(size_t) i];
        knots.add (makeObject ({ { "x", knot.x.load() }, { "y", knot.y.load() }, { "bias", knot.bias.load() } }));
    }
    static const juce::Identifier eventId ("msegState");
    emit (eventId, makeObject ({ { "index", index }, { "knots", knots } }));
}

//==============================================================================================
void EditorBridge::emitPresetState()
{
    // The state object carries the whole list; it is not built for a hidden page.
    auto* presets = processor.getPresetManager();
    if (presets == nullptr || browser == nullptr || ! browser->isVisible())
        return;
    static const juce::Identifier eventId ("presetState");
    emit (eventId, presets->getStateForUI());
}

void EditorBridge::addPresetFunctions (tarvo::WebBrowserComponent::Options& options)
{
    using Args = const juce::Array<juce::var>&;
    using Completion = tarvo::WebBrowserComponent::NativeFunctionCompletion;

    // Every function resolves; without a preset manager with `none`.
    const auto withPresets = [this] (juce::var none, auto&& work) {
        return [this, none, work] (Args args, Completion done) {
            auto* presets = processor.getPresetManager();
            // none answers when there is no preset manager: false for load, delete and rename, an
            // empty var for the list and filter calls.
            done (presets != nullptr ? work (*presets, args) : none);
        };
    };
    options = options
                  .withNativeFunction ("getPresetList", withPresets ({}, [] (tarvo::PresetManager& presets, Args) {
                                           return presets.getStateForUI();
                                       }))
                  .withNativeFunction ("refreshPresets", withPresets ({}, [] (tarvo::PresetManager& presets, Args) {
                                           presets.refreshIfChanged();
                                           return presets.getStateForUI();
                                       }))
                  .withNativeFunction ("loadPreset", withPresets (false, [] (tarvo::PresetManager& presets, Args args) {
                                           // A call without a name answers false without touching
                                           // the presets.
                                           return juce::var (args.size() >= 1 && presets.loadPreset (args[0].toString()));
                                       }))
                  .withNativeFunction ("loadAdjacent", [this] (Args args, Completion done) {
                      if (auto* presets = processor.getPresetManager(); presets != nullptr && args.size() >= 1)
                          presets->loadAdjacent ((int) juce::jlimit (-maxPresetStep, maxPresetStep, asNumber (args[0])));
                      // Resolves true whether or not a preset manager exists or a step was given.
                      done (true);
                  })
                  .withNativeFunction ("savePreset", [this] (Args args, Completion done) { done (savePreset (args)); })
                  .withNativeFunction ("deletePreset", withPresets (false, [] (tarvo::PresetManager& presets, Args args) {
                                           return juce::var (args.size() >= 1 && presets.deletePreset (args[0].toString()));
                                       }))
                  .withNativeFunction ("renamePreset", withPresets (false, [] (tarvo::PresetManager& presets, Args args) {
                                           return juce::var (args.size() >= 2
                                                             && presets.renamePreset (args[0].toString(), args[1].toString()));
                                       }))
                  .withNativeFunction ("setFavorite", [this] (Args args, Completion done) {
                      if (auto* presets = processor.getPresetManager(); presets != nullptr && args.size() >= 2)
                          presets->setFavourite (args[0].toString(), (bool) args[1]);
                      // Resolves true even when nothing was set.
                      done (true);
                  })
                  .withNativeFunction ("revealPresetFolder", [this] (Args, Completion done) {
                      auto* presets = processor.getPresetManager();
                      done (presets != nullptr && presets->revealPresetFolder());
                  })
                  .withNativeFunction ("setPresetFilter", withPresets ({}, [] (tarvo::PresetManager& presets, Args args) {
                                           if (args.size() < 1)
                                               return juce::var();
                                           // An argument with none of the properties gives the
                                           // defaults: fav false and empty category, source and
                                           // tags.
                                           presets.setCycleFilter (filterFrom (args[0]), false);
                                           return presets.getStateForUI();
                                       }));
}

juce::var EditorBridge::savePreset (const juce::Array<juce::var>& args)
{
    auto* presets = processor.getPresetManager();
    // No preset manager or fewer than two arguments answers ok false with no error text.
    if (presets == nullptr || args.size() < 2)
        return makeObject ({ { "ok", false } });

    // Arguments past the second may be missing and then read as empty text; the third is split
    // into tags.
    const auto text = [&args] (int i) { return i < args.size() ? args[i].toString() : juce::String(); };
    const auto result = presets->savePreset (text (0), text (1), tarvo::presetfile::tagsFromString (text (2)), text (3), text (4));
    if (result.ok)
        return makeObject ({ { "ok", true } });
    return makeObject ({ { "ok", false }, { "error", result.error } });
}

tarvo::PresetManager::CycleFilter EditorBridge::filterFrom (const juce::var& object)
{
    tarvo::PresetManager::CycleFilter filter;
    filter.fav = (bool) object.getProperty ("fav", false);
    filter.cat = object.getProperty ("cat", {}).toString();
    filter.source = object.getProperty ("source", {}).toString();
    // A tags property that is no array is ignored, and empty tag strings are dropped.
    if (const auto* tags = object.getProperty ("tags", {}).getArray())
        for (const auto& tag : *tags)
            if (const auto text = tag.toString(); text.isNotEmpty())
                filter.tags.add (text);
    return filter;
}

void EditorBridge::addUndoFunctions (tarvo::WebBrowserComponent::Options& options)
{
    using Args = const juce::Array<juce::var>&;
    using Completion = tarvo::WebBrowserComponent::NativeFunctionCompletion;

    options = options
                  .withNativeFunction ("undoMark",
                                       [this] (Args, Completion done) {
                                           processor.undoMark(); // tells the page through the callback
                                           done ({});
                                       })
                  .withNativeFunction ("undo", [this] (Args, Completion done) { done (processor.undo()); })
                  .withNativeFunction ("redo", [this] (Args, Completion done) { done (processor.redo()); })
                  .withNativeFunction ("getUndoState", [this] (Args, Completion done) { done (processor.getUndoState()); });
}
