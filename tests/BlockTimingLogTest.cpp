#include "processor/BlockTimingLog.h"
#include "storage/DataFolder.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace
{
using Clock = BlockTimingLog::Clock;
using std::chrono::microseconds;

// Feeds blocks with chosen sizes and processing times, back to back, starting at t0.
struct TimedRun
{
    BlockTimingLog log;
    Clock::time_point now = Clock::time_point {} + std::chrono::seconds (100);

    void block (int size, double procUs, double gapUs = 0.0, double rate = 48000.0)
    {
        now += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::micro> (gapUs));
        const auto start = now;
        now += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::micro> (procUs));
        log.blockStarting();
        log.recordBlock (start, now, size, rate, false);
    }

    BlockTimingLog::Stats publish()
    {
        log.requestPublish();
        block (512, 1.0); // the next block hands the window over
        auto window = log.takeWindow();
        EXPECT_TRUE (window.has_value());
        return window.value_or (BlockTimingLog::Stats {});
    }
};
} // namespace

TEST (BlockTimingLog, WindowStatisticsAndHistogram)
{
    TimedRun run;
    run.block (512, 5333.0);        // 50 % of the 10666.7 us budget
    run.block (256, 100.0, 2000.0); // 1.9 %, after a 2 ms gap
    run.block (512, 11000.0);       // over budget
    const auto w = run.publish();

    EXPECT_EQ (w.blocks, 3);
    EXPECT_EQ (w.minSize, 256);
    EXPECT_EQ (w.maxSize, 512);
    EXPECT_NEAR (w.budgetUs, 512 * 1.0e6 / 48000.0, 1e-6);
    EXPECT_EQ (w.sampleRate, 48000.0);
    EXPECT_NEAR (w.totalUs, 16433.0, 0.01);
    EXPECT_NEAR (w.maxUs, 11000.0, 0.01);
    EXPECT_NEAR (w.maxAt, (5333.0 + 2000.0 + 100.0) * 1e-6, 1e-9);
    EXPECT_NEAR (w.maxGapUs, 2000.0, 0.01);
    EXPECT_EQ (w.histogram, (std::array<int, 7> { 1, 0, 0, 1, 0, 0, 1 }));
    EXPECT_NEAR (w.windowUs, 5333.0 + 2000.0 + 100.0 + 11000.0, 0.01);
}

TEST (BlockTimingLog, LineFormat)
{
    BlockTimingLog::Stats s;
    s.blocks = 94;
    s.minSize = 256;
    s.maxSize = 512;
    s.totalUs = 94 * 250.5;
    s.budgetUs = 512 * 1.0e6 / 48000.0;
    s.sampleRate = 48000.0;
    s.maxUs = 5333.0;
    s.maxAt = 0.25;
    s.maxGapUs = 11234.5;
    s.maxGapAt = 0.5;
    s.histogram = { 90, 2, 1, 1, 0, 0, 0 };
    s.windowUs = 1000123.0;
    s.standbyBlocks = 3;

    const auto at = juce::Time (2026, 11, 12, 14, 5, 9, 7, true);
    EXPECT_EQ (BlockTimingLog::formatLine (s, 1, 2, at),
               "14:05:09.007  blk 94 (1000.12 ms)  sz 256-512  sr 48000  avg 250.5us (2.3%)  max 5333us (50.0%) @+0.250s"
               "  gapmax 11.23ms @+0.500s  hist<10/20/40/60/80/100/>= 90/2/1/1/0/0/0  ui 1 scope 2  standby 3\n");
}

TEST (BlockTimingLog, FullRingDropsWindowsInsteadOfOverwriting)
{
    TimedRun run;
    for (int w = 0; w < 6; ++w)
    {
        run.block (64 + w, 10.0);
        run.log.requestPublish();
    }
    run.block (512, 10.0);

    // Four windows wait in the ring; the last two are dropped, never written over the waiting ones.
    std::vector<int> sizes;
    while (auto window = run.log.takeWindow())
        sizes.push_back (window->minSize);
    EXPECT_EQ (sizes, (std::vector<int> { 64, 65, 66, 67 }));
}

// The audio thread hands windows over while the message thread asks for and takes them, as the
// processor's timer does: each window arrives whole, its counts agreeing with one another, and
// no block is counted twice. Under ThreadSanitizer this also checks the ring's ordering.
TEST (BlockTimingLog, WindowsCrossBetweenThreadsWhole)
{
    TimedRun run;
    std::atomic<bool> stop { false };
    int recorded = 0;
    std::thread audio ([&] {
        while (! stop.load())
            run.block (64 + recorded++ % 3, 10.0);
    });

    int windows = 0, counted = 0;
    const auto takeAll = [&] {
        while (const auto w = run.log.takeWindow())
        {
            ++windows;
            counted += w->blocks;
            int histogramBlocks = 0;
            for (const int n : w->histogram)
                histogramBlocks += n;
            EXPECT_EQ (histogramBlocks, w->blocks);
            EXPECT_DOUBLE_EQ (w->totalUs, 10.0 * w->blocks);
            if (w->blocks > 0)
            {
                EXPECT_TRUE (w->minSize >= 64 && w->minSize <= w->maxSize && w->maxSize <= 66);
            }
        }
    };
    // Aim for 5000 hand-overs; how many fit in the time depends on the machine (under a
    // sanitizer on a loaded machine, a few hundred per second), so only their being whole is
    // checked, plus enough of them to mean something.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (windows < 5000 && juce::Time::getMillisecondCounter() < deadline)
    {
        run.log.requestPublish();
        takeAll();
        std::this_thread::yield();
    }
    stop = true;
    audio.join();
    takeAll();

    EXPECT_GE (windows, 100);
    EXPECT_LE (counted, recorded);
}

// The processor writes lines only while the marker file exists, one per second of timer ticks.
TEST (BlockTimingLog, ProcessorLogsWhileMarkerFileExists)
{
    const auto folder = DataFolder::get();
    ASSERT_TRUE (folder.createDirectory());
    const auto marker = folder.getChildFile (BlockTimingLog::markerFileName);
    const auto logFile = folder.getChildFile (BlockTimingLog::logFileName);
    logFile.deleteFile();

    ProcessorHarness h;
    h.prepare();
    auto second = [&] {
        for (int tick = 0; tick < 5; ++tick)
        {
            for (int b = 0; b < 19; ++b) // 200 ms of 512-sample blocks
            {
                auto buffer = h.makeBuffer (512);
                h.process (buffer);
            }
            h.processor.timerCallback();
        }
    };

    second();
    second();
    EXPECT_FALSE (logFile.exists());

    ASSERT_TRUE (marker.create());
    second(); // switches timing on
    second(); // first window
    second(); // its line
    marker.deleteFile();

    juce::StringArray lines;
    lines.addLines (logFile.loadFileAsString().trimEnd());
    ASSERT_GE (lines.size(), 1);
    const std::regex shape (R"(\d\d:\d\d:\d\d\.\d{3}  blk \d+ \([0-9.e+]+ ms\)  sz 512  sr 48000  avg .*us \(\d+\.\d%\)  max .*us \(\d+\.\d%\) @\+\d+\.\d{3}s  gapmax \d+\.\d\dms @\+\d+\.\d{3}s  hist<10/20/40/60/80/100/>= \d+(/\d+){6}  ui 0 scope 0  standby 0)");
    for (const auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), shape)) << line;

    // Switched off again: no further lines.
    const auto before = logFile.getSize();
    second();
    second();
    EXPECT_EQ (logFile.getSize(), before);
    logFile.deleteFile();
}

TEST (ProcessorTimer, ReportsLatencyChangeWithinOneTick)
{
    ProcessorHarness h;
    h.prepare();
    EXPECT_TRUE (h.processor.isTimerRunning());
    EXPECT_EQ (h.processor.getTimerInterval(), 200);
    EXPECT_EQ (h.processor.getLatencySamples(), 62);

    h.set ("kick_clip_os", 1.0f); // 2x
    auto buffer = h.makeBuffer (512);
    h.process (buffer); // the strip switches at its next piece
    EXPECT_EQ (h.processor.getLatencySamples(), 62);
    h.processor.timerCallback();
    EXPECT_EQ (h.processor.getLatencySamples(), 55);

    // The dry path follows: bypassed output is the input delayed by the new latency.
    h.set ("host_bypass", 1.0f);
    juce::AudioBuffer<float> in;
    for (int b = 0; b < 4; ++b)
    {
        auto block = h.makeBuffer (512);
        fillSine (block, 2, 90.0, 0.5f, 48000.0, (juce::int64) b * 512);
        in = block;
        h.process (block);
        if (b == 3)
        {
            for (int i = 55; i < 512; ++i)
                ASSERT_EQ (block.getSample (0, i), in.getSample (0, i - 55));
        }
    }
}
