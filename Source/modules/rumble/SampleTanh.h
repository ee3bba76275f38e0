#pragma once

#include <cmath>

// tanh of a float sample, evaluated in double from one exponential. The result is the correctly
// rounded float in nearly every case (the float library routine is allowed two ulps), and it
// costs about half as much, which matters where it runs per sample and channel.
inline float sampleTanh (float x) noexcept
{
    constexpr float kLinearBelow = 1.0e-4f;  // x^3 / 3 is under half an ulp of x here
    constexpr float kSaturatedAbove = 20.0f; // tanh rounds to 1 well before this
    const float magnitude = std::fabs (x);
    if (magnitude < kLinearBelow)
        return x;
    if (magnitude > kSaturatedAbove)
        return std::copysign (1.0f, x);
    const double e = std::exp (2.0 * (double) magnitude);
    return std::copysign ((float) ((e - 1.0) / (e + 1.0)), x);
}
