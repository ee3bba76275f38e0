#include "Diffuser8.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

namespace verb
{
namespace
{
constexpr double kStageMs[Diffuser8::kStages] = { 12.0, 24.0, 48.0, 96.0 };
constexpr double kLineSpacing = 0.125; // line j sits near j / 8 of its stage length
constexpr double kLineOffset = 0.15;
constexpr double kLineJitter = 0.7; // times a generator value in [0, 1)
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
    kernels = simd::best();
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
            st.length = std::max (st.length, getLineLength (s, j) + kMaxBlock);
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
const Diffuser8::Block& Diffuser8::processBlock (const float* x, int n)
{
    assert (n >= 0 && n <= kMaxBlock);
    if (kernels == simd::Kernels::avx2)
        processBlockAvx2 (x, n);
    else
        processBlockBaseline (x, n);
    return block;
}

void Diffuser8::processBlockBaseline (const float* x, int n)
{
    processBlockBody (x, n);
}

void Diffuser8::processBlockAvx2 (const float* x, int n)
{
    processBlockBody (x, n);
}

void Diffuser8::processBlockBody (const float* x, int n)
{
    // Every line of the first stage takes the same input.
    alignas (16) float in[kMaxBlock];
    for (int t = 0; t < n; ++t)
        in[t] = x[t] * kInvSqrt8;
    const float* lines[kLines];
    for (auto& line : lines)
        line = in;

    alignas (16) float v[2][kLines][kMaxBlock]; // stage outputs, alternating
    for (int s = 0; s < kStages; ++s)
    {
        auto& out = v[s % 2];
        runStageBlock (stages[(std::size_t) s], lines, out, s == 1 ? block.early : (s == kStages - 1 ? block.out : nullptr), n);
        for (int j = 0; j < kLines; ++j)
            lines[j] = out[j];
    }
}

void Diffuser8::runStageBlock (Stage& st, const float* const (&in)[kLines], float (&v)[kLines][kMaxBlock],
                               float (*bySample)[kLines], int n)
{
    float* const base = storage.data() + st.start;
    const int w = st.writeIndex, length = st.length;

    // Where a run of n samples starting at `at` meets the end of a line.
    const auto split = [length, n] (int at) { return std::min (n, length - at); };

    // The block into the lines first: the lines are long enough that it overwrites nothing a
    // read below still needs.
    const int first = split (w);
    for (int j = 0; j < kLines; ++j)
    {
        float* const line = base + j * length;
        const float* const x = in[j];
        for (int t = 0; t < first; ++t)
            line[w + t] = x[t];
        for (int t = first; t < n; ++t)
            line[t - first] = x[t];
    }
    st.writeIndex = w + n < length ? w + n : w + n - length;

    // Slot k reads its source line `delay` samples back, with the polarity flip.
    alignas (16) float u[kLines][kMaxBlock];
    for (int k = 0; k < kLines; ++k)
    {
        int r = w - st.delay[(std::size_t) k];
        r += r < 0 ? length : 0;
        const float* const line = base + st.offset[(std::size_t) k];
        const float polarity = st.polarity[(std::size_t) k];
        const int head = split (r);
        for (int t = 0; t < head; ++t)
            u[k][t] = polarity * line[r + t];
        for (int t = head; t < n; ++t)
            u[k][t] = polarity * line[t - head];
    }

    // H8 in Sylvester order, passes H = 1, 2, 4 as in process(), then the 1 / sqrt(8); written
    // per sample with fixed indices so the compiler runs it on several samples at once.
    for (int t = 0; t < n; ++t)
    {
        float a[kLines];
        for (int k = 0; k < kLines; ++k)
            a[k] = u[k][t];
        butterflies (a, [] (float& p, float& q) {
            const float sum = p + q;
            q = p - q;
            p = sum;
        });
        for (int k = 0; k < kLines; ++k)
            v[k][t] = a[k] * kInvSqrt8;
    }
    if (bySample != nullptr)
        for (int t = 0; t < n; ++t)
            for (int k = 0; k < kLines; ++k)
                bySample[t][k] = v[k][t];
}
} // namespace verb
