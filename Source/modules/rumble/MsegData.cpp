#include "MsegData.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define MSEG_SSE2 1
#endif

namespace mseg
{
Data::Data()
{
    // A generic swell until the engine replaces it with the parameters' shape.
    const Shape::Point initial[] { { 0.0f, 0.0f, 0.25f }, { 0.125f, 0.125f, 0.75f }, { 0.4f, 0.9f, 0.5f }, { 0.75f, 1.0f, 0.01f } };
    for (int i = 0; i < 4; ++i)
    {
        knots[(size_t) i].x = initial[i].x;
        knots[(size_t) i].y = initial[i].y;
        knots[(size_t) i].bias = initial[i].bias;
        knots[(size_t) i].active = true;
    }
}

Shape Shape::build (float start, float attack, float hold, float release, float curve)
{
    // Every segment lasts at least 1/128 of the length and the shape ends just before 1, so
    // the release always reaches zero inside the envelope.
    constexpr float minSegment = 1.0f / 128.0f;
    const float s = std::clamp (start, 0.0f, 0.96875f);
    const float a = std::clamp (attack + s, s + minSegment, 0.9765625f);
    const float h = std::clamp (hold + a, a + minSegment, 0.984375f);
    const float r = std::clamp (release + h, h + minSegment, 0.9921875f);
    const float attackBias = std::clamp (0.5f + 0.45f * curve, 0.0001f, 0.9999f);
    const float releaseBias = std::clamp (0.5f - 0.45f * curve, 0.0001f, 0.9999f);

    Shape shape;
    if (s >= minSegment)
    {
        shape.points = { Point { 0.0f, 0.0f, 0.5f }, Point { s, 0.0f, attackBias }, Point { a, 1.0f, 0.5f },
                         Point { h, 1.0f, releaseBias }, Point { r, 0.0f, 0.5f } };
        shape.count = 5;
    }
    else
    {
        shape.points = { Point { 0.0f, 0.0f, attackBias }, Point { a, 1.0f, 0.5f }, Point { h, 1.0f, releaseBias },
                         Point { r, 0.0f, 0.5f } };
        shape.count = 4;
    }
    return shape;
}

Shape::Segment Shape::segmentAt (float p) const
{
    int below = 0;
    for (int i = 0; i < count; ++i)
        below += points[(size_t) i].x < p ? 1 : 0;

    const int k = std::max (below - 1, 0);
    const auto& from = points[(size_t) k];
    const auto& to = points[(size_t) (k + 1 < count ? k + 1 : 0)];
    const float width = (to.x > from.x ? to.x : 1.0f) - from.x;
    // A segment without width evaluates at t = 0: 0 / 1 below.
    const bool flat = ! (width > 0.0f);
    return { flat ? 0.0f : p - from.x, flat ? 1.0f : width, from.bias, from.y, to.y - from.y };
}

float Shape::evaluate (float p) const
{
    const auto s = segmentAt (p);
    const float t = s.offset / s.width;
    const float b = s.bias;
    // A rational bend that keeps both ends fixed: straight for b = 0.5, early rise above.
    const float bent = b * t / (2.0f * b * t + 1.0f - b - t);
    return s.fromY + s.rise * bent;
}

void Shape::evaluate (const float* p, float* out, int count) const
{
    int i = 0;
#if MSEG_SSE2
    // The same operations in the same order as the single evaluation, four lanes at once: the
    // two divisions are the expensive part.
    for (; i + 4 <= count; i += 4)
    {
        alignas (16) float offset[4], width[4], bias[4], fromY[4], rise[4];
        for (int l = 0; l < 4; ++l)
        {
            const auto s = segmentAt (p[i + l]);
            offset[l] = s.offset;
            width[l] = s.width;
            bias[l] = s.bias;
            fromY[l] = s.fromY;
            rise[l] = s.rise;
        }
        const __m128 b = _mm_load_ps (bias);
        const __m128 t = _mm_div_ps (_mm_load_ps (offset), _mm_load_ps (width));
        const __m128 bt = _mm_mul_ps (b, t);
        const __m128 twoBt = _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (2.0f), b), t);
        const __m128 denominator = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (twoBt, _mm_set1_ps (1.0f)), b), t);
        const __m128 bent = _mm_div_ps (bt, denominator);
        _mm_storeu_ps (out + i, _mm_add_ps (_mm_load_ps (fromY), _mm_mul_ps (_mm_load_ps (rise), bent)));
    }
#endif
    for (; i < count; ++i)
        out[i] = evaluate (p[i]);
}

void Shape::publish (Data& data) const
{
    for (int i = 0; i < maxKnots; ++i)
    {
        auto& knot = data.knots[(size_t) i];
        if (i < count)
        {
            knot.x.store (points[(size_t) i].x);
            knot.y.store (points[(size_t) i].y);
            knot.bias.store (points[(size_t) i].bias);
        }
        knot.active.store (i < count);
    }
    data.knotCount.store (count);
    data.published.store (true);
    data.knotsChanged.store (1);
}
} // namespace mseg
