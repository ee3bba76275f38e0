#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// Synthesised electronic kicks for demos, tests and benchmarks: a sine whose pitch falls from a
// click-like start to its body, under a decay.
namespace KickSynth
{
enum class Style
{
    // A kick as a drum machine or a sample pack gives it: the pitch falls from about 230 Hz to
    // 50 Hz within a few tens of milliseconds, and 90 % of its energy lies in the first 95 ms,
    // 99 % in the first 185 ms and 99.9 % in the first 270 ms; it has faded out by 400 ms.
    tight,
    // An 808-style kick with its decay turned up: a sine that falls from about 110 Hz to 48 Hz
    // and rings for well over a second (-10 dB after half a second), into the next beat.
    long808
};

struct Shape
{
    double endHz, sweepHz, sweepSeconds, decaySeconds;
    double fadeStartSeconds, fadeEndSeconds; // a raised-cosine fade to silence; 0 for none
};

inline Shape shapeOf (Style style)
{
    if (style == Style::long808)
        return { 48.0, 62.0, 0.015, 0.45, 0.0, 0.0 };
    return { 50.0, 180.0, 0.02, 0.08, 0.3, 0.4 };
}

inline void renderKick (float* out, int numSamples, double sampleRate, float peak = 0.9f, Style style = Style::tight)
{
    const auto shape = shapeOf (style);
    double phase = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double hz = shape.endHz + shape.sweepHz * std::exp (-t / shape.sweepSeconds);
        double level = std::exp (-t / shape.decaySeconds);
        if (shape.fadeEndSeconds > 0.0 && t >= shape.fadeStartSeconds)
        {
            const double x = juce::jmin (1.0, (t - shape.fadeStartSeconds) / (shape.fadeEndSeconds - shape.fadeStartSeconds));
            level *= 0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * x));
        }
        out[i] = (float) (peak * level * std::sin (phase));
        phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
    }
}

// One kick on every beat of `bars` bars of 4/4, the same on every channel. Each kick is cut off
// by the next one, as a drum machine's voice is, with a 5 ms fade so the cut does not click.
inline juce::AudioBuffer<float> kickLoop (int bars, double bpm, double sampleRate, int numChannels = 1,
                                          Style style = Style::tight)
{
    constexpr double chokeSeconds = 0.005;
    const int beats = juce::jmax (0, bars) * 4;
    const double samplesPerBeat = sampleRate * 60.0 / bpm;
    const int total = (int) std::ceil (beats * samplesPerBeat);

    juce::AudioBuffer<float> buffer (numChannels, total);
    buffer.clear();
    for (int beat = 0; beat < beats; ++beat)
    {
        const int start = (int) std::llround (beat * samplesPerBeat);
        const int end = juce::jmin (total, (int) std::llround ((beat + 1) * samplesPerBeat));
        float* kick = buffer.getWritePointer (0, start);
        renderKick (kick, end - start, sampleRate, 0.9f, style);

        const int fade = juce::jmin (end - start, (int) std::lround (chokeSeconds * sampleRate));
        for (int i = 0; i < fade; ++i)
            kick[end - start - fade + i] *= (float) (0.5 * (1.0 + std::cos (juce::MathConstants<double>::pi * (i + 1) / fade)));
    }
    for (int ch = 1; ch < numChannels; ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, total);
    return buffer;
}
} // namespace KickSynth
