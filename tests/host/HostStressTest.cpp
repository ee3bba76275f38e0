// A release must survive this: the built bundle, hosted like a DAW hosts it, at every common
// sample rate and block size, with every parameter moving and hostile input. The short form
// runs in CI; GRUMBOLT_STRESS_SECONDS (seconds of audio per sample rate) makes it long, and
// GRUMBOLT_STRESS_SEED replays a run.

#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>
#include <thread>

using namespace hostsupport;

namespace
{
constexpr int maxBlock = 4096;
const double rates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
const int blockSizes[] { 1, 7, 32, 64, 256, 512, 1024, 4096 };

double stressSeconds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("GRUMBOLT_STRESS_SECONDS", "0.7");
    return juce::jmax (0.05, text.getDoubleValue());
}

enum class Input
{
    silence,
    kicks,
    noise,
    dc,
    square,
    denormalNoise,
    nonFiniteBursts,
    count
};

// Fills channels 0 and 1 (main input) and 2 (side-chain) with the kind of input asked for.
void fill (juce::AudioBuffer<float>& buffer, Input input, juce::int64 position, double rate, std::mt19937& rng)
{
    std::uniform_real_distribution<float> white (-1.0f, 1.0f);
    const double beat = rate * 0.5;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (double) (position + i);
        float x = 0.0f;
        switch (input)
        {
            case Input::silence: break;
            case Input::kicks:
            {
                const double since = std::fmod (t, beat) / rate;
                x = 0.9f * (float) (std::exp (-since / 0.2) * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 100.0 * std::exp (-since / 0.03)) * since));
                break;
            }
            case Input::noise: x = white (rng); break;
            case Input::dc: x = 1.0f; break;
            case Input::square: x = std::fmod (t, rate / 55.0) < rate / 110.0 ? 1.0f : -1.0f; break;
            case Input::denormalNoise: x = white (rng) * 1.0e-39f; break;
            case Input::nonFiniteBursts:
                x = white (rng) * 0.5f;
                if (((position + i) / 97) % 11 == 0)
                    x = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                     : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
                break;
            case Input::count: break;
        }
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, x);
    }
}

int randomBlockSize (std::mt19937& rng)
{
    std::uniform_int_distribution<int> pick (0, (int) std::size (blockSizes)); // the last choice is "any size"
    const int choice = pick (rng);
    return choice < (int) std::size (blockSizes) ? blockSizes[choice] : std::uniform_int_distribution<int> (1, maxBlock) (rng);
}

// Checks every output sample; returns a description of the first bad one.
std::optional<std::string> badSample (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float y = buffer.getSample (ch, i);
            if (! std::isfinite (y) || std::fpclassify (y) == FP_SUBNORMAL)
                return "channel " + std::to_string (ch) + " sample " + std::to_string (i) + " is " + std::to_string (y);
        }
    return std::nullopt;
}
} // namespace

// Every parameter moves at random at least every 32 samples (every block when blocks are
// longer), over every kind of input, at every sample rate; the output stays finite and normal.
TEST (HostStress, RandomParametersHostileInputEveryRate)
{
    const unsigned seed = stressSeed();
    for (const double rate : rates)
    {
        SCOPED_TRACE ("rate " + std::to_string ((int) rate));
        std::mt19937 rng (seed + (unsigned) rate);
        auto plugin = loadPlugin (rate, maxBlock);
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->setBusesLayout (layoutOf (2, 2, 1)));
        prepare (*plugin, rate, maxBlock);

        const auto& params = plugin->getParameters();
        std::uniform_int_distribution<int> pickParam (0, params.size() - 1);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        juce::MidiBuffer midi;
        juce::int64 position = 0, blocks = 0, changes = 0;
        const auto perInput = (juce::int64) (stressSeconds() * rate / (double) Input::count);

        for (int kind = 0; kind < (int) Input::count; ++kind)
        {
            const auto end = position + perInput;
            while (position < end)
            {
                const int n = randomBlockSize (rng);
                for (int c = 0; c < juce::jmax (1, n / 32); ++c)
                    params[pickParam (rng)]->setValue (unit (rng));
                changes += juce::jmax (1, n / 32);
                ++blocks;

                juce::AudioBuffer<float> buffer (3, n);
                fill (buffer, (Input) kind, position, rate, rng);
                plugin->processBlock (buffer, midi);
                const auto bad = badSample (buffer);
                ASSERT_FALSE (bad.has_value()) << "input " << kind << ", block " << n << ": " << *bad;
                position += n;
            }
        }
        plugin->releaseResources();
        std::cout << "rate " << (int) rate << ": " << (double) position / rate << " s of audio in " << blocks << " blocks, "
                  << changes << " parameter changes\n";
    }
}

// With the clipper on, the output never rises past the ceiling by more than the oversampling
// filters' ringing, whatever the gain in front of it.
TEST (HostStress, ClipperBoundsTheOutput)
{
    const unsigned seed = stressSeed();
    const std::pair<float, float> settings[] { { 0.0f, 1.0f }, { -6.0f, 1.0f }, { -12.0f, 0.0f }, { -3.0f, 2.0f / 3.0f } };
    for (const auto& [ceilingDb, osNormalised] : settings)
    {
        std::mt19937 rng (seed);
        auto plugin = loadPlugin (48000.0, 512);
        ASSERT_NE (plugin, nullptr);
        byName (*plugin, "Ceiling")->setValue ((ceilingDb + 24.0f) / 24.0f);
        byName (*plugin, "Clip Oversampling")->setValue (osNormalised);
        byName (*plugin, "Output")->setValue (1.0f); // +12 dB into the clipper
        prepare (*plugin, 48000.0, 512);

        // The oversampling filters ring on the clipped edges: up to about +2 dB on a full-scale square.
        const float limit = std::pow (10.0f, ceilingDb / 20.0f) * (osNormalised == 0.0f ? 1.0001f : 1.34f);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int b = 0; b < 400; ++b)
        {
            juce::AudioBuffer<float> buffer (3, 512);
            fill (buffer, b < 200 ? Input::kicks : Input::square, (juce::int64) b * 512, 48000.0, rng);
            plugin->processBlock (buffer, midi);
            if (b >= 20) // after the ceiling's 20 ms glide from its starting point
                peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 512), buffer.getMagnitude (1, 0, 512));
        }
        EXPECT_LE (peak, limit) << "ceiling " << ceilingDb << " dB, oversampling " << osNormalised;
        EXPECT_GT (peak, 0.5f * limit) << "ceiling " << ceilingDb << " dB: the clipper was reached";
    }
}

// The host saves state on its message thread while audio runs on an audio thread of its own;
// then a set / get / set into a fresh instance / get round trip is byte-identical.
TEST (HostStress, StateWhileProcessingAndByteIdenticalRoundTrip)
{
    std::mt19937 rng (stressSeed());
    auto plugin = loadPlugin (48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (auto* p : plugin->getParameters())
        if (p != plugin->getBypassParameter())
            p->setValue (unit (rng));
    prepare (*plugin, 48000.0, 512);

    std::atomic<bool> audioDone { false };
    std::atomic<bool> audioClean { true };
    std::atomic<bool> firstSaveDone { false };
    std::thread audio ([&] {
        while (! firstSaveDone) // so that saves overlap audio however the threads are scheduled
            std::this_thread::yield();
        std::mt19937 audioRng (1);
        juce::MidiBuffer midi;
        for (int b = 0; b < 400; ++b)
        {
            juce::AudioBuffer<float> buffer (3, 512);
            fill (buffer, Input::kicks, (juce::int64) b * 512, 48000.0, audioRng);
            plugin->processBlock (buffer, midi);
            if (badSample (buffer).has_value())
                audioClean = false;
        }
        audioDone = true;
    });

    int saves = 0;
    do
    {
        juce::MemoryBlock chunk;
        plugin->getStateInformation (chunk);
        saves += chunk.getSize() > 0 ? 1 : 0;
        firstSaveDone = true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    } while (! audioDone);
    audio.join();
    EXPECT_TRUE (audioClean.load());
    EXPECT_GT (saves, 0);
    plugin->releaseResources();

    // The preset session is restored on the message thread: let it run between the steps.
    auto settle = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (200); };
    juce::MemoryBlock first, second, third;
    settle();
    plugin->getStateInformation (first);
    plugin->setStateInformation (first.getData(), (int) first.getSize());
    settle();
    plugin->getStateInformation (second);
    auto fresh = loadPlugin();
    ASSERT_NE (fresh, nullptr);
    fresh->setStateInformation (second.getData(), (int) second.getSize());
    settle();
    fresh->getStateInformation (third);
    EXPECT_EQ (second, third);
}

// Prepare / release cycles at changing rates, and at each the bypassed path is delayed by
// exactly the latency the plug-in reports.
TEST (HostStress, PrepareCyclesAndBypassDelayMatchesReportedLatency)
{
    auto plugin = loadPlugin (44100.0, 1024);
    ASSERT_NE (plugin, nullptr);
    auto* oversampling = byName (*plugin, "Clip Oversampling");
    auto* bypass = plugin->getBypassParameter();
    juce::MidiBuffer midi;

    int cycle = 0;
    for (const double rate : rates)
    {
        for (const float os : { 0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f })
        {
            SCOPED_TRACE ("rate " + std::to_string ((int) rate) + ", oversampling " + std::to_string (os));
            oversampling->setValue (os);
            bypass->setValue (1.0f);
            prepare (*plugin, rate, 1024);
            const int latency = plugin->getLatencySamples();

            // Settle, then send one impulse and find it in the output.
            int found = -1;
            for (int b = 0; b < 8 && found < 0; ++b)
            {
                juce::AudioBuffer<float> buffer (3, 1024);
                buffer.clear();
                if (b == 4)
                {
                    buffer.setSample (0, 100, 0.5f);
                    buffer.setSample (1, 100, 0.5f);
                }
                plugin->processBlock (buffer, midi);
                for (int i = 0; i < 1024 && b >= 4; ++i)
                    if (buffer.getSample (0, i) != 0.0f)
                    {
                        found = (b - 4) * 1024 + i - 100;
                        EXPECT_EQ (buffer.getSample (0, i), 0.5f);
                        break;
                    }
            }
            EXPECT_EQ (found, latency);
            EXPECT_EQ (latency, os == 0.0f ? 0 : os < 0.5f ? 55
                                             : os < 0.9f   ? 60
                                                           : 62);
            plugin->releaseResources();
            ++cycle;
        }
    }
    EXPECT_EQ (cycle, 24);
}
