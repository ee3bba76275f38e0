#pragma once

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define GRUMBOLT_SANITISER_SSE2 1
#endif

// Zeroes every sample of x that is not a normal finite number (NaN, +-Inf, subnormal) and
// returns the largest magnitude among the samples kept (0 for none).
inline float sanitiseSamples (float* x, int n)
{
    constexpr float lowest = std::numeric_limits<float>::min();
    constexpr float highest = std::numeric_limits<float>::max();
    float peak = 0.0f;
    int i = 0;

#if GRUMBOLT_SANITISER_SSE2
    // Comparisons with NaN are false, so NaN fails the range test and is masked to zero.
    const __m128 absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 lo = _mm_set1_ps (lowest), hi = _mm_set1_ps (highest);
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        const __m128 a = _mm_and_ps (v, absMask);
        const __m128 keep = _mm_and_ps (_mm_cmpge_ps (a, lo), _mm_cmple_ps (a, hi));
        _mm_storeu_ps (x + i, _mm_and_ps (v, keep));
        peaks = _mm_max_ps (peaks, _mm_and_ps (a, keep));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);
    for (const float lane : lanes)
        peak = lane > peak ? lane : peak;
#endif

    for (; i < n; ++i)
    {
        const float a = std::abs (x[i]);
        if (! (a >= lowest && a <= highest))
            x[i] = 0.0f;
        else
            peak = a > peak ? a : peak;
    }
    return peak;
}
