#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>

// Diagnostics for support: while a marker file exists, the audio thread times every block and
// hands one statistics window per second to the message thread, which appends it as a line to a
// log file. The audio side never allocates, locks or touches a file: windows travel through a
// four-slot single-producer single-consumer ring and are dropped when the ring is full.
class BlockTimingLog
{
public:
    using Clock = std::chrono::steady_clock;

    struct Stats
    {
        int blocks = 0;
        int standbyBlocks = 0;
        int minSize = 0, maxSize = 0;
        double totalUs = 0.0;
        double maxUs = 0.0, maxAt = 0.0;       // longest block, seconds into the window
        double maxGapUs = 0.0, maxGapAt = 0.0; // longest pause between blocks
        double budgetUs = 0.0;                 // real-time budget of the window's first block
        double sampleRate = 0.0;               // rate of the window's first block
        std::array<int, 7> histogram {};       // % of budget: <10, <20, <40, <60, <80, <100, >=100
        double windowUs = 0.0;
    };

    static constexpr const char* markerFileName = "spikelog.on";
    static constexpr const char* logFileName = "spikelog.txt";

    // Message thread
    void setEnabled (bool shouldTime) { timingEnabled.store (shouldTime, std::memory_order_release); }
    void requestPublish() { publishRequest.store (true, std::memory_order_release); }
    std::optional<Stats> takeWindow();

    // Audio thread
    bool isEnabled() const { return timingEnabled.load (std::memory_order_acquire); }
    void blockStarting(); // once per block, before timing it
    void blockSkipped();  // once per block while timing is off
    void recordBlock (Clock::time_point start, Clock::time_point end, int numSamples, double sampleRate, bool inStandby);

    // One log line, ending in a newline.
    static juce::String formatLine (const Stats& stats, int openEditors, int scopeViewers,
                                    juce::Time now = juce::Time::getCurrentTime());

private:
    static constexpr int numSlots = 4;

    std::atomic<bool> timingEnabled { false };
    std::atomic<bool> publishRequest { false };

    // Audio thread only
    bool timingWasEnabled = false;
    bool hasPrevious = false;
    Clock::time_point windowStart {}, lastBlockEnd {};
    Stats window;

    std::array<Stats, numSlots> slots {};
    std::atomic<int> slotsWritten { 0 };
    std::atomic<int> slotsRead { 0 };
};
