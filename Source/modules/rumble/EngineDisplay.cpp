/*
 * Feeds the editor's displays from the audio thread. It holds kick peak traces binned by play-head
 * position and published at each onset, spectrum samples pushed to the shared meter, and min/max
 * columns at 192 per beat. beginChunk decides whether columns are gathered and syncs the beat to
 * the host, and addColumns then advances both.
 */
#include "EngineDisplay.h"

#include "modules/MeterState.h"

#include <juce_core/juce_core.h>

namespace
{
constexpr double columnsPerBeat = 192.0;
}

void EngineDisplay::reset()
{
    for (auto& trace : traces)
        trace.fill (0.0f);
    columnsActive = false;
    phase = 0.0;
    beat = 0.0;
    lastHostPpq = -1.0;
    kMin = kMax = rMin = rMax = oMin = oMax = 0.0f;
}

void EngineDisplay::beginChunk (double hostPpq)
{
    // Columns are gathered only while an editor is open and a scope is viewed.
    const bool wantColumns = meter != nullptr && meter->openEditors.load (std::memory_order_relaxed) > 0
                             && meter->scopeViewers.load (std::memory_order_relaxed) > 0;
    if (wantColumns && ! columnsActive)
    {
        // Ranges restart when columns switch on, so stale extremes do not carry into the first
        // column.
        kMin = kMax = rMin = rMax = oMin = oMax = 0.0f;
    }
    columnsActive = wantColumns;
    // The beat resyncs only when the host position changes; otherwise addColumns keeps advancing
    // it.
    if (wantColumns && hostPpq != lastHostPpq)
    {
        beat = hostPpq;
        lastHostPpq = hostPpq;
    }
}

void EngineDisplay::traceKick (const float* heads1, const float* heads2, const float* kickMono, const std::uint8_t* onsets, int n,
                               mseg::Data& record1, mseg::Data& record2)
{
    for (int i = 0; i < n; ++i)
    {
        // An onset publishes what has gathered so far first, so each trace spans one onset to the
        // next.
        if (onsets[i])
            publishTraces (record1, record2);
        for (auto [trace, heads] : { std::pair { &traces[0], heads1 }, std::pair { &traces[1], heads2 } })
        {
            const float p = heads[i];
            if (p == notPlaying)
                continue;
            // The head position maps to a bin by p * traceBins, clamped at both ends; each bin
            // keeps the peak of |kick|.
            auto& bin = (*trace)[(size_t) juce::jlimit (0, mseg::traceBins - 1, (int) (p * (float) mseg::traceBins))];
            bin = juce::jmax (bin, std::abs (kickMono[i]));
        }
    }
}

void EngineDisplay::publishTraces (mseg::Data& record1, mseg::Data& record2)
{
    for (auto [trace, data] : { std::pair { &traces[0], &record1 }, std::pair { &traces[1], &record2 } })
    {
        for (int b = 0; b < mseg::traceBins; ++b)
            data->trace[(size_t) b].store ((*trace)[(size_t) b]);
        trace->fill (0.0f);
        // The sequence is bumped after the bins are stored.
        data->traceSequence.fetch_add (1);
    }
}

bool EngineDisplay::wantsSpectrum() const
{
    return meter != nullptr && meter->openEditors.load (std::memory_order_relaxed) > 0;
}

void EngineDisplay::pushSpectrum (const float* samples, int n)
{
    // meter is dereferenced without a check; wantsSpectrum is the null test.
    for (int i = 0; i < n; ++i)
        meter->pushSample (samples[i]);
}

void EngineDisplay::restSpectrum()
{
    if (meter != nullptr)
        for (int i = 0; i < MeterState::sampleRingSize; ++i)
            meter->pushSample (0.0f);
}

void EngineDisplay::addColumns (const Mix& mix, double bpm, bool playing, double sampleRate)
{
    if (! columnsActive)
        return;

    for (int i = 0; i < mix.numSamples; ++i)
    {
        const float env = juce::jlimit (0.0f, 1.0f, mix.envelope[i]);
        const float rL = mix.rumble[0][i] * env;
        const float rR = mix.rumble[1][i] * env;
        const float kickGain = mix.kickGain[i], rumbleGain = mix.rumbleGain[i];
        const float kL = mix.kick[0][i] * kickGain, kR = mix.kick[1][i] * kickGain;
        const float outL = mix.out[0][i], outR = mix.out[1][i];

        const float k = 0.5f * (kL + kR), r = 0.5f * (rL + rR) * rumbleGain, o = 0.5f * (outL + outR);
        kMin = juce::jmin (kMin, k);
        kMax = juce::jmax (kMax, k);
        rMin = juce::jmin (rMin, r);
        rMax = juce::jmax (rMax, r);
        oMin = juce::jmin (oMin, o);
        oMax = juce::jmax (oMax, o);

        const double tempo = juce::jlimit (60.0, 200.0, bpm);
        // At 120 bpm and 48 kHz, phase grows 192 * 120 / 2880000 = 0.008 a sample, a column every
        // 125 samples. Tempo is clamped to 60..200.
        phase += columnsPerBeat * tempo / (60.0 * sampleRate);
        if (playing)
            beat += tempo / (60.0 * sampleRate);
        if (phase >= 1.0)
        {
            phase -= 1.0;
            writeColumn();
            // The next column starts from this sample, so neighbouring columns share an edge.
            kMin = kMax = k;
            rMin = rMax = r;
            oMin = oMax = o;
        }
    }
}

void EngineDisplay::writeColumn()
{
    meter->pushColumn ({ kMin, kMax, rMin, rMax, oMin, oMax }, beat);
}
