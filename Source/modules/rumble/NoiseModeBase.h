#pragma once

#include "INoise.h"

#include <array>
#include <cstdint>

// Shared ground of the Grit and Rubble models: the sample rate, the fixed seed and a 32-bit
// xorshift generator restarted from that seed on every onset.
class NoiseModeBase : public INoise
{
public:
    // The random state becomes the seed (or a non-zero stand-in: zero is xorshift's fixed point).
    void reseed() override;
    void hitStart() override;
    // Only the Classic model moves the cutoff.
    float getMove() const override { return 0.0f; }

protected:
    explicit NoiseModeBase (std::uint32_t fixedSeed) : seed (fixedSeed), state (fixedSeed) {}

    static std::uint32_t xorshift (std::uint32_t x) noexcept
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    // The top 24 bits as a value in 0..1 (exact in a float).
    static float unit (std::uint32_t x) noexcept { return (float) (x >> 8) * 0x1p-24f; }

    // Advances the state by one step; a sample in -1..1.
    float nextWhite() noexcept
    {
        state = xorshift (state);
        return 2.0f * unit (state) - 1.0f;
    }

    // Linear interpolation in a five-entry table of levels in dB at `position` 0..4, as a gain.
    static float trimGain (const std::array<float, 5>& tableDb, float position);

    double sampleRate = kVoicedRateHz;
    std::uint32_t seed;
    std::uint32_t state;
};
