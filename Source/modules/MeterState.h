#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// Where the audio thread leaves meters and visual data for the editor. There is no lock: each
// field has exactly one writer. Scalars are relaxed atomics (a stale value is harmless to a
// meter); the two rings are single-producer rings whose writer stores the slot first and bumps
// the count afterwards, so a reader can detect being lapped by re-reading the count.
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
    std::atomic<float> clipPeakDb { -100.0f };
    std::atomic<float> clipOverDb { -120.0f };

    // Processor
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<bool> isPlaying { false };

    // Filtered rumble for the spectrum, written only while an editor is open.
    std::array<float, sampleRingSize> sampleRing {};
    std::atomic<int32_t> sampleRingCount { 0 };

    // Columns of the engine display, written only while a scope is being viewed.
    std::array<std::array<float, valuesPerColumn>, columnRingSize> columnRing {};
    std::atomic<int32_t> columnRingCount { 0 };
    std::atomic<double> columnPpq { 0.0 };

    // Editor
    std::atomic<int32_t> scopeViewers { 0 };
    std::atomic<int32_t> openEditors { 0 };
};
