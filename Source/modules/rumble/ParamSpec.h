#pragma once

// The engine values a rumble source (reverb or noise model) can bind to one of its slots.
enum class SourceParam : int
{
    none,
    size,
    motion,
    focus,
    noiseGrain,
    noiseColour,
    noiseMove,
    gritCrunch,
    gritCenter,
    gritBed,
    rubbleDensity,
    rubbleSize,
    rubbleClick,
    count
};

inline constexpr int numSourceParams = (int) SourceParam::count;

// What a source binds to one of its slots: the value, a display name and a unit. The engine
// hands the bound value to the slot every chunk; `SourceParam::none` marks an unused slot.
struct ParamSpec
{
    SourceParam param;
    const char* name;
    const char* unit;
};

// The record of a slot with nothing bound to it.
inline constexpr ParamSpec kEmptyParamSpec { SourceParam::none, "", "" };
