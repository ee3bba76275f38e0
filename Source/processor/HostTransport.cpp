/*
 * Turns the play head into one State per block and keeps the last reported position as an anchor.
 * Blocks without a position are extrapolated from that anchor.
 */
#include "HostTransport.h"

void HostTransport::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    hasAnchor = false;
    anchor = {};
    samplesSinceAnchor = 0;
}

HostTransport::State HostTransport::next (juce::AudioPlayHead* playHead, int numSamples)
{
    if (playHead == nullptr)
    {
        hasAnchor = false;
        return {};
    }

    State state;
    if (const auto position = playHead->getPosition())
    {
        state.bpm = position->getBpm().orFallback (120.0);
        state.ppq = position->getPpqPosition().orFallback (0.0);
        state.playing = position->getIsPlaying();
        anchor = state;
        hasAnchor = true;
        samplesSinceAnchor = 0;
    }
    else if (hasAnchor)
    {
        state = anchor;
        if (state.playing && sampleRate > 0.0)
            state.ppq = anchor.ppq + (double) samplesSinceAnchor / sampleRate * anchor.bpm / 60.0;
    }

    // Counted after use, so the next block sees the samples up to its own start. Negative counts
    // add nothing.
    samplesSinceAnchor += juce::jmax (0, numSamples);
    return state;
}
