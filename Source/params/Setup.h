#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A parameter that belongs to the set-up rather than the performance: stored, shown and
// preset-recalled like any other, but never offered to the host for automation.
template <typename ParameterClass>
class Setup : public ParameterClass
{
public:
    using ParameterClass::ParameterClass;

    bool isAutomatable() const override { return false; }
};
