#pragma once

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define VERB_SSE2 1
#endif

namespace verb
{
// Butterfly passes over N values (N a power of two). Pass H pairs element k with k + H, for
// every k whose bit H is clear, and replaces the pair (a, b) by op(a, b). Passes run in the
// order H = 1, 2, 4, ...; the SSE versions below keep that order and each pair's arithmetic,
// so they give the same floats.

template <int N, int H, typename Op>
inline void butterflyPass (float (&u)[N], Op op)
{
    for (int i = 0; i < N; i += 2 * H)
        for (int k = i; k < i + H; ++k)
            op (u[k], u[k + H]);
}

template <int N, int H = 1, typename Op>
inline void butterflies (float (&u)[N], Op op)
{
    if constexpr (H < N)
    {
        butterflyPass<N, H> (u, op);
        butterflies<N, 2 * H> (u, op);
    }
}

#if VERB_SSE2
// Cross-register butterfly passes over R registers (pairs k, k + H for H = 1, 2, .. < R), with
// compile-time strides so they unroll completely.
template <int R, int H = 1, typename Op>
inline void registerButterflies (__m128 (&v)[R], Op op)
{
    if constexpr (H < R)
    {
        for (int i = 0; i < R; i += 2 * H)
            for (int k = i; k < i + H; ++k)
                op (v[k], v[k + H]);
        registerButterflies<R, 2 * H> (v, op);
    }
}
#endif

#if VERB_SSE2
// v = H_{4R} v for 4R values held in R registers, in Sylvester order.
template <int R>
inline void hadamardRegisters (__m128 (&v)[R])
{
    // pairs inside a register: H = 1, then H = 2 (a - b written as a + (-b), which is exact)
    const __m128 flipOdd = _mm_castsi128_ps (_mm_setr_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
    const __m128 flipHigh = _mm_castsi128_ps (_mm_setr_epi32 (0, 0, (int) 0x80000000, (int) 0x80000000));
    for (int r = 0; r < R; ++r)
    {
        const __m128 a = _mm_shuffle_ps (v[r], v[r], _MM_SHUFFLE (2, 2, 0, 0));
        const __m128 b = _mm_shuffle_ps (v[r], v[r], _MM_SHUFFLE (3, 3, 1, 1));
        const __m128 x = _mm_add_ps (a, _mm_xor_ps (b, flipOdd));
        v[r] = _mm_add_ps (_mm_movelh_ps (x, x), _mm_xor_ps (_mm_movehl_ps (x, x), flipHigh));
    }
    // pairs across registers: H = 4, 8, ...
    registerButterflies (v, [] (__m128& a, __m128& b) {
        const __m128 sum = _mm_add_ps (a, b);
        b = _mm_sub_ps (a, b);
        a = sum;
    });
}
#endif

// u = H_N u, with H_N the Hadamard matrix in Sylvester order: entry (r, c) = (-1)^popcount(r AND c).
template <int N>
inline void hadamard (float (&u)[N])
{
#if VERB_SSE2
    if constexpr (N % 4 == 0)
    {
        constexpr int R = N / 4;
        __m128 v[R];
        for (int r = 0; r < R; ++r)
            v[r] = _mm_loadu_ps (u + 4 * r);
        hadamardRegisters (v);
        for (int r = 0; r < R; ++r)
            _mm_storeu_ps (u + 4 * r, v[r]);
        return;
    }
#endif
    butterflies (u, [] (float& a, float& b) {
        const float sum = a + b;
        b = a - b;
        a = sum;
    });
}

// u = K_N u with K_N the Kronecker power of [[c, s], [s, -c]]: each pair (a, b) becomes
// (c a + s b, s a - c b).
template <int N>
inline void rotationButterflies (float (&u)[N], float c, float s)
{
#if VERB_SSE2
    if constexpr (N % 4 == 0)
    {
        constexpr int R = N / 4;
        __m128 v[R];
        for (int r = 0; r < R; ++r)
            v[r] = _mm_loadu_ps (u + 4 * r);

        const __m128 c4 = _mm_set1_ps (c), s4 = _mm_set1_ps (s), negC4 = _mm_set1_ps (-c);
        // H = 1: tops take c a + s b, bottoms s a + (-c) b
        const __m128 aFactor1 = _mm_setr_ps (c, s, c, s), bFactor1 = _mm_setr_ps (s, -c, s, -c);
        // H = 2: the same with the halves of the register
        const __m128 aFactor2 = _mm_setr_ps (c, c, s, s), bFactor2 = _mm_setr_ps (s, s, -c, -c);
        for (int r = 0; r < R; ++r)
        {
            const __m128 a = _mm_shuffle_ps (v[r], v[r], _MM_SHUFFLE (2, 2, 0, 0));
            const __m128 b = _mm_shuffle_ps (v[r], v[r], _MM_SHUFFLE (3, 3, 1, 1));
            const __m128 x = _mm_add_ps (_mm_mul_ps (a, aFactor1), _mm_mul_ps (b, bFactor1));
            v[r] = _mm_add_ps (_mm_mul_ps (_mm_movelh_ps (x, x), aFactor2), _mm_mul_ps (_mm_movehl_ps (x, x), bFactor2));
        }
        registerButterflies (v, [c4, s4, negC4] (__m128& a, __m128& b) {
            const __m128 top = _mm_add_ps (_mm_mul_ps (c4, a), _mm_mul_ps (s4, b));
            b = _mm_add_ps (_mm_mul_ps (s4, a), _mm_mul_ps (negC4, b));
            a = top;
        });

        for (int r = 0; r < R; ++r)
            _mm_storeu_ps (u + 4 * r, v[r]);
        return;
    }
#endif
    butterflies (u, [c, s] (float& a, float& b) {
        const float top = c * a + s * b;
        b = s * a - c * b;
        a = top;
    });
}
} // namespace verb
