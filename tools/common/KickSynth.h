#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// A simple electronic kick: a sine whose pitch falls from about 155 Hz to 45 Hz within a few
// tens of milliseconds, under an exponential decay. Used for demos, tests and benchmarks.
namespace KickSynth
{
inline void renderKick (float* out, int numSamples, double sampleRate, float peak = 0.9f)
{
    constexpr double endHz = 45.0, sweepHz = 110.0;
    constexpr double sweepSeconds = 0.03, decaySeconds = 0.25;
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double hz = endHz + sweepHz * std::exp (-t / sweepSeconds);
        out[i] = (float) (peak * std::exp (-t / decaySeconds) * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
    }
}

// One kick on every beat of `bars` bars of 4/4, the same on every channel.
inline juce::AudioBuffer<float> kickLoop (int bars, double bpm, double sampleRate, int numChannels = 1)
{
    const int beats = juce::jmax (0, bars) * 4;
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const int total = (int) std::ceil (beats * samplesPerBeat);

    juce::AudioBuffer<float> buffer (numChannels, total);
    buffer.clear();
    for (int beat = 0; beat < beats; ++beat)
    {
        const int start = (int) std::llround (beat * samplesPerBeat);
        const int end = juce::jmin (total, (int) std::llround ((beat + 1) * samplesPerBeat));
        renderKick (buffer.getWritePointer (0, start), end - start, sampleRate);
    }
    for (int ch = 1; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, total);
    return buffer;
}
} // namespace KickSynth
