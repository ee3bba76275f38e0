#pragma once

#include "BrownFilter.h"
#include "INoise.h"
#include "PinkFilter.h"

#include <cstdint>

// The Classic noise model: white, pink or brown noise, optionally held in grains of random
// length, plus a slow random walk that the engine uses to move its filter cutoff.
class NoiseSource final : public INoise
{
public:
    // The framework's 48-bit linear congruential generator, written out so that it inlines on
    // the per-sample path; it yields the same numbers as juce::Random with the same seed.
    struct Random48
    {
        std::int64_t seed = 0;

        std::uint32_t nextInt() noexcept
        {
            seed = (std::int64_t) (((std::uint64_t) seed * kMultiplier + kIncrement) & kMask);
            return (std::uint32_t) (seed >> 16);
        }

        // 0..kMaxUnit
        float nextUnit() noexcept
        {
            const float u = (float) nextInt() * 0x1p-32f;
            return u < kMaxUnit ? u : kMaxUnit;
        }

        float nextWhite() noexcept { return 2.0f * nextUnit() - 1.0f; }

        static constexpr std::uint64_t kMultiplier = 25214903917u;
        static constexpr std::uint64_t kIncrement = 11u;
        static constexpr std::uint64_t kMask = (std::uint64_t { 1 } << 48) - 1;
        // A 32-bit output near 2^32 rounds to 1 in a float; the unit stays below 1
        static constexpr float kMaxUnit = 0.9999999f;
    };

    enum Colour
    {
        white = 0,
        pink = 1,
        brown = 2
    };

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void reseed() override;
    void hitStart() override;
    void setParam (int slot, float value) override;
    ParamSpec spec (int slot) const override;
    float getMove() const override { return smoothedMove * moveAmount; }
    float nextSample() override;
    void processBlock (float* out, int n) override;

    // On a transport start the sound restarts (held sample, hold counter, colour filters, seed)
    // while the movement keeps wandering from where it is, so the cutoff does not jump.
    void restartSound();

private:
    static constexpr std::int64_t kSeed = 24289;

    // Held sample, hold counter and colour filters
    void clearSound();

    noise::PinkFilter pinkFilter;
    noise::BrownFilter brownFilter;
    Random48 random;

    // Parameters; defaults are those of the host parameters
    float grain = 0.0f;
    int colour = brown;
    float colourGain = noise::BrownFilter::kLevelGain;
    float moveAmount = 0.0f;

    // Rate-dependent values
    float walkStep = 0.0f;
    float moveSmoothing = 0.0f;
    float rateRatio = 1.0f;

    float walk = 0.0f;
    float smoothedMove = 0.0f;
    float heldSample = 0.0f;
    int holdCounter = 0;
};
