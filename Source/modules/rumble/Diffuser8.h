#pragma once

#include "Hadamard.h"
#include "modules/SimdKernels.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace verb
{
// Eight parallel delay lines in four stages. Each stage delays, flips some polarities, permutes
// the lines and mixes them with the orthonormal 8 x 8 Hadamard matrix, so one input sample
// leaves as a dense, lossless spray of echoes. The stage lengths double (12, 24, 48, 96 ms)
// and each line's delay is spread within its stage by a fixed-seed generator, so every
// diffuser prepared at the same sample rate is the same.
//
// Every line is read and written once per sample, so the eight lines of a stage share one
// buffer length and one write index: the longest that any of them needs, max(delay, 2) + 2,
// plus room for a block of kMaxBlock samples written before it is read (see processBlock). An
// integer read never reaches past its own delay, so the output is that of eight separate
// lines. The permutation is folded into the read order: slot k of the mixed vector reads the
// line that the permutation sends to k.
class Diffuser8
{
public:
    static constexpr int kStages = 4;
    static constexpr int kLines = 8;
    static constexpr float kInvSqrt8 = 0.35355338f;

    // Destination index of each line, per stage.
    static constexpr int kPermutation[kStages][kLines] = {
        { 1, 2, 3, 4, 5, 6, 7, 0 },
        { 5, 4, 3, 2, 1, 0, 7, 6 },
        { 3, 4, 5, 6, 7, 0, 1, 2 },
        { 3, 2, 1, 0, 7, 6, 5, 4 },
    };

    static constexpr int kMaxBlock = 64;

    // A block's results, sample by sample: what process() gives for sample t is out[t] and
    // early[t].
    struct Block
    {
        alignas (16) float out[kMaxBlock][kLines];
        alignas (16) float early[kMaxBlock][kLines];
    };

    void prepare (double sampleRate);
    void reset();

    // The same as n calls of process(), one per sample of x (n at most kMaxBlock), in any mix
    // with them. Each stage writes the whole block into its lines and then reads every line as
    // one run, and the mixing runs over the block sample by sample, in process()'s order of
    // operations, so the floats are the same. The results stay until the next call.
    const Block& processBlock (const float* x, int n);

    // Which build of processBlock's loops runs. prepare picks the fastest the processor has;
    // tests force either (a build the processor lacks falls back to the baseline).
    void setKernels (simd::Kernels wanted) { kernels = simd::available (wanted); }
    simd::Kernels getKernels() const { return kernels; }

    // out: the vector after the last stage; early: after the second stage.
    void process (float x, float (&out)[kLines], float (&early)[kLines])
    {
#if VERB_SSE2
        __m128 v[2] = { _mm_set1_ps (x * kInvSqrt8), _mm_set1_ps (x * kInvSqrt8) };
        runStage (stages[0], v);
        runStage (stages[1], v);
        _mm_storeu_ps (early, v[0]);
        _mm_storeu_ps (early + 4, v[1]);
        runStage (stages[2], v);
        runStage (stages[3], v);
        _mm_storeu_ps (out, v[0]);
        _mm_storeu_ps (out + 4, v[1]);
#else
        float v[kLines];
        const float in = x * kInvSqrt8;
        for (auto& e : v)
            e = in;
        runStage (stages[0], v);
        runStage (stages[1], v);
        for (int j = 0; j < kLines; ++j)
            early[j] = v[j];
        runStage (stages[2], v);
        runStage (stages[3], v);
        for (int j = 0; j < kLines; ++j)
            out[j] = v[j];
#endif
    }

    // Per line, in generation order (stage s, line j).
    int getDelay (int stage, int line) const { return delays[(std::size_t) (stage * kLines + line)]; }
    float getPolarity (int stage, int line) const { return polarities[(std::size_t) (stage * kLines + line)]; }
    // The length a line needs, max(delay, 2) + 2 samples.
    int getLineLength (int stage, int line) const { return std::max (getDelay (stage, line), 2) + 2; }

    // u = H8 u, H8 the Hadamard matrix in Sylvester order ((-1)^popcount(r AND c)).
    static void hadamard8 (float (&u)[kLines]) { hadamard (u); }

private:
    struct Stage
    {
        int length = 4; // shared buffer length of the stage's lines
        int writeIndex = 0;
        std::size_t start = 0; // the stage's first buffer in `storage`
        // By destination slot k: where the source line's buffer starts (from `start`), its delay
        // and its polarity.
        alignas (16) std::array<int, kLines> offset {};
        alignas (16) std::array<int, kLines> delay {}; // within [1, length - 1]
        alignas (16) std::array<float, kLines> polarity {};
    };

    // Delays v through the stage's lines, flips and permutes them, then mixes with H8 / sqrt(8).
#if VERB_SSE2
    void runStage (Stage& st, __m128 (&v)[2])
    {
        float* const base = storage.data() + st.start;
        const int w = st.writeIndex, length = st.length;

        const __m128i w4 = _mm_set1_epi32 (w), len4 = _mm_set1_epi32 (length);
        alignas (16) int at[kLines];
        for (int k = 0; k < kLines; k += 4)
        {
            __m128i r = _mm_sub_epi32 (w4, _mm_load_si128 (reinterpret_cast<const __m128i*> (st.delay.data() + k)));
            r = _mm_add_epi32 (r, _mm_and_si128 (_mm_srai_epi32 (r, 31), len4)); // wrap r < 0
            r = _mm_add_epi32 (r, _mm_load_si128 (reinterpret_cast<const __m128i*> (st.offset.data() + k)));
            _mm_store_si128 (reinterpret_cast<__m128i*> (at + k), r);
        }
        __m128 u[2] = {
            _mm_mul_ps (_mm_load_ps (st.polarity.data()), _mm_setr_ps (base[at[0]], base[at[1]], base[at[2]], base[at[3]])),
            _mm_mul_ps (_mm_load_ps (st.polarity.data() + 4), _mm_setr_ps (base[at[4]], base[at[5]], base[at[6]], base[at[7]])),
        };

        alignas (16) float in[kLines];
        _mm_store_ps (in, v[0]);
        _mm_store_ps (in + 4, v[1]);
        for (int j = 0; j < kLines; ++j)
            base[j * length + w] = in[j];
        st.writeIndex = w + 1 == length ? 0 : w + 1;

        hadamardRegisters (u);
        const __m128 scale = _mm_set1_ps (kInvSqrt8);
        v[0] = _mm_mul_ps (u[0], scale);
        v[1] = _mm_mul_ps (u[1], scale);
    }
#else
    void runStage (Stage& st, float (&v)[kLines])
    {
        float* const base = storage.data() + st.start;
        const int w = st.writeIndex, length = st.length;
        float u[kLines];
        for (int k = 0; k < kLines; ++k)
        {
            int r = w - st.delay[(std::size_t) k]; // prepare keeps delay within [1, length - 1]
            r += r < 0 ? length : 0;
            u[k] = st.polarity[(std::size_t) k] * base[st.offset[(std::size_t) k] + r];
        }
        for (int j = 0; j < kLines; ++j)
            base[j * length + w] = v[j];
        st.writeIndex = w + 1 == length ? 0 : w + 1;

        hadamard (u);
        for (int j = 0; j < kLines; ++j)
            v[j] = u[j] * kInvSqrt8;
    }
#endif

    // One stage over a block: line j's input in[j], its output into v[j] and, unless null, also
    // sample by sample into bySample.
    GRUMBOLT_ALWAYS_INLINE void runStageBlock (Stage& st, const float* const (&in)[kLines], float (&v)[kLines][kMaxBlock],
                                               float (*bySample)[kLines], int n);

    GRUMBOLT_ALWAYS_INLINE void processBlockBody (const float* x, int n);
    void processBlockBaseline (const float* x, int n);
    GRUMBOLT_TARGET_AVX2 void processBlockAvx2 (const float* x, int n);

    simd::Kernels kernels = simd::Kernels::baseline;

    std::array<Stage, kStages> stages {};
    std::array<int, kStages * kLines> delays {};
    std::array<float, kStages * kLines> polarities {};
    std::vector<float> storage; // per stage, eight buffers of the stage's length, back to back
    Block block;
};
} // namespace verb
