#include "BrownFilter.h"

#include "INoise.h"

#include <cmath>

namespace noise
{
namespace
{
constexpr double kPoleAtVoicedRate = 0.98039216; // 50/51: a corner near 150 Hz at 48 kHz
constexpr double kOutputScale = 0.019607844;     // 1/51
// (1 - p^2) at the voicing rate: normalising by it keeps the output power of p, n equal to
// the one at 48 kHz whatever the rate
constexpr double kPowerAtVoicedRate = 0.038831234;
} // namespace

void BrownFilter::prepare (double sampleRate)
{
    const double pole = std::pow (kPoleAtVoicedRate, INoise::kVoicedRateHz / sampleRate);
    p = (float) pole;
    n = (float) (std::sqrt ((1.0 - pole * pole) / kPowerAtVoicedRate) * kOutputScale);
}
} // namespace noise
