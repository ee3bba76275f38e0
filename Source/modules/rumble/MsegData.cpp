#include "MsegData.h"

#include <algorithm>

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

float Shape::evaluate (float p) const
{
    int below = 0;
    for (int i = 0; i < count; ++i)
        below += points[(size_t) i].x < p ? 1 : 0;

    const int k = std::max (below - 1, 0);
    const auto& from = points[(size_t) k];
    const auto& to = points[(size_t) (k + 1 < count ? k + 1 : 0)];
    const float width = (to.x > from.x ? to.x : 1.0f) - from.x;
    const float t = width > 0.0f ? (p - from.x) / width : 0.0f;
    const float b = from.bias;
    // A rational bend that keeps both ends fixed: straight for b = 0.5, early rise above.
    const float bent = b * t / (2.0f * b * t + 1.0f - b - t);
    return from.y + (to.y - from.y) * bent;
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
    data.knotsChanged.store (1);
}
} // namespace mseg
