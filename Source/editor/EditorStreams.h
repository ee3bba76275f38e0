#pragma once

#include "modules/MeterState.h"
#include "modules/rumble/MsegData.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <functional>
#include <vector>

// The streams the editor timer sends the page: meters, spectrum, scope, the envelopes' playheads
// and the kick trace, and each envelope's knots when they change. A stream sends an event only
// when a value moved past its threshold since its last one. While it exists it counts as an open
// editor, so the audio thread feeds the meter rings. Message thread only.
class EditorStreams
{
public:
    using Emit = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBands = 48;
    static constexpr int maxScopeColumns = 768;

    // The envelopes are the modules' envelope data, in the order the page numbers them.
    EditorStreams (const juce::AudioProcessor& processor, MeterState& meter, std::vector<mseg::Data*> envelopes, Emit emit);
    ~EditorStreams();

    // Meter, spectrum, scope, envelopes, kick trace, in this order.
    void tick();

    // Sends one envelope's knots as "msegState"; an index outside the envelope list does nothing.
    void pushMsegState (int index);
    void pushAllMsegStates();

    // The page's "scopeView" and "fftView" events: {"on": bool} starts or stops a stream.
    void setScopeView (const juce::var& payload);
    void setFftView (const juce::var& payload);

    int getNumEnvelopes() const { return (int) envelopes.size(); }
    bool isSpectrumStreamOn() const { return spectrumStreamOn; }
    bool isScopeStreamOn() const { return scopeStreamOn; }

private:
    struct MeterCache
    {
        float lane = 0, kick = 0, clip = 0, clipOver = 0, in = 0, kin = 0, kinPk = 0, suggestDb = 0, autoDb = 0;
        int32_t onset = 0;
        bool playing = false;
        bool sent = false;
    };

    void tickMeter();
    void tickSpectrum();
    void tickScope();
    void tickEnvelopes();
    void tickKickTrace();

    float copySpectrumWindow (uint32_t written);
    bool analyseBands (std::array<float, numBands>& bands);
    float copyScopeColumns (int32_t count, int32_t n);
    void releaseScopeViewer();

    const juce::AudioProcessor& processor;
    MeterState& meter;
    const std::vector<mseg::Data*> envelopes;
    const Emit emit;

    MeterCache meterCache;

    std::vector<float> lastBands;
    bool spectrumSilent = false;
    bool spectrumAnalysed = false;
    uint32_t lastAnalysedCount = 0;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> fftBuffer;
    std::vector<float> window;

    bool scopeStreamOn = false, scopeListenerRegistered = false, scopeEventSent = false, spectrumStreamOn = true;
    int32_t lastScopeCount = 0, scopeBaseCount = 0;
    std::vector<float> scopeColumns;

    std::vector<float> lastPhases, lastBeats;
    float lastBpm = -1.0f;
    int32_t lastTraceGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (EditorStreams)
};
