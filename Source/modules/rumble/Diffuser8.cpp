#include "Diffuser8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace verb
{
namespace
{
constexpr double kStageMs[Diffuser8::kStages] = { 12.0, 24.0, 48.0, 96.0 };
constexpr double kLineSpacing = 0.125; // line j sits near j / 8 of its stage length
constexpr double kLineOffset = 0.15;
constexpr double kLineJitter = 0.7;    // times a generator value in [0, 1)
constexpr std::uint32_t kSeed = 0x9E3779B9u;

// 32-bit linear congruential generator; its unit value keeps the top 24 bits.
struct Lcg
{
    std::uint32_t a = kSeed;

    double nextUnit()
    {
        a = a * 1664525u + 1013904223u;
        return (double) (a >> 8) * (1.0 / 16777216.0);
    }
};
} // namespace

void Diffuser8::prepare (double sampleRate)
{
    Lcg lcg;
    for (int s = 0; s < kStages; ++s)
        for (int j = 0; j < kLines; ++j)
        {
            const double r = lcg.nextUnit();
            const auto delay = (int) std::lround (kStageMs[s] * kLineSpacing * (j + kLineOffset + kLineJitter * r)
                                                  * 0.001 * sampleRate);
            delays[(std::size_t) (s * kLines + j)] = std::max (delay, 1);
            polarities[(std::size_t) (s * kLines + j)] = lcg.nextUnit() < 0.5 ? -1.0f : 1.0f;
        }

    std::size_t total = 0;
    for (int s = 0; s < kStages; ++s)
    {
        Stage& st = stages[(std::size_t) s];
        st.length = 0;
        for (int j = 0; j < kLines; ++j)
            st.length = std::max (st.length, getLineLength (s, j));
        st.start = total;
        total += (std::size_t) (st.length * kLines);
        for (int j = 0; j < kLines; ++j)
        {
            const auto k = (std::size_t) kPermutation[s][j];
            st.offset[k] = j * st.length;
            st.delay[k] = getDelay (s, j);
            st.polarity[k] = getPolarity (s, j);
        }
    }
    storage.assign (total, 0.0f);
    reset();
}

void Diffuser8::reset()
{
    std::fill (storage.begin(), storage.end(), 0.0f);
    for (auto& st : stages)
        st.writeIndex = 0;
}
} // namespace verb
