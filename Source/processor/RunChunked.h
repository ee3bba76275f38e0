#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Hands a block to core in pieces of at most maxBlockSize samples. The pieces refer to the
// block's own channel memory, so nothing is copied or allocated. maxBlockSize is re-read after
// every piece; 0 or less means "no limit".
template <typename Core>
void runChunked (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const int& maxBlockSize, Core&& core)
{
    const int total = buffer.getNumSamples();
    if (maxBlockSize <= 0 || total <= maxBlockSize)
    {
        core (buffer, midi);
        return;
    }

    for (int offset = 0; offset < total;)
    {
        const int length = juce::jmin (maxBlockSize, total - offset);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, length);
        core (piece, midi);
        offset += length;
    }
}
