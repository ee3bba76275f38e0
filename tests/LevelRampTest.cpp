// The level ramp and the numeric helpers beside it: decibels, approximate equality, pi.
#include "modules/DspMath.h"
#include "modules/LevelRamp.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cfloat>
#include <cmath>
#include <limits>

TEST (LevelRamp, ReachesTargetExactlyAfterItsLength)
{
    LevelRamp ramp;
    ramp.setLength (LevelRamp::lengthFor (48000.0, LevelRamp::kGainSeconds));
    EXPECT_EQ (ramp.getLength(), 960);
    EXPECT_EQ (LevelRamp::lengthFor (48000.0, LevelRamp::kDelaySeconds), 2400);
    EXPECT_EQ (LevelRamp::lengthFor (44100.0, LevelRamp::kGainSeconds), 882);

    ramp.setCurrentAndTarget (0.0f);
    ramp.retarget (0.3f);
    float previous = ramp.getCurrent();
    for (int i = 0; i < 959; ++i)
    {
        const float v = ramp.advance();
        EXPECT_GT (v, previous);
        EXPECT_LT (v, 0.3f);
        previous = v;
    }
    EXPECT_EQ (ramp.advance(), 0.3f);
    EXPECT_FALSE (ramp.isRamping());
    EXPECT_EQ (ramp.advance(), 0.3f);
}

// Advancing k steps at once follows k single steps to within rounding and lands exactly on the
// target: the modules advance by a chunk, the reverbs by one sample.
TEST (LevelRamp, ChunkedAdvanceFollowsSingleSteps)
{
    for (int chunk : { 1, 7, 32, 1000 })
    {
        LevelRamp whole, single;
        for (LevelRamp* r : { &whole, &single })
        {
            r->setLength (960);
            r->setCurrentAndTarget (0.1f);
            r->retarget (0.73f);
        }
        for (int done = 0; done < 1200; done += chunk)
        {
            for (int i = 0; i < chunk; ++i)
                single.advance();
            ASSERT_NEAR (whole.advance (chunk), single.getCurrent(), 1.0e-5f) << "chunk " << chunk << " at " << done;
        }
        EXPECT_EQ (whole.getCurrent(), 0.73f);
        EXPECT_EQ (single.getCurrent(), 0.73f);
    }
}

TEST (LevelRamp, ApproximatelyEqualTargetDoesNotRestart)
{
    LevelRamp ramp;
    ramp.setLength (100);
    ramp.setCurrentAndTarget (0.0f);
    ramp.retarget (1.0f);
    for (int i = 0; i < 50; ++i)
        ramp.advance();
    const float halfway = ramp.getCurrent();

    // Within a relative 2^-23 of the target: ignored, the ramp keeps its course.
    ramp.retarget (std::nextafter (1.0f, 2.0f));
    EXPECT_EQ (ramp.getTarget(), 1.0f);
    for (int i = 0; i < 50; ++i)
        ramp.advance();
    EXPECT_EQ (ramp.getCurrent(), 1.0f);
    EXPECT_GT (ramp.getCurrent(), halfway);

    // Tiny targets: absolute tolerance of the smallest normal float.
    ramp.setCurrentAndTarget (0.0f);
    ramp.retarget (FLT_MIN * 0.5f);
    EXPECT_EQ (ramp.getTarget(), 0.0f);
    ramp.retarget (1.0e-30f);
    EXPECT_EQ (ramp.getTarget(), 1.0e-30f);
    EXPECT_TRUE (ramp.isRamping());
}

// restartTowards runs a full ramp again even towards the target already set; retarget would
// leave the running ramp alone.
TEST (LevelRamp, RestartTowardsTheSameTargetStartsAFullRamp)
{
    LevelRamp ramp;
    ramp.setLength (100);
    ramp.setCurrentAndTarget (0.0f);
    ramp.restartTowards (1.0f);
    for (int i = 0; i < 50; ++i)
        ramp.advance();
    const float halfway = ramp.getCurrent();

    ramp.restartTowards (1.0f);
    ramp.advance (99);
    EXPECT_LT (ramp.getCurrent(), 1.0f);
    EXPECT_GT (ramp.getCurrent(), halfway);
    EXPECT_EQ (ramp.advance(), 1.0f);
}

TEST (LevelRamp, LengthBelowOneJumps)
{
    for (int length : { 0, -5 })
    {
        LevelRamp ramp;
        ramp.setLength (length);
        ramp.setCurrentAndTarget (0.0f);
        ramp.retarget (0.7f);
        EXPECT_EQ (ramp.getCurrent(), 0.7f);
        EXPECT_FALSE (ramp.isRamping());
        ramp.restartTowards (0.2f);
        EXPECT_EQ (ramp.getCurrent(), 0.2f);
        EXPECT_FALSE (ramp.isRamping());
    }
}

TEST (DspMath, ApproximatelyEqual)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float a, b;
        bool equal;
    };
    const Case cases[] {
        { 1.0f, std::nextafter (1.0f, 2.0f), true },
        { 1.0f, 1.0f + 4.0f * FLT_EPSILON, false },
        { -6.0f, std::nextafter (-6.0f, 0.0f), true }, // negative values use their magnitude
        { 0.0f, FLT_MIN * 0.5f, true },
        { 0.0f, 1.0e-30f, false },
        { inf, inf, true },
        { inf, 1.0e30f, false },
        { -inf, inf, false },
        { nan, nan, false },
        { nan, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (dspmath::approximatelyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ (dspmath::approximatelyEqual (c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
    EXPECT_TRUE (dspmath::approximatelyEqual (48000.0, 48000.0 * (1.0 + DBL_EPSILON)));
    EXPECT_FALSE (dspmath::approximatelyEqual (44100.0, 48000.0));
}

TEST (DspMath, GainFromDb)
{
    EXPECT_EQ (dspmath::gainFromDb (0.0f), 1.0f);
    EXPECT_EQ (dspmath::gainFromDb (0.0), 1.0);
    EXPECT_NEAR (dspmath::gainFromDb (-6.0206f), 0.5f, 1.0e-6f);
    EXPECT_NEAR (dspmath::gainFromDb (20.0), 10.0, 1.0e-12);
    EXPECT_NEAR (dspmath::gainFromDb (-120.0), 1.0e-6, 1.0e-18);

    // The floored form agrees above the floor and is exactly silent at and below it.
    for (float db : { -99.9f, -30.0f, 0.0f, 6.0f })
        EXPECT_EQ (dspmath::gainFromDbFloored (db), dspmath::gainFromDb (db)) << db;
    for (float silent : { -100.0f, -120.0f, -std::numeric_limits<float>::infinity() })
        EXPECT_EQ (dspmath::gainFromDbFloored (silent), 0.0f) << silent;
    EXPECT_EQ (dspmath::gainFromDbFloored (-100.0), 0.0);
    EXPECT_GT (dspmath::gainFromDb (-100.0f), 0.0f);
}

// The DSP's pi is the framework's to the last bit, in both float and double.
TEST (DspMath, PiMatchesTheFramework)
{
    EXPECT_EQ (dspmath::pi<double>, juce::MathConstants<double>::pi);
    EXPECT_EQ (dspmath::pi<float>, juce::MathConstants<float>::pi);
    EXPECT_EQ (dspmath::twoPi<double>, juce::MathConstants<double>::twoPi);
    EXPECT_EQ (dspmath::twoPi<float>, juce::MathConstants<float>::twoPi);
    EXPECT_EQ (dspmath::pi<double>, 3.141592653589793);
    EXPECT_EQ (dspmath::twoPi<double>, 2.0 * dspmath::pi<double>);
}
