#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// What the modules are told of the host's transport, block by block. A block whose play head
// gives a position takes it as it is. A block without one carries on from the last position
// given since prepare (the same tempo and play state, the position advanced by the samples
// since then): an LV2 host sends the time only when it changes, and the framework's LV2 client
// reports a position only for the blocks that carried one. Without a play head, or before the
// first position, the transport is 120 bpm, stopped at position 0.
class HostTransport
{
public:
    struct State
    {
        double bpm = 120.0;
        double ppq = 0.0;
        bool playing = false;
    };

    void prepare (double newSampleRate);

    // The transport for the next block of `numSamples` samples.
    State next (juce::AudioPlayHead* playHead, int numSamples);

private:
    double sampleRate = 0.0;
    bool hasAnchor = false;
    State anchor;                       // the last position the host gave
    juce::int64 samplesSinceAnchor = 0; // from the start of that block to the start of this one
};
