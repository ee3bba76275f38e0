#pragma once

// Checks more than one fuzz target makes; a failed one stops the target where it failed.

#include "PluginProcessor.h"

#include <cmath>

namespace FuzzChecks
{
// Every parameter finite and within its range, whatever the input did.
inline void parametersInRange (GrumboltLiteAudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto value = processor.getState().getRawParameterValue (param->getParameterID())->load();
        const auto& range = param->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            __builtin_trap();
    }
}
} // namespace FuzzChecks
