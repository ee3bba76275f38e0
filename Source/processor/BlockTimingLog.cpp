/*
 * Times audio blocks on the audio thread and hands the results to the message thread as text
 * lines. recordBlock adds each block to a running Stats window. When the message thread has called
 * requestPublish, the next recordBlock moves that window into a free slot of the ring and starts a
 * new one at that block's start. takeWindow pops the oldest unread slot, and formatLine turns it
 * into one line. blockStarting and blockSkipped note when timing was switched off, so a resumed
 * run starts afresh instead of counting the pause as a gap.
 */
#include "BlockTimingLog.h"

namespace
{
double microseconds (BlockTimingLog::Clock::duration d)
{
    return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (d).count() / 1000.0;
}

// Shortest form with at most six significant digits, like printf's %g.
juce::String general (double value)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

// Fixed-point text with the given number of decimals, e.g. fixed (0.1875, 3) gives "0.188".
juce::String fixed (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    return text;
}
} // namespace

// After one or more untimed blocks, hasPrevious is cleared so recordBlock re-anchors windowStart
// and lastBlockEnd at this block, rather than reporting the untimed stretch as a gap between
// blocks.
void BlockTimingLog::blockStarting()
{
    if (! timingWasEnabled)
        hasPrevious = false;
    timingWasEnabled = true;
}

void BlockTimingLog::blockSkipped()
{
    timingWasEnabled = false;
}

void BlockTimingLog::recordBlock (Clock::time_point start, Clock::time_point end, int numSamples, double sampleRate,
                                  bool inStandby)
{
    // The exchange both reads and clears the request, so each request publishes at most one
    // window. The window is published before this block is added, so it ends where this block
    // starts.
    if (publishRequest.exchange (false, std::memory_order_acq_rel))
    {
        // 0 when nothing was timed yet, because windowStart is not yet anchored.
        window.windowUs = hasPrevious ? microseconds (start - windowStart) : 0.0;
        const int written = slotsWritten.load (std::memory_order_relaxed);
        // written - read is the number of unread slots. Writing only while at most three are
        // unread keeps the producer off a slot the reader may still be copying. Otherwise the
        // window is dropped.
        if (written - slotsRead.load (std::memory_order_acquire) <= numSlots - 1)
        {
            // E.g. written 6 uses slot 2.
            slots[(size_t) (written % numSlots)] = window;
            // The release store makes the slot's contents visible before the reader's acquire load
            // sees the new count.
            slotsWritten.store (written + 1, std::memory_order_release);
        }
        window = {};
        windowStart = start;
    }

    if (! hasPrevious)
    {
        windowStart = lastBlockEnd = start;
        hasPrevious = true;
    }

    // The block's real-time length: 480 samples at 48000 Hz gives 10000 us. A rate of zero or
    // below falls back to 48 kHz so the percentages stay finite.
    const double budget = numSamples * 1.0e6 / (sampleRate > 0.0 ? sampleRate : 48000.0);
    // Time spent outside processing since the last block ended. Right after re-anchoring, start
    // equals lastBlockEnd, so the gap is 0.
    const double gapUs = microseconds (start - lastBlockEnd);
    const double at = microseconds (start - windowStart) * 1.0e-6;
    const double procUs = microseconds (end - start);
    lastBlockEnd = end;

    // The first block of a window sets the budget, the rate and the size range; later blocks only
    // widen the range.
    if (window.blocks == 0)
    {
        window.budgetUs = budget;
        window.sampleRate = sampleRate; // travels with the window, so the log never reads the processor's
        window.minSize = window.maxSize = numSamples;
    }
    else
    {
        window.minSize = juce::jmin (window.minSize, numSamples);
        window.maxSize = juce::jmax (window.maxSize, numSamples);
    }
    window.blocks += 1;
    if (inStandby)
        window.standbyBlocks += 1;

    window.totalUs += procUs;
    if (procUs > window.maxUs)
    {
        window.maxUs = procUs;
        window.maxAt = at;
    }
    if (gapUs > window.maxGapUs)
    {
        window.maxGapUs = gapUs;
        window.maxGapAt = at;
    }

    // E.g. 3750 us against a 10000 us budget is 37.5%, which goes to bin 2 (<40).
    const double pct = procUs * 100.0 / budget;
    const int bin = pct < 10.0 ? 0 : pct < 20.0 ? 1
                                 : pct < 40.0   ? 2
                                 : pct < 60.0   ? 3
                                 : pct < 80.0   ? 4
                                 : pct < 100.0  ? 5
                                                : 6;
    window.histogram[(size_t) bin] += 1;
}

// The reader's acquire load pairs with the writer's release, so the slot is complete when it is
// copied. The release store of slotsRead frees the slot only after the copy.
std::optional<BlockTimingLog::Stats> BlockTimingLog::takeWindow()
{
    const int read = slotsRead.load (std::memory_order_relaxed);
    if (read == slotsWritten.load (std::memory_order_acquire))
        return std::nullopt;

    const Stats stats = slots[(size_t) (read % numSlots)];
    slotsRead.store (read + 1, std::memory_order_release);
    return stats;
}

// The averages divide by s.blocks and s.budgetUs; runTimingLog formats only windows with blocks
// above zero.
juce::String BlockTimingLog::formatLine (const Stats& s, int openEditors, int scopeViewers, juce::Time now)
{
    juce::String line;
    line << now.formatted ("%H:%M:%S") << "." << juce::String (now.getMilliseconds()).paddedLeft ('0', 3);
    line << "  blk " << s.blocks << " (" << general (s.windowUs / 1000.0) << " ms)";
    line << "  sz " << s.minSize;
    if (s.maxSize != s.minSize)
        line << "-" << s.maxSize;
    line << "  sr " << general (s.sampleRate);
    // E.g. 50 blocks totalling 90000 us against a 10000 us budget print "avg 1800us (18.0%)".
    line << "  avg " << general (s.totalUs / s.blocks) << "us (" << fixed (s.totalUs * 100.0 / s.blocks / s.budgetUs, 1) << "%)";
    line << "  max " << general (s.maxUs) << "us (" << fixed (s.maxUs * 100.0 / s.budgetUs, 1) << "%) @+" << fixed (s.maxAt, 3) << "s";
    line << "  gapmax " << fixed (s.maxGapUs / 1000.0, 2) << "ms @+" << fixed (s.maxGapAt, 3) << "s";
    line << "  hist<10/20/40/60/80/100/>= ";
    for (size_t i = 0; i < s.histogram.size(); ++i)
        line << (i > 0 ? "/" : "") << s.histogram[i];
    line << "  ui " << openEditors << " scope " << scopeViewers << "  standby " << s.standbyBlocks;
    return line + "\n";
}
