#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// A host transport for the tools: always playing, from position 0, at a fixed tempo in 4/4.
// The position is atomic so one thread can advance it while the processor reads it on another.
class FixedTempoPlayHead : public juce::AudioPlayHead
{
public:
    FixedTempoPlayHead (double bpmToUse, double sampleRateToUse) : bpm (bpmToUse), sampleRate (sampleRateToUse) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        const auto samples = position.load();
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        info.setPpqPosition ((double) samples / sampleRate * bpm / 60.0);
        info.setIsPlaying (true);
        return info;
    }

    std::atomic<juce::int64> position { 0 }; // in samples

private:
    double bpm, sampleRate;
};
