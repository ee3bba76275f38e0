#include "processor/BypassCrossfade.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Runs the fade over numSamples samples of a processed signal of 0 and a dry signal of 1, so
// each output sample is the gain the fade had at that sample.
std::vector<float> gains (BypassCrossfade& fade, int numSamples)
{
    std::vector<float> out ((size_t) numSamples, 0.0f);
    const std::vector<float> dry ((size_t) numSamples, 1.0f);
    float* outs[] { out.data() };
    const float* drys[] { dry.data() };
    fade.process (outs, drys, 1, numSamples);
    return out;
}
} // namespace

// The fade is a straight line from the processed to the dry signal over 20 ms, ending exactly on
// dry; the reverse fade mirrors it. A rate too low for one step switches at once.
TEST (BypassCrossfade, FadesLinearlyOverTwentyMillisecondsEachWay)
{
    struct Case
    {
        double rate;
        int length;
    };
    for (const auto c : { Case { 48000.0, 960 }, Case { 44100.0, 882 }, Case { 96000.0, 1920 }, Case { 22050.0, 441 } })
    {
        BypassCrossfade fade;
        fade.prepare (c.rate, false);
        EXPECT_FALSE (fade.isFading());
        fade.setBypass (true);
        EXPECT_FALSE (fade.isDryOnly()) << "dry only before the fade has run";
        ASSERT_TRUE (fade.isFading());

        const auto up = gains (fade, c.length + 10);
        for (int i = 0; i < c.length - 1; ++i)
            ASSERT_NEAR (up[(size_t) i], (float) (i + 1) / (float) c.length, 1.0e-4f) << c.rate << " Hz, sample " << i;
        EXPECT_LT (up[(size_t) c.length - 2], 1.0f);
        for (int i = c.length - 1; i < c.length + 10; ++i)
            ASSERT_EQ (up[(size_t) i], 1.0f) << c.rate << " Hz, sample " << i;
        EXPECT_TRUE (fade.isDryOnly());
        EXPECT_TRUE (fade.isFading()) << "the dry signal is mixed in until the chain is engaged";

        ASSERT_TRUE (fade.engage());
        EXPECT_FALSE (fade.isFading());
        fade.setBypass (false);
        EXPECT_FALSE (fade.isDryOnly());
        fade.disengage();
        const auto down = gains (fade, c.length + 10);
        for (int i = 0; i < c.length - 1; ++i)
            ASSERT_NEAR (down[(size_t) i], 1.0f - (float) (i + 1) / (float) c.length, 1.0e-4f) << c.rate << " Hz, sample " << i;
        for (int i = c.length - 1; i < c.length + 10; ++i)
            ASSERT_EQ (down[(size_t) i], 0.0f) << c.rate << " Hz, sample " << i;
        EXPECT_FALSE (fade.isFading());
    }

    BypassCrossfade instant;
    instant.prepare (40.0, false); // 0.8 samples
    instant.setBypass (true);
    EXPECT_TRUE (instant.isDryOnly());
    EXPECT_EQ (instant.getGain(), 1.0f);
}

// Turning the switch back in the middle of a fade starts a new full-length fade from where the
// gain is; repeating the present position changes nothing.
TEST (BypassCrossfade, SwitchMidFadeTurnsRoundFromThePresentGain)
{
    BypassCrossfade fade;
    fade.prepare (48000.0, false);
    fade.setBypass (true);
    gains (fade, 240);
    fade.setBypass (true);
    EXPECT_NEAR (gains (fade, 720).back(), 1.0f, 1.0e-6f) << "a repeated position restarted the fade";
    EXPECT_TRUE (fade.isDryOnly());

    fade.prepare (48000.0, false);
    fade.setBypass (true);
    const float turn = gains (fade, 480).back();
    ASSERT_NEAR (turn, 0.5f, 1.0e-4f);
    fade.setBypass (false);
    const auto back = gains (fade, 960);
    EXPECT_NEAR (back[0], turn - turn / 960.0f, 1.0e-5f);
    EXPECT_NEAR (back[479], turn / 2.0f, 1.0e-4f);
    EXPECT_GT (back[958], 0.0f);
    EXPECT_EQ (back[959], 0.0f);
}

// The modules are reset once per stay in the dry state: engage reports only the change, and a
// processor prepared with the switch on starts there without another reset.
TEST (BypassCrossfade, EngageReportsOnlyTheChange)
{
    BypassCrossfade fade;
    fade.prepare (48000.0, false);
    EXPECT_TRUE (fade.engage());
    EXPECT_FALSE (fade.engage());
    fade.disengage();
    EXPECT_TRUE (fade.engage());

    BypassCrossfade preparedOn;
    preparedOn.prepare (48000.0, true);
    EXPECT_TRUE (preparedOn.isDryOnly());
    EXPECT_FALSE (preparedOn.isFading());
    EXPECT_FALSE (preparedOn.engage());
}

// The host's own bypass, called while the switch is off, jumps to dry without a fade; a normal
// block with the switch still off then fades back from the dry signal. The fade keeps time also
// over blocks without channels.
TEST (BypassCrossfade, HostBypassJumpsToDryAndFadesBack)
{
    BypassCrossfade fade;
    fade.prepare (48000.0, false);
    fade.jumpToDry();
    EXPECT_EQ (fade.getGain(), 1.0f);
    EXPECT_TRUE (fade.isDryOnly());

    fade.setBypass (false);
    fade.disengage();
    fade.process (nullptr, nullptr, 0, 480);
    const auto rest = gains (fade, 480);
    EXPECT_NEAR (rest[0], 1.0f - 481.0f / 960.0f, 1.0e-4f);
    EXPECT_EQ (rest.back(), 0.0f);
}

// Mixing is per sample out * (1 - gain) + dry * gain on every channel handed in.
TEST (BypassCrossfade, MixesEachChannelWithItsOwnDry)
{
    BypassCrossfade fade;
    fade.prepare (48000.0, false);
    fade.setBypass (true);
    std::vector<float> left (960, 0.5f), right (960, -0.25f);
    const std::vector<float> dryLeft (960, -1.0f), dryRight (960, 2.0f);
    float* outs[] { left.data(), right.data() };
    const float* drys[] { dryLeft.data(), dryRight.data() };
    fade.process (outs, drys, 2, 960);

    const float g = 480.0f / 960.0f;
    EXPECT_NEAR (left[479], 0.5f * (1.0f - g) - 1.0f * g, 1.0e-4f);
    EXPECT_NEAR (right[479], -0.25f * (1.0f - g) + 2.0f * g, 1.0e-4f);
    EXPECT_EQ (left[959], -1.0f);
    EXPECT_EQ (right[959], 2.0f);
}
