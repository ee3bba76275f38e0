#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// Where the audio thread leaves meters and visual data for the editor. There is no lock: each
// field has exactly one writer. Scalars are relaxed atomics (a stale value is harmless to a
// meter); the two rings are single-producer rings whose writer stores the slot first and bumps
// the count afterwards, so a reader can detect being lapped by re-reading the count.
//
// The ring slots are atomics too: the editor reads slots the audio thread may be overwriting at
// that moment (the spectrum reads the whole ring), and with plain floats that is a data race.
// Relaxed and release stores and acquire loads compile to plain moves on x86. A column's values
// are stored with release, so a reader that sees any of them also sees the count of the
// columns before it; that is what makes the lap check of a reader exact.
struct MeterState
{
    static constexpr int sampleRingSize = 4096;
    static constexpr int columnRingSize = 1024;
    static constexpr int valuesPerColumn = 6; // kick, rumble, output: minimum and maximum each

    // Rumble engine
    std::atomic<float> laneLevel { 0.0f };
    std::atomic<float> kickLevel { 0.0f };
    std::atomic<float> inputLevel { 0.0f };
    std::atomic<int32_t> onsetCount { 0 };
    std::atomic<float> kickInLevel { 0.0f };
    std::atomic<float> kickInPeak { 0.0f };
    std::atomic<float> suggestDb { 0.0f };
    std::atomic<float> autoDb { 0.0f };

    // Kick strip
    static constexpr float clipPeakRestDb = -100.0f;
    static constexpr float clipOverRestDb = -120.0f;
    std::atomic<float> clipPeakDb { clipPeakRestDb };
    std::atomic<float> clipOverDb { clipOverRestDb };

    // Processor
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<bool> isPlaying { false };

    // Filtered rumble for the spectrum, written only while an editor is open. The counts run on
    // through the wrap of 32 bits (a day at 48 kHz): read them as unsigned numbers.
    std::array<std::atomic<float>, sampleRingSize> sampleRing {};
    std::atomic<int32_t> sampleRingCount { 0 };

    // Columns of the engine display, written only while a scope is being viewed.
    std::array<std::array<std::atomic<float>, valuesPerColumn>, columnRingSize> columnRing {};
    std::atomic<int32_t> columnRingCount { 0 };
    std::atomic<double> columnPpq { 0.0 };

    // Audio thread: appends one sample to the spectrum ring.
    void pushSample (float value) noexcept
    {
        const auto n = (uint32_t) sampleRingCount.load (std::memory_order_relaxed);
        sampleRing[n % (uint32_t) sampleRingSize].store (value, std::memory_order_relaxed);
        sampleRingCount.store ((int32_t) (n + 1), std::memory_order_release);
    }

    // Audio thread: appends one column of the engine display; ppq is the beat it ends on.
    void pushColumn (const std::array<float, valuesPerColumn>& values, double ppq) noexcept
    {
        const auto n = (uint32_t) columnRingCount.load (std::memory_order_relaxed);
        auto& slot = columnRing[n % (uint32_t) columnRingSize];
        for (std::size_t v = 0; v < values.size(); ++v)
            slot[v].store (values[v], std::memory_order_release);
        columnPpq.store (ppq, std::memory_order_relaxed);
        columnRingCount.store ((int32_t) (n + 1), std::memory_order_release);
    }

    // Editor
    std::atomic<int32_t> scopeViewers { 0 };
    std::atomic<int32_t> openEditors { 0 };
};
