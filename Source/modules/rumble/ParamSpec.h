#pragma once

// The parameter record a rumble source (reverb or noise model) binds to one of its slots: the
// parameter identifier, a display name and a unit. The engine reads `id` to decide which of its
// parameters it passes to that slot; an empty `id` marks an unused slot.
struct ParamSpec
{
    const char* id;
    const char* name;
    const char* unit;
};

// The record of a slot with nothing bound to it.
inline constexpr ParamSpec kEmptyParamSpec { "", "", "" };
