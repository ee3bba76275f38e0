#include "processor/SilenceStandby.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float quiet = 9.9e-8f; // just below the silence threshold
constexpr float loud = 1.0e-7f;  // the threshold itself counts as signal

// Counts silent blocks until standby begins; returns the number of blocks it took, or -1.
int blocksUntilStandby (SilenceStandby& standby, int blockSize, int limit)
{
    for (int b = 1; b <= limit; ++b)
        if (standby.countBlock (quiet, quiet, blockSize))
            return b;
    return -1;
}
} // namespace

// Standby begins with the block that brings the silence to five seconds of samples, not one
// block earlier or later, at any rate and block size.
TEST (SilenceStandby, BeginsWithTheBlockThatCompletesFiveSeconds)
{
    struct Case
    {
        double rate;
        int blockSize, blocks;
    };
    const Case cases[] {
        { 48000.0, 480, 500 },  // exactly 240000 samples
        { 48000.0, 512, 469 },  // 240128
        { 44100.0, 64, 3446 },  // 220544 of 220500
        { 96000.0, 1000, 480 }, // exactly 480000
        { 22050.0, 1, 110250 }, // one sample at a time
    };
    for (const auto& c : cases)
    {
        SilenceStandby standby;
        standby.prepare (c.rate);
        EXPECT_EQ (blocksUntilStandby (standby, c.blockSize, c.blocks + 10), c.blocks) << c.rate << " Hz, " << c.blockSize;
        EXPECT_TRUE (standby.isActive());
        EXPECT_FALSE (standby.isCounting (c.blockSize));
    }
}

// Any block at or above the threshold, at the input or at the output, starts the count again:
// also a block whose loud input left a silent output (the output guard's silenced block).
TEST (SilenceStandby, LouderBlockRestartsTheCount)
{
    struct Case
    {
        const char* name;
        float input, output;
    };
    const Case cases[] {
        { "loud input", loud, 0.0f },
        { "loud output", 0.0f, loud },
        { "silenced overflow", std::numeric_limits<float>::max(), 0.0f },
        { "non-finite output", 0.0f, std::numeric_limits<float>::quiet_NaN() },
    };
    for (const auto& c : cases)
    {
        SilenceStandby standby;
        standby.prepare (48000.0);
        ASSERT_EQ (blocksUntilStandby (standby, 480, 499), -1);
        EXPECT_FALSE (standby.countBlock (c.input, c.output, 480)) << c.name;
        EXPECT_EQ (blocksUntilStandby (standby, 480, 1000), 500) << c.name << " did not restart the count";
    }

    // Quiet blocks below the threshold keep counting.
    SilenceStandby standby;
    standby.prepare (48000.0);
    ASSERT_EQ (blocksUntilStandby (standby, 480, 250), -1);
    EXPECT_FALSE (standby.countBlock (quiet, quiet, 480));
    EXPECT_EQ (blocksUntilStandby (standby, 480, 1000), 249);
}

// Only an input at the threshold wakes the chain, and the next standby needs five full seconds
// again. A standby chain does not count, and an empty block never counts.
TEST (SilenceStandby, WakesOnInputAndCountsAfresh)
{
    SilenceStandby standby;
    standby.prepare (48000.0);
    EXPECT_FALSE (standby.isCounting (0));
    EXPECT_FALSE (standby.countBlock (0.0f, 0.0f, 0));
    ASSERT_EQ (blocksUntilStandby (standby, 480, 500), 500);

    standby.wake (quiet);
    EXPECT_TRUE (standby.isActive());
    EXPECT_FALSE (standby.countBlock (quiet, quiet, 480));
    standby.wake (loud);
    EXPECT_FALSE (standby.isActive());
    EXPECT_EQ (blocksUntilStandby (standby, 480, 1000), 500);
}

// prepare leaves standby and forgets the silence counted so far, at the new rate.
TEST (SilenceStandby, PrepareStartsOver)
{
    SilenceStandby standby;
    standby.prepare (48000.0);
    ASSERT_EQ (blocksUntilStandby (standby, 480, 500), 500);
    standby.prepare (48000.0);
    EXPECT_FALSE (standby.isActive());

    ASSERT_EQ (blocksUntilStandby (standby, 480, 400), -1);
    standby.prepare (96000.0);
    EXPECT_EQ (blocksUntilStandby (standby, 480, 2000), 1000);
}
