#pragma once

#include "MsegData.h"

#include <array>
#include <cstdint>

struct MeterState;

// What the rumble engine shows the editor besides its meters: the kick traced over each
// envelope pass, the filtered rumble for the spectrum and the columns of the engine display.
// The engine hands it each chunk's buffers after its own loops, so nothing of the display runs
// inside them; all of it is skipped while nobody looks.
class EngineDisplay
{
public:
    // Marks a sample on which an envelope was not playing; playheads are never negative.
    static constexpr float notPlaying = -1.0f;

    // One chunk of the engine's mix, as the columns see it. Channel pointers are the same for a
    // mono block.
    struct Mix
    {
        const float* kick[2];    // trimmed kick, before the kick level
        const float* rumble[2];  // filtered rumble, before the envelope
        const float* out[2];     // the engine's output
        const float* envelope;   // envelope 1, smoothed (limited to 0..1 here)
        const float* kickGain;   // per sample
        const float* rumbleGain; // per sample: auto gain times rumble level
        int numSamples;
    };

    // May be null: nothing is written then.
    void setMeter (MeterState* newMeter) { meter = newMeter; }
    void reset();

    // At the start of every chunk: whether the columns run, and where the host's beat is.
    void beginChunk (double hostPpq);

    // The two envelopes' playheads per sample (notPlaying when idle), the kick mono signal and
    // the samples an onset fell on. At an onset the traces of the passes that just ended are
    // published into the envelope records and start again.
    void traceKick (const float* heads1, const float* heads2, const float* kickMono, const std::uint8_t* onsets, int n,
                    mseg::Data& record1, mseg::Data& record2);

    bool wantsSpectrum() const;
    void pushSpectrum (const float* samples, int n);
    // Fills the spectrum ring with silence, so an editor (open now or later) shows none of the
    // rumble made before.
    void restSpectrum();

    void addColumns (const Mix& mix, double bpm, bool playing, double sampleRate);

private:
    void publishTraces (mseg::Data& record1, mseg::Data& record2);
    void writeColumn();

    MeterState* meter = nullptr;
    std::array<std::array<float, mseg::traceBins>, 2> traces {};

    // Running state of the display's columns
    bool columnsActive = false;
    double phase = 0.0;
    double beat = 0.0;
    double lastHostPpq = -1.0;
    float kMin = 0.0f, kMax = 0.0f, rMin = 0.0f, rMax = 0.0f, oMin = 0.0f, oMax = 0.0f;
};
