#pragma once

// Checks more than one fuzz target makes; a failed one stops the target where it failed.

#include "processor/PluginProcessor.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace FuzzChecks
{
// Every parameter's raw value with its range, looked up once per process: a lookup by ID for
// every input would cost more than most inputs do.
class ParameterTable
{
public:
    explicit ParameterTable (GrumboltLiteAudioProcessor& processor)
    {
        for (auto* p : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            parameters.push_back ({ processor.getState().getRawParameterValue (ranged->getParameterID()), ranged->getNormalisableRange() });
        }
    }

    std::vector<float> values() const
    {
        std::vector<float> result;
        result.reserve (parameters.size());
        for (const auto& p : parameters)
            result.push_back (p.value->load());
        return result;
    }

    // Every parameter finite and within its range, whatever the input did.
    void checkInRange() const
    {
        for (const auto& p : parameters)
        {
            const auto value = p.value->load();
            if (! std::isfinite (value) || value < p.range.start || value > p.range.end)
                __builtin_trap();
        }
    }

private:
    struct Parameter
    {
        std::atomic<float>* value;
        juce::NormalisableRange<float> range;
    };
    std::vector<Parameter> parameters;
};
} // namespace FuzzChecks
