#include "CombFilter.h"

#include "SampleTanh.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kLowestTuningHz = 20.0;
// Room for the interpolator's four taps around the longest delay.
constexpr int kGuardSamples = 4;
constexpr float kOutputLimit = 10000.0f;
} // namespace

void CombFilter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const int period = (int) (sampleRate / kLowestTuningHz);
    buffer.assign ((std::size_t) (period < 1 ? kGuardSamples : period + kGuardSamples), 0.0f);
    writeIndex = 0;
    setFrequency (frequency);
}

void CombFilter::clear()
{
    std::fill (buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
}

void CombFilter::setFrequency (float hz)
{
    frequency = hz;
    const float longest = (float) (getLength() - 2);
    delay = std::clamp ((float) (sampleRate / std::max (hz, 1.0f)), 1.0f, std::max (longest, 1.0f));
}

float CombFilter::process (float x) noexcept
{
    const int length = (int) buffer.size();
    const float* b = buffer.data();

    // The position is formed in double: at high rates the write index has too many digits for
    // a float to keep the fraction of the delay.
    double p = (double) writeIndex - (double) delay;
    if (p < 0.0)
        p += length;
    int i = (int) p;
    if (i >= length)
        i -= length;
    const float f = (float) (p - (double) i);

    const int im1 = i == 0 ? length - 1 : i - 1;
    int ip1 = i + 1;
    if (ip1 >= length)
        ip1 -= length;
    int ip2 = ip1 + 1;
    if (ip2 >= length)
        ip2 -= length;

    // Four-point Lagrange weights for taps at offsets -1, 0, 1, 2
    const float fm1 = f - 1.0f, fm2 = f - 2.0f, fp1 = f + 1.0f;
    const float value = -f * fm1 * fm2 * (1.0f / 6.0f) * b[im1]
                        + fp1 * fm1 * fm2 * 0.5f * b[i]
                        - fp1 * f * fm2 * 0.5f * b[ip1]
                        + fp1 * f * fm1 * (1.0f / 6.0f) * b[ip2];

    const float out = std::clamp (x + sampleTanh (value) * feedback, -kOutputLimit, kOutputLimit);
    buffer[(std::size_t) writeIndex] = out;
    if (++writeIndex == length)
        writeIndex = 0;
    return out;
}
