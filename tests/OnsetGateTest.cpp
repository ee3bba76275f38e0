/*
 * Drives an OnsetGate one sample at a time through step and checks its timing at 48 kHz. onset
 * opens the gate through the attack state to a level of 1. envelopeEnded releases it back to idle.
 * A second onset while the gate is open fades it down to 0, reports a clear on that sample, and
 * then attacks again.
 */
#include "modules/rumble/OnsetGate.h"

#include <gtest/gtest.h>

namespace
{
struct Step
{
    float level;
    bool cleared;
};

// Wraps step, which reports a clear through its bool out-parameter, so each call gives both the
// level and the clear flag for that sample. cleared starts false so that a sample reporting
// nothing reads as not cleared.
Step step (OnsetGate& gate)
{
    bool cleared = false;
    const float level = gate.step (cleared);
    return { level, cleared };
}
} // namespace

// At 48 kHz: 144 samples to open (3 ms), 960 to close (20 ms); every opening starts from a
// cleared reverb.
TEST (OnsetGate, OpensHoldsReleasesAndClears)
{
    OnsetGate gate;
    gate.prepare (48000.0);
    EXPECT_TRUE (gate.isIdle());

    gate.onset();
    const auto first = step (gate);
    EXPECT_TRUE (first.cleared);
    // The first step is counted, so toOpen is the number of samples from onset until the state
    // leaves attack. Only that first step may report the clear.
    int toOpen = 1;
    while (gate.getState() == OnsetGate::State::attack)
    {
        EXPECT_FALSE (step (gate).cleared);
        ++toOpen;
    }
    EXPECT_NEAR (toOpen, 144, 1);
    EXPECT_EQ (step (gate).level, 1.0f);

    gate.envelopeEnded();
    int toClose = 0, clears = 0;
    while (! gate.isIdle())
    {
        clears += step (gate).cleared ? 1 : 0;
        ++toClose;
    }
    EXPECT_NEAR (toClose, 960, 1);
    // Exactly one clear is reported over the whole release, and the gate stays at 0 once idle.
    EXPECT_EQ (clears, 1);
    EXPECT_EQ (step (gate).level, 0.0f);
}

TEST (OnsetGate, RetriggerFadesOutClearsAndFadesIn)
{
    OnsetGate gate;
    gate.prepare (48000.0);
    gate.onset();
    // 500 steps outlast the roughly 144-sample attack, so the gate is holding when the retrigger
    // arrives.
    for (int i = 0; i < 500; ++i)
        step (gate);
    ASSERT_EQ (gate.getState(), OnsetGate::State::hold);

    gate.onset();
    int down = 0;
    Step s {};
    do
    {
        s = step (gate);
        ++down;
    } while (! s.cleared);
    // Fading out from hold takes about as long as opening. The clear comes on the sample where the
    // level reaches 0, and the gate is then already in attack.
    EXPECT_NEAR (down, 144, 1);
    EXPECT_EQ (s.level, 0.0f);
    EXPECT_EQ (gate.getState(), OnsetGate::State::attack);

    int up = 0;
    while (step (gate).level < 1.0f)
        ++up;
    EXPECT_NEAR (up, 144, 2);

    // The envelope's end during a retrigger does not cut it short.
    gate.onset();
    // One step moves the gate into its retrigger fade before the envelope's end arrives.
    step (gate);
    gate.envelopeEnded();
    EXPECT_EQ (gate.getState(), OnsetGate::State::retrigger);
}
