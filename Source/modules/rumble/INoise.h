#pragma once

#include "ParamSpec.h"

#include <juce_dsp/juce_dsp.h>

// A noise model of the rumble engine: it produces one mono sample per call and restarts from
// its own fixed seed at every onset, so every hit sounds the same. The virtual operations are
// declared in the order of the model's slot table; keep that order.
class INoise
{
public:
    // The sample rate the models were voiced at; their time constants and levels at any other
    // rate are scaled from it.
    static constexpr double kVoicedRateHz = 48000.0;

    virtual ~INoise() = default;

    // Derives every rate-dependent coefficient from the sample rate of `spec`.
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    // Clears filter and envelope state; the random state is left alone.
    virtual void reset() = 0;

    // Restores the model's fixed seed.
    virtual void reseed() = 0;

    // reset() then reseed(): the engine calls it on every onset and when the model becomes
    // active.
    virtual void hitStart() = 0;

    // Slots 0..2 are the model's parameters (see `spec`); other slots are ignored.
    virtual void setParam (int slot, float value) = 0;

    // The record bound to `slot`, with the slot limited to 0..3; slot 3 is always empty.
    virtual ParamSpec spec (int slot) const = 0;

    // Cutoff movement in -1..1; the engine multiplies its filter cutoff by 2^(2 * move).
    virtual float getMove() const = 0;

    virtual float nextSample() = 0;

    // The same as n calls of nextSample, into out[0..n-1]: the engine renders a stretch of
    // samples between onsets with one call.
    virtual void processBlock (float* out, int n) = 0;
};
