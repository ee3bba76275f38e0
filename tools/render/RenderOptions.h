#pragma once

#include "tools/common/KickSynth.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

// Command line of grumbolt-render.
struct RenderOptions
{
    juce::File out;
    juce::File in;
    int kickBars = 0;
    KickSynth::Style kickStyle = KickSynth::Style::tight;
    double rate = 48000.0;
    juce::File sidechain;
    double bpm = 120.0;
    int block = 512;
    std::vector<std::pair<juce::String, juce::String>> sets; // ID, value text, in command-line order
    bool listParams = false;
    bool compensateLatency = false; // drop the first `latency` samples so output lines up with input
    juce::File summaryJson;
    juce::File stateFile;     // host chunk loaded before --preset and --set
    juce::String preset;      // factory or user preset name, or a preset file's path
    juce::File saveStateFile; // host chunk written after rendering
    bool listPresets = false;

    // Fills options from argv; returns the one-line reason when the command line is unusable.
    static std::optional<juce::String> parse (int argc, char** argv, RenderOptions& options);

    static const char* usage();
};

// Strict number parsing: the whole text must be a finite number.
std::optional<double> parseNumber (const juce::String& text);
