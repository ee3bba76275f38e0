/*
 * Sends the page, on each editor timer tick, only the values that moved since the last event,
 * reading them from the lock-free state the audio thread writes. Meters and envelope playheads are
 * compared field by field against cached copies. The spectrum takes the newest samples from a
 * ring, applies a Hann window and an FFT, and reduces the result to 48 bands. The scope copies
 * whole columns from a second ring and checks afterwards that the writer did not lap them.
 * Envelope knots and the kick trace are sent when a flag or a sequence number changes.
 */
#include "EditorStreams.h"

#include "web/WebJson.h"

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
constexpr float floorDb = -72.0f;

using WebJson::makeObject;
} // namespace

EditorStreams::EditorStreams (const juce::AudioProcessor& p, MeterState& m, std::vector<mseg::Data*> e, Emit em)
    : processor (p), meter (m), envelopes (std::move (e)), emit (std::move (em))
{
    // Bands are never negative, so -1 makes the first analysis count as changed and always send.
    lastBands.assign (numBands, -1.0f);
    scopeColumns.assign ((size_t) maxScopeColumns * MeterState::valuesPerColumn, 0.0f);
    // The scope's first event sends only columns written after this point, not whatever was left
    // in the ring.
    lastScopeCount = scopeBaseCount = meter.columnRingCount.load();

    // Hann window, scaled so that its samples sum to the FFT size.
    fftBuffer.assign ((size_t) fftSize * 2, 0.0f);
    window.resize ((size_t) fftSize);
    double sum = 0.0;
    for (int n = 0; n < fftSize; ++n)
    {
        // The divisor is fftSize - 1. After the rescale below, the window's mean is 1.
        window[(size_t) n] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * n / (fftSize - 1)));
        sum += window[(size_t) n];
    }
    for (auto& w : window)
        w = (float) (w * fftSize / sum);

    // Paired with the decrement in the destructor. The audio thread feeds the meter rings only
    // while this count is above zero.
    meter.openEditors.fetch_add (1);
}

EditorStreams::~EditorStreams()
{
    // Runs before the editor count drops, so a destroyed editor never leaves scopeViewers raised.
    releaseScopeViewer();
    meter.openEditors.fetch_sub (1);
}

void EditorStreams::setScopeView (const juce::var& payload)
{
    const bool on = (bool) payload.getProperty ("on", false);
    if (on)
    {
        // A repeated "on" leaves the viewer count unchanged: the editor registers at most once.
        if (! scopeListenerRegistered)
        {
            scopeBaseCount = meter.columnRingCount.load();
            meter.scopeViewers.fetch_add (1);
            scopeListenerRegistered = true;
        }
        // Going from off to on resends from scopeBaseCount instead of counting from a stale
        // lastScopeCount.
        if (! scopeStreamOn)
            scopeEventSent = false;
    }
    else
    {
        releaseScopeViewer();
    }
    scopeStreamOn = on;
}

void EditorStreams::releaseScopeViewer()
{
    if (! scopeListenerRegistered)
        return;
    meter.scopeViewers.fetch_sub (1);
    scopeListenerRegistered = false;
}

void EditorStreams::setFftView (const juce::var& payload) { spectrumStreamOn = (bool) payload.getProperty ("on", true); }

//==============================================================================================
void EditorStreams::tick()
{
    tickMeter();
    if (spectrumStreamOn)
        tickSpectrum();
    if (scopeStreamOn)
        tickScope();
    // tickEnvelopes and tickKickTrace read envelopes.front(), so an empty list must stop here.
    if (envelopes.empty())
        return;
    tickEnvelopes();
    tickKickTrace();
}

void EditorStreams::tickMeter()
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
    const double ppq = meter.ppqPosition.load (std::memory_order_relaxed);

    const auto& last = meterCache;
    const auto moved = [] (float a, float b, float threshold) { return std::abs (a - b) > threshold; };
    // The onset count and the playing flag are compared exactly, so each new onset sends an event
    // even when no level moved. An unsent cache always sends.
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
    meterCache = now;
    meterCache.sent = true;
}

//==============================================================================================
void EditorStreams::tickSpectrum()
{
    // Counts wrap; as unsigned numbers the arithmetic stays right across the wrap.
    const auto written = (uint32_t) meter.sampleRingCount.load (std::memory_order_acquire);
    // No new samples since the last analysis give the same bands again, so the FFT is skipped.
    if (written < (uint32_t) fftSize || (spectrumAnalysed && written == lastAnalysedCount))
        return;
    spectrumAnalysed = true;
    lastAnalysedCount = written;

    const float peak = copySpectrumWindow (written);
    // The first silent frame is still analysed, so the page sees the bands fall. After that,
    // silence skips the FFT until the peak rises above silenceFloor again.
    if (peak < silenceFloor && spectrumSilent)
        return;

    std::array<float, numBands> bands {};
    const bool changed = analyseBands (bands);
    // Set after the analysis, so the frame that turns silent is the last one sent.
    spectrumSilent = peak < silenceFloor;
    if (! changed)
        return;

    juce::Array<juce::var> bins;
    bins.ensureStorageAllocated (numBands);
    for (int k = 0; k < numBands; ++k)
    {
        bins.add (bands[(size_t) k]);
        // lastBands records only bands that were sent, so slow drift below the threshold adds up
        // until it crosses it.
        lastBands[(size_t) k] = bands[(size_t) k];
    }
    static const juce::Identifier eventId ("fft");
    emit (eventId, makeObject ({ { "bins", bins } }));
}

// The newest fftSize samples into the FFT buffer; returns their peak. The audio thread may
// overwrite the oldest slots during the copy: a few of the newest samples at the start of the
// window, which the window function all but hides.
float EditorStreams::copySpectrumWindow (uint32_t written)
{
    float peak = 0.0f;
    const auto start = written % (uint32_t) MeterState::sampleRingSize;
    for (uint32_t i = 0; i < (uint32_t) fftSize; ++i)
    {
        const float s = meter.sampleRing[(start + i) % (uint32_t) MeterState::sampleRingSize].load (std::memory_order_relaxed);
        fftBuffer[i] = s;
        peak = std::max (peak, std::abs (s));
    }
    return peak;
}

// Each band's loudest bin, 0 at floorDb and below to 1 at full scale; true when a band moved
// past the threshold since the bands last sent.
bool EditorStreams::analyseBands (std::array<float, numBands>& bands)
{
    // The frequency-only transform uses the whole 2 * fftSize buffer and leaves its output there.
    // The upper half must be zeroed again before each run.
    std::fill (fftBuffer.begin() + fftSize, fftBuffer.end(), 0.0f);
    juce::FloatVectorOperations::multiply (fftBuffer.data(), window.data(), fftSize);
    fft.performFrequencyOnlyForwardTransform (fftBuffer.data(), false);

    // Guards against division by zero when the sample rate is still 0.
    const double sampleRate = std::max (1.0, processor.getSampleRate());
    bool changed = false;
    for (int k = 0; k < numBands; ++k)
    {
        // Example at 48 kHz, with bins 48000 / 4096 ≈ 11.7 Hz wide: band 0 spans 20 Hz to about
        // 21.6 Hz, lo = floor(1.71) = 1, hi = max(2, ceil(1.84)) = 2. So it reads bin 1 only, and
        // neighbouring low bands may read the same bin.
        const double f0 = std::exp (lnLowestBand + k * lnBandSpan / numBands);
        const double f1 = std::exp (lnLowestBand + (k + 1) * lnBandSpan / numBands);
        const int lo = std::max (1, (int) std::floor (f0 * fftSize / sampleRate));
        // Each band reads at least one bin. hi stops at the bin fftSize / 2.
        const int hi = std::min (fftSize / 2, std::max (lo + 1, (int) std::ceil (f1 * fftSize / sampleRate)));

        float m = 0.0f;
        for (int bin = lo; bin < hi; ++bin)
            m = std::max (m, fftBuffer[(size_t) bin]);

        const float a = m * 4.0f / (float) fftSize;
        const float level = a > 0.0f ? std::max (floorDb, 20.0f * std::log10 (a)) : floorDb;
        // Maps -72 dB to 0 and 0 dB to 1. For example, a = 0.01 gives -40 dB, and (-40 + 72) / 72
        // ≈ 0.44.
        bands[(size_t) k] = juce::jlimit (0.0f, 1.0f, (level - floorDb) / -floorDb);
        changed = changed || std::abs (bands[(size_t) k] - lastBands[(size_t) k]) > bandThreshold;
    }
    return changed;
}

//==============================================================================================
void EditorStreams::tickScope()
{
    const int32_t count = meter.columnRingCount.load (std::memory_order_acquire);

    int32_t n = -1;
    if (scopeEventSent)
    {
        // Example: lastScopeCount = 100 and count = 130 give n = 30 new columns. The unsigned
        // subtraction keeps this right when the count wraps.
        n = (int32_t) ((uint32_t) count - (uint32_t) lastScopeCount);
        if (n == 0)
            return;
        if (n > maxScopeColumns)
            n = -1; // more than fit in one event: fall back to the newest columns
    }
    if (! scopeEventSent || n < 0)
        n = std::min ((int32_t) ((uint32_t) count - (uint32_t) scopeBaseCount), (int32_t) maxScopeColumns);
    if (n <= 0)
        return;

    const float peak = copyScopeColumns (count, n);

    // A value of the column with the number count - n + columnRingSize, the first to overwrite
    // the copy, is stored after the count reached that number; having read one, the count read
    // now is at least that. The copy is whole only while the count stays below it.
    const double ppq = meter.columnPpq.load (std::memory_order_acquire);
    // The count is read again after the copy, to detect whether the writer reached the copied
    // slots.
    const int32_t after = meter.columnRingCount.load (std::memory_order_acquire);
    if ((int64_t) n + (int32_t) ((uint32_t) after - (uint32_t) count) >= MeterState::columnRingSize)
        return; // the writer lapped the copy; a later tick sends these columns

    constexpr int values = MeterState::valuesPerColumn;
    auto payload = makeObject ({ { "w", (int) count }, { "ppq", ppq }, { "n", (int) n } });
    // Below the floor the columns are left out. The event still carries w, ppq and n, so the page
    // can advance its position.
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
    // Only a sent event moves lastScopeCount. A lapped copy is taken again in full on the next
    // tick.
    lastScopeCount = count;
    scopeEventSent = true;
}

// The n columns before the one numbered count into scopeColumns; returns their peak.
float EditorStreams::copyScopeColumns (int32_t count, int32_t n)
{
    constexpr int values = MeterState::valuesPerColumn;
    float peak = 0.0f;
    for (int32_t j = 0; j < n; ++j)
    {
        // With count = 130 and n = 30, this copies columns 100 to 129 into positions 0 to 29.
        const auto slot = ((uint32_t) count - (uint32_t) n + (uint32_t) j) % (uint32_t) MeterState::columnRingSize;
        const auto& column = meter.columnRing[slot];
        for (int v = 0; v < values; ++v)
        {
            const float value = column[(size_t) v].load (std::memory_order_acquire);
            scopeColumns[(size_t) (j * values + v)] = value;
            peak = std::max (peak, std::abs (value));
        }
    }
    return peak;
}

//==============================================================================================
void EditorStreams::tickEnvelopes()
{
    for (int i = 0; i < (int) envelopes.size(); ++i)
    {
        int expected = 1;
        // Only the value 1 triggers a push, and it becomes 2 in the same atomic step. So each
        // change is sent once, and other values are left untouched.
        if (envelopes[(size_t) i]->knotsChanged.compare_exchange_strong (expected, 2))
            pushMsegState (i);
    }

    if (lastPhases.size() != envelopes.size())
    {
        // Starts at -1 so that the first published playheads always send.
        lastPhases.assign (envelopes.size(), -1.0f);
        lastBeats.assign (envelopes.size(), -1.0f);
    }

    // Until the first envelope is published, no phase, beat or tempo is sent.
    if (! envelopes.front()->published.load())
        return;

    const float bpm = envelopes.front()->bpm.load (std::memory_order_relaxed);
    bool changed = std::abs (bpm - lastBpm) > bpmThreshold;
    // The loop stops at the first moved value, but then every envelope's values are sent and
    // cached together.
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

void EditorStreams::tickKickTrace()
{
    // A changed sequence number marks a new trace. The first envelope's sequence stands for all of
    // them.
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
    // Only a consistent copy updates the generation, so a mixed copy is retried on the next tick.
    lastTraceGeneration = generation;
}

void EditorStreams::pushMsegState (int index)
{
    if (index < 0 || index >= (int) envelopes.size())
        return;

    const auto& data = *envelopes[(size_t) index];
    // An unpublished envelope sends nothing, even when asked directly.
    if (! data.published.load())
        return;
    // Clamped so that a count outside 0..maxKnots never reads past the knots array.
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

void EditorStreams::pushAllMsegStates()
{
    // Sends each envelope's knots, whether or not they changed.
    for (int i = 0; i < (int) envelopes.size(); ++i)
        pushMsegState (i);
}
