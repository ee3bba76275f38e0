#pragma once

#include <array>
#include <atomic>

namespace mseg
{
constexpr int maxKnots = 16;
constexpr int traceBins = 128;

// One envelope as the editor sees it. The audio thread writes every field with an atomic store;
// the editor reads them on the message thread and claims freshly written knots by moving
// knotsChanged from 1 to 2 with a compare-and-swap.
struct Data
{
    struct Knot
    {
        std::atomic<float> x { 0.0f };
        std::atomic<float> y { 0.0f };
        std::atomic<float> bias { 0.5f }; // curvature of the segment starting here; 0.5 is straight
        std::atomic<bool> active { false };
    };

    Data();

    std::array<Knot, maxKnots> knots;
    std::atomic<int> knotsChanged { 1 };
    // The engine has published a shape. Until then the knots and the length are placeholders
    // that say nothing about the parameters, and the editor shows neither.
    std::atomic<bool> published { false };
    std::atomic<float> playhead { 0.0f };
    std::atomic<int> knotCount { 4 };
    std::atomic<float> beats { 1.0f };
    std::atomic<float> bpm { 120.0f };
    std::array<std::atomic<float>, traceBins> trace {}; // kick peaks over the previous pass
    std::atomic<int> traceSequence { 0 };
};

// The audio thread's own copy of an envelope shape, evaluated per sample.
struct Shape
{
    struct Point
    {
        float x = 0.0f, y = 0.0f, bias = 0.5f;
    };

    std::array<Point, maxKnots> points {};
    int count = 0;

    // Start, attack, hold and release are fractions of the envelope length; curve bends the
    // attack and release segments in opposite directions.
    static Shape build (float start, float attack, float hold, float release, float curve);

    // Level at playhead p (0..1). A playhead exactly on a knot belongs to the segment before it.
    float evaluate (float p) const;

    // The levels at count playheads, each exactly as the single evaluation gives it.
    void evaluate (const float* p, float* out, int count) const;

    // Writes the knots into the record for the editor and flags them as changed.
    void publish (Data& data) const;

private:
    // Where p falls: its offset into the segment, the segment's width, the bias and levels.
    struct Segment
    {
        float offset, width, bias, fromY, rise;
    };
    Segment segmentAt (float p) const;
};
} // namespace mseg
