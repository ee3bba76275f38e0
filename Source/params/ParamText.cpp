/*
 * Formats parameter values as display text for the host and editor: each function rounds or
 * formats the value and appends its unit, and the signed forms put an explicit plus in front of
 * positive results.
 */
#include "ParamText.h"

#include <cmath>

namespace ParamText
{
namespace
{
// Round to nearest, halves to even (the default floating-point rounding mode).
int roundEven (double value)
{
    // With the default mode, 2.5 gives 2 and 3.5 gives 4.
    return (int) std::nearbyint (value);
}

juce::String withPlus (int n)
{
    // Only results of 1 or more get a plus, so 0 shows as "0" and -5 keeps just its minus.
    return (n >= 1 ? "+" : "") + juce::String (n);
}
} // namespace

juce::String wholeDb (float value, int) { return juce::String (roundEven (value)) + " dB"; }

juce::String signedWholeDb (float value, int) { return withPlus (roundEven (value)) + " dB"; }

juce::String oneDecimalDb (float value, int) { return juce::String (value, 1) + " dB"; }

juce::String percent (float value, int) { return juce::String (roundEven ((double) value * 100.0)) + " %"; }

juce::String signedPercent (float value, int) { return withPlus (roundEven ((double) value * 100.0)) + " %"; }

juce::String wholeHz (float value, int) { return juce::String (roundEven (value)) + " Hz"; }

juce::String levelDb (float value, int)
{
    // Gains under 0.001, about -60 dB, read as silence.
    if (value < 0.001f)
        return "-inf";

    const auto db = juce::jmax (-100.0, 20.0 * std::log10 ((double) value));
    // The plus needs more than 0.05 dB, so 1.005 (about 0.04 dB) shows "0.0 dB", while 1.99526
    // shows "+6.0 dB".
    return (db > 0.05 ? "+" : "") + juce::String (db, 1) + " dB";
}

juce::String densityHz (float value, int)
{
    if (value < 10.0f)
        return juce::String (value, 1) + " Hz";

    return juce::String (roundEven (value)) + " Hz";
}

juce::String wholeMs (float value, int) { return juce::String (roundEven (value)) + " ms"; }
} // namespace ParamText
