#pragma once

#include "Hadamard.h" // VERB_SSE2
#include "modules/SimdKernels.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace verb
{
// N fractional delay lines of one length that are all written once per sample, together. They
// then always share their write index, so one index serves all N; each line reads exactly as a
// `FracDelay` of that length would (d limited to [1, length - 2], linear interpolation towards
// the older sample).
//
// Each line keeps one extra slot in front of its buffer that mirrors its last slot, so the
// interpolation partner of any slot j is simply the slot before it.
template <int N>
class FracDelayBank
{
public:
    void setLength (int samples)
    {
        length = std::max (samples, 3);
        stride = length + 1;
        maxDelay = (float) (length - 2);
        buffer.assign ((std::size_t) (stride * N), 0.0f);
        writeIndex = 0;
    }

    int getLength() const { return length; }

    void clear()
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    // out[k] = line k's value written d[k] samples ago; d = 1 is the latest write.
    void read (const float (&d)[N], float (&out)[N]) const
    {
        const float* const b = buffer.data() + 1; // slot j of line k is b[k stride + j]
#if VERB_SSE2
        if constexpr (N % 4 == 0)
        {
            // Four lines at a time: limit, split into whole and fraction, wrap the slot.
            // max_ps(d, 1) gives 1 for NaN, as the scalar read does.
            const __m128 one = _mm_set1_ps (1.0f), hi = _mm_set1_ps (maxDelay);
            const __m128i w = _mm_set1_epi32 (writeIndex), len = _mm_set1_epi32 (length);
            __m128i lineStart = _mm_setr_epi32 (0, stride, 2 * stride, 3 * stride);
            const __m128i step = _mm_set1_epi32 (4 * stride);
            for (int k = 0; k < N; k += 4)
            {
                const __m128 dk = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (d + k), one), hi);
                const __m128i whole = _mm_cvttps_epi32 (dk);
                const __m128 frac = _mm_sub_ps (dk, _mm_cvtepi32_ps (whole));
                __m128i j = _mm_sub_epi32 (w, whole);
                j = _mm_add_epi32 (j, _mm_and_si128 (_mm_srai_epi32 (j, 31), len));
                alignas (16) int at[4];
                _mm_store_si128 (reinterpret_cast<__m128i*> (at), _mm_add_epi32 (j, lineStart));
                lineStart = _mm_add_epi32 (lineStart, step);
                const __m128 newer = _mm_setr_ps (b[at[0]], b[at[1]], b[at[2]], b[at[3]]);
                const __m128 older = _mm_setr_ps (b[at[0] - 1], b[at[1] - 1], b[at[2] - 1], b[at[3] - 1]);
                _mm_storeu_ps (out + k, _mm_add_ps (newer, _mm_mul_ps (_mm_sub_ps (older, newer), frac)));
            }
            return;
        }
#endif
        for (int k = 0; k < N; ++k)
        {
            float dk = d[k] > 1.0f ? d[k] : 1.0f; // also turns NaN into 1
            dk = dk < maxDelay ? dk : maxDelay;
            const int i = (int) dk;
            const float f = dk - (float) i;
            int j = writeIndex - i;
            j += j < 0 ? length : 0;
            const float newer = b[k * stride + j], older = b[k * stride + j - 1];
            out[k] = newer + (older - newer) * f;
        }
    }

    // The longest run of samples whose reads at delays d all come from before the run: the
    // integer part of the shortest (limited) delay.
    int longestRun (const float (&d)[N]) const
    {
        int run = length;
        for (int k = 0; k < N; ++k)
            run = std::min (run, (int) limited (d[k]));
        return run;
    }

    // What m calls of read (d, ...) would give, one per sample, while m writes go in between:
    // out[k][t] for t < m. m must not exceed longestRun (d), so that no read needs a sample
    // written within the run. Each line is read as one contiguous run (two at the wrap).
    template <int MaxRun>
    GRUMBOLT_ALWAYS_INLINE void readRun (const float (&d)[N], float (&out)[N][MaxRun], int m) const
    {
        const float* const b = buffer.data() + 1;
        for (int k = 0; k < N; ++k)
        {
            const float dk = limited (d[k]);
            const int i = (int) dk;
            const float f = dk - (float) i;
            int j = writeIndex - i;
            j += j < 0 ? length : 0;
            const float* const line = b + k * stride;
            float* const o = out[k];
            const int head = std::min (m, length - j);
            for (int t = 0; t < head; ++t)
                o[t] = line[j + t] + (line[j + t - 1] - line[j + t]) * f;
            // Past the wrap the newer sample is slot t - head, and slot 0's partner the mirror.
            for (int t = head; t < m; ++t)
                o[t] = line[t - head] + (line[t - head - 1] - line[t - head]) * f;
        }
    }

    // m calls of write, one per sample: line k takes x[k][t] for t < m.
    template <int MaxRun>
    GRUMBOLT_ALWAYS_INLINE void writeRun (const float (&x)[N][MaxRun], int m)
    {
        float* const b = buffer.data() + 1;
        const int head = std::min (m, length - writeIndex);
        for (int k = 0; k < N; ++k)
        {
            float* const line = b + k * stride;
            std::copy (x[k], x[k] + head, line + writeIndex);
            std::copy (x[k] + head, x[k] + m, line);
        }
        // Keep each mirror slot equal to the line's last slot whenever the run wrote it.
        if (writeIndex + head == length)
            for (int k = 0; k < N; ++k)
                b[k * stride - 1] = x[k][head - 1];
        writeIndex = writeIndex + m < length ? writeIndex + m : writeIndex + m - length;
    }

    // One new sample for every line.
    void write (const float (&x)[N])
    {
        float* const b = buffer.data() + 1;
        for (int k = 0; k < N; ++k)
            b[k * stride + writeIndex] = x[k];
        if (writeIndex == length - 1)
        {
            for (int k = 0; k < N; ++k)
                b[k * stride - 1] = x[k]; // the mirror slot in front of the line
            writeIndex = 0;
        }
        else
        {
            ++writeIndex;
        }
    }

private:
    // d limited to [1, length - 2], NaN to 1, as every read does.
    float limited (float d) const
    {
        d = d > 1.0f ? d : 1.0f;
        return d < maxDelay ? d : maxDelay;
    }

    std::vector<float> buffer; // line k: its mirror slot, then `length` slots
    int writeIndex = 0;
    int length = 0;
    int stride = 1;
    float maxDelay = 1.0f;
};
} // namespace verb
