/*
 * Seed restart for the xorshift noise models, and lookup of a gain in a dB table.
 */
#include "NoiseModeBase.h"

#include "modules/DspMath.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kZeroSeedStandIn = 2654435769u; // 2^32 / golden ratio
} // namespace

void NoiseModeBase::reseed()
{
    state = seed != 0 ? seed : kZeroSeedStandIn;
}

void NoiseModeBase::hitStart()
{
    reset();
    reseed();
}

float NoiseModeBase::trimGain (const std::array<float, 5>& tableDb, float position)
{
    // Clamping the index to 3 keeps index + 1 inside the table. Position 4 gives fraction 1, which
    // is the last entry, and 2.5 lies midway between entries 2 and 3.
    const int index = std::clamp ((int) position, 0, 3);
    const float fraction = position - (float) index;
    const float db = tableDb[(std::size_t) index] + (tableDb[(std::size_t) index + 1] - tableDb[(std::size_t) index]) * fraction;
    return dspmath::gainFromDb (db);
}
