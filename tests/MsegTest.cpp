/*
 * Checks the rumble envelope shape end to end: Shape::build turns start, attack, hold, release and
 * curve into knots with x, y and bias plus a count, evaluate turns a playhead into a level either
 * one at a time or over an array, and publish copies the knots into the atomic fields of a Data.
 * The batch form of evaluate is held to the single form bit for bit, and publish is checked for
 * the knot count, each knot's active flag and knotsChanged.
 */
#include "modules/rumble/MsegData.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

TEST (Mseg, ShapesFromTheEnvelopeParameters)
{
    struct Case
    {
        float start, attack, hold, release, curve;
        std::vector<float> xs, ys, biases;
    };
    // Times add up along x: attack 0.05, hold 0.2 and release 0.5 put knots at 0, 0.05, 0.25 and
    // 0.75. When they run past 1 (second case) or are zero (third case), the later knots sit 1/128
    // apart, in the second case just below 1. Curve 1 gives bias 0.95 on the rise and 0.05 on the
    // fall, curve -1 the mirror, and hold and release knots keep 0.5.
    const Case cases[] {
        { 0.0f, 0.05f, 0.2f, 0.5f, 0.0f, { 0.0f, 0.05f, 0.25f, 0.75f }, { 0, 1, 1, 0 }, { 0.5f, 0.5f, 0.5f, 0.5f } },
        { 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, { 0.0f, 0.5f, 0.9765625f, 0.984375f, 0.9921875f }, { 0, 0, 1, 1, 0 }, { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f } },
        { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, { 0.0f, 0.0078125f, 0.015625f, 0.0234375f }, { 0, 1, 1, 0 }, { 0.95f, 0.5f, 0.05f, 0.5f } },
        { 0.0f, 0.1f, 0.1f, 0.1f, -1.0f, { 0.0f, 0.1f, 0.2f, 0.3f }, { 0, 1, 1, 0 }, { 0.05f, 0.5f, 0.95f, 0.5f } },
    };
    for (const auto& c : cases)
    {
        const auto shape = mseg::Shape::build (c.start, c.attack, c.hold, c.release, c.curve);
        ASSERT_EQ (shape.count, (int) c.xs.size());
        for (int k = 0; k < shape.count; ++k)
        {
            EXPECT_FLOAT_EQ (shape.points[(size_t) k].x, c.xs[(size_t) k]) << "knot " << k;
            EXPECT_FLOAT_EQ (shape.points[(size_t) k].y, c.ys[(size_t) k]) << "knot " << k;
            EXPECT_NEAR (shape.points[(size_t) k].bias, c.biases[(size_t) k], 1e-6) << "knot " << k;
        }
    }
}

TEST (Mseg, EvaluationFollowsSegmentsAndBias)
{
    const auto straight = mseg::Shape::build (0.0f, 0.25f, 0.25f, 0.25f, 0.0f);
    struct Case
    {
        float p, value;
    };
    // The straight shape rises linearly to 1 at 0.25, holds until 0.5, falls to 0 at 0.75 and
    // stays there: 0.125 is halfway up the attack, so 0.5.
    const Case cases[] { { 0.0f, 0.0f }, { 0.125f, 0.5f }, { 0.25f, 1.0f }, { 0.4f, 1.0f }, { 0.625f, 0.5f }, { 0.75f, 0.0f }, { 0.9f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR (straight.evaluate (c.p), c.value, 1e-6) << c.p;

    // Positive curve: the attack rises early, the release falls late.
    const auto bent = mseg::Shape::build (0.0f, 0.25f, 0.25f, 0.25f, 1.0f);
    EXPECT_GT (bent.evaluate (0.125f), 0.8f);
    EXPECT_GT (bent.evaluate (0.625f), 0.8f);
    // Even with the bend, every level stays within 0 to 1 apart from a small rounding margin.
    for (float p = 0.0f; p <= 1.0f; p += 0.01f)
    {
        EXPECT_GE (bent.evaluate (p), 0.0f);
        EXPECT_LE (bent.evaluate (p), 1.0f + 1e-6f);
    }
}

// The engine evaluates many playheads in one call (both envelopes over a run of samples); each
// level must be the single evaluation's, to the bit, on knots, between them, past the end and
// for a shape with a zero-width segment, whatever the count.
TEST (Mseg, ManyAtOnceMatchSingleEvaluation)
{
    auto flat = mseg::Shape::build (0.0f, 0.25f, 0.25f, 0.25f, 0.0f);
    // Knot 2 is moved onto knot 1, so the hold segment has zero width, a case both evaluation
    // forms must treat the same.
    flat.points[2].x = flat.points[1].x; // a segment without width
    const mseg::Shape shapes[] { mseg::Shape::build (0.0f, 0.25f, 0.25f, 0.25f, 0.0f),
                                 mseg::Shape::build (0.3f, 0.1f, 0.2f, 0.3f, 0.7f),
                                 mseg::Shape::build (0.0f, 0.0f, 0.0f, 0.0f, -1.0f), flat };
    // Compares the bit patterns via memcpy, which is stricter than ==: signed zeros must match and
    // equal NaNs count as equal.
    const auto bits = [] (float x) {
        std::uint32_t b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };
    juce::Random random (3);
    for (const auto& shape : shapes)
    {
        // Playheads include the range ends, values outside 0 to 1, every knot exactly, and 400
        // seeded random points.
        std::vector<float> heads { 0.0f, 1.0f, 1.5f, -0.25f, -1.0f };
        for (int k = 0; k < shape.count; ++k)
            heads.push_back (shape.points[(size_t) k].x);
        for (int i = 0; i < 400; ++i)
            heads.push_back (random.nextFloat());

        // Each count uses the first count playheads, from a single one up to the whole list.
        for (const int count : { 1, 3, 4, 7, 32, (int) heads.size() })
        {
            std::vector<float> levels ((size_t) count);
            shape.evaluate (heads.data(), levels.data(), count);
            for (int i = 0; i < count; ++i)
                ASSERT_EQ (bits (levels[(size_t) i]), bits (shape.evaluate (heads[(size_t) i])))
                    << "count " << count << " playhead " << heads[(size_t) i];
        }
    }
}

TEST (Mseg, PublishWritesKnotsAndFlag)
{
    mseg::Data data;
    // A default Data already holds four knots, knot 1 at x 0.125, before anything is published.
    EXPECT_EQ (data.knotCount.load(), 4);
    EXPECT_FLOAT_EQ (data.knots[1].x.load(), 0.125f);
    // Set to 2 beforehand, so reading 1 afterwards shows that publish stores 1 rather than adding
    // to what was there.
    data.knotsChanged = 2;

    mseg::Shape::build (0.5f, 0.1f, 0.1f, 0.1f, 0.0f).publish (data);
    EXPECT_EQ (data.knotCount.load(), 5);
    EXPECT_EQ (data.knotsChanged.load(), 1);
    EXPECT_TRUE (data.knots[4].active.load());
    // Knots past the published count are inactive, and publishing four knots again clears knot 4's
    // flag.
    EXPECT_FALSE (data.knots[5].active.load());
    EXPECT_FLOAT_EQ (data.knots[1].x.load(), 0.5f);

    mseg::Shape::build (0.0f, 0.1f, 0.1f, 0.1f, 0.0f).publish (data);
    EXPECT_EQ (data.knotCount.load(), 4);
    EXPECT_FALSE (data.knots[4].active.load());
}
