#include "modules/rumble/TriggerDetector.h"
#include "tools/common/KickSynth.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
constexpr double rate = 48000.0;

std::vector<int> onsetsOf (TriggerDetector& detector, const std::vector<float>& signal)
{
    std::vector<int> onsets;
    for (size_t i = 0; i < signal.size(); ++i)
        if (detector.process (signal[i]))
            onsets.push_back ((int) i);
    return onsets;
}

std::vector<float> kicks (int count, int spacing, float peak)
{
    std::vector<float> signal ((size_t) (count * spacing), 0.0f);
    for (int k = 0; k < count; ++k)
        KickSynth::renderKick (signal.data() + k * spacing, spacing, rate, peak);
    return signal;
}

TriggerDetector prepared (float thresholdDb)
{
    TriggerDetector detector;
    detector.prepare (rate);
    detector.setThresholdDb (thresholdDb);
    return detector;
}
} // namespace

TEST (TriggerDetector, OneOnsetPerKickAtTheKickStart)
{
    auto detector = prepared (-28.0f);
    const auto onsets = onsetsOf (detector, kicks (8, 24000, 0.9f));
    ASSERT_EQ (onsets.size(), 8u);
    for (size_t k = 0; k < onsets.size(); ++k)
        EXPECT_NEAR (onsets[k], (int) k * 24000, 48) << k; // within the first millisecond
}

TEST (TriggerDetector, SteadyToneFiresOnce)
{
    auto detector = prepared (-28.0f);
    std::vector<float> tone (96000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 80.0 * (double) i / rate);
    EXPECT_EQ (onsetsOf (detector, tone).size(), 1u);
}

TEST (TriggerDetector, ThresholdLimits)
{
    struct Case
    {
        float thresholdDb, kickPeak;
        size_t expected;
    };
    const Case cases[] {
        { -60.0f, 0.01f, 4 }, // a -40 dBFS kick fires with the lowest threshold
        { -28.0f, 0.01f, 0 },
        { 0.0f, 1.0f, 0 }, // the follower must exceed 1.0
        { -100.0f, 1.0e-6f, 4 },
    };
    for (const auto& c : cases)
    {
        auto detector = prepared (c.thresholdDb);
        EXPECT_EQ (onsetsOf (detector, kicks (4, 24000, c.kickPeak)).size(), c.expected) << c.thresholdDb << " dB, peak " << c.kickPeak;
    }
}

// After an onset the detector holds off for 30 ms plus one sample, even when it re-armed in
// between: a louder hit 25 ms later waits, and fires as soon as the hold-off ends.
TEST (TriggerDetector, HoldOffBetweenOnsets)
{
    auto detector = prepared (-40.0f);
    EXPECT_EQ (detector.getHoldOff(), 1440);

    constexpr int hit = 48000;
    std::vector<float> signal (60000, 0.5f); // a steady level first fires once, then settles
    signal[hit] = 1.5f;
    signal[hit + 1200] = 3.0f;
    EXPECT_EQ (onsetsOf (detector, signal), (std::vector<int> { 0, hit, hit + 1441 }));
}

TEST (TriggerDetector, SilenceNeverFires)
{
    auto detector = prepared (-60.0f);
    EXPECT_TRUE (onsetsOf (detector, std::vector<float> (48000, 0.0f)).empty());
}
