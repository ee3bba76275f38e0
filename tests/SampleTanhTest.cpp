/*
 * Checks sampleTanh against std::tanh computed in double and rounded to float. Random magnitudes
 * of both signs must land within one float step of that value and be odd-symmetric, and more than
 * 99.9 percent of them must match it exactly. The infinities, both zeros and NaN are checked
 * separately.
 */
#include "modules/rumble/SampleTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
TEST (SampleTanh, IsTheRoundedDoubleTanhAcrossMagnitudes)
{
    // Magnitudes from 1e-7 to 30, both signs: the linear piece, the exponential piece and
    // the saturated piece.
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> exponent (-7.0f, 1.5f);
    int exact = 0;
    constexpr int count = 200000;
    for (int i = 0; i < count; ++i)
    {
        const float x = (i % 2 == 0 ? 1.0f : -1.0f) * std::pow (10.0f, exponent (rng));
        const float expected = (float) std::tanh ((double) x);
        const float y = sampleTanh (x);
        // The allowed error is the gap from expected up to the next float toward 2, one unit in
        // the last place.
        ASSERT_LE (std::fabs (y - expected), std::fabs (std::nextafter (expected, 2.0f) - expected)) << x;
        ASSERT_EQ (sampleTanh (-x), -y) << x;
        exact += y == expected;
    }
    // With count 200000 this needs more than 199800 exact matches, so at most 199 results may sit
    // one step off.
    EXPECT_GT (exact, count * 999 / 1000);
}

TEST (SampleTanh, LimitsAndNonFiniteInput)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (sampleTanh (inf), 1.0f);
    EXPECT_EQ (sampleTanh (-inf), -1.0f);
    EXPECT_EQ (sampleTanh (0.0f), 0.0f);
    EXPECT_TRUE (std::signbit (sampleTanh (-0.0f)));
    EXPECT_TRUE (std::isnan (sampleTanh (std::numeric_limits<float>::quiet_NaN())));
}
} // namespace
