#pragma once

#include <juce_core/juce_core.h>

// Value-to-text functions of the parameters. Every "rounded" form rounds to the nearest integer
// with halves going to the even neighbour. The maximum-length argument the framework passes is
// ignored throughout.
namespace ParamText
{
juce::String wholeDb (float value, int maxLength = 0);       // "-3 dB"
juce::String signedWholeDb (float value, int maxLength = 0); // "+3 dB", "0 dB", "-5 dB"
juce::String oneDecimalDb (float value, int maxLength = 0);  // "-0.5 dB"
juce::String percent (float value, int maxLength = 0);       // "20 %"
juce::String signedPercent (float value, int maxLength = 0); // "+33 %", "0 %"
juce::String wholeHz (float value, int maxLength = 0);       // "400 Hz"
juce::String levelDb (float value, int maxLength = 0);       // linear gain as "+6.0 dB", "-inf"
juce::String densityHz (float value, int maxLength = 0);     // "8.5 Hz", "12 Hz"
juce::String wholeMs (float value, int maxLength = 0);       // "40 ms"
} // namespace ParamText
