#pragma once

// Two builds of the hottest DSP loops: a baseline one that every x86-64 processor runs (SSE2),
// and one for processors with AVX2, which does the same work eight floats at a time. The AVX2
// build leaves out FMA on purpose: fused multiply-adds measured no faster in these loops, and
// without them both builds do the same roundings in the same order, so they give the same
// floats.
// Only the functions marked GRUMBOLT_TARGET_AVX2 are compiled for AVX2; the rest of the program
// keeps the baseline flags, so it still starts on any machine. The processor is asked once,
// when a DSP class is prepared, never per sample.
//
// A kernel body is written once as a GRUMBOLT_ALWAYS_INLINE function and called from a plain
// wrapper and from a GRUMBOLT_TARGET_AVX2 wrapper: inlined into the latter, the same source is
// compiled again with the wider instructions.

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #define GRUMBOLT_AVX2_KERNELS 1
 #define GRUMBOLT_TARGET_AVX2 __attribute__ ((target ("avx2")))
 #define GRUMBOLT_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define GRUMBOLT_AVX2_KERNELS 0
 #define GRUMBOLT_TARGET_AVX2
 #define GRUMBOLT_ALWAYS_INLINE inline
#endif

namespace simd
{
enum class Kernels
{
    baseline,
    avx2
};

inline bool hasAvx2()
{
#if GRUMBOLT_AVX2_KERNELS
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}

// The fastest build this processor runs.
inline Kernels best() { return hasAvx2() ? Kernels::avx2 : Kernels::baseline; }

// `wanted` if this processor runs it, else the baseline.
inline Kernels available (Kernels wanted) { return wanted == Kernels::avx2 && ! hasAvx2() ? Kernels::baseline : wanted; }
} // namespace simd
