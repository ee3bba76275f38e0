/*
 * Implements the log with one Writer built on first use. write stamps a line and hands it to add,
 * which queues the line's UTF-8 bytes under the mutex and starts the writer thread the first time.
 * The thread waits for new lines, gathers a burst, swaps the queue out and appends it to the file
 * with the lock released, then moves done forward. flush waits on done, and the destructor lets
 * the thread drain the queue before joining it.
 */
#include "WebViewLog.h"

#include "storage/DataFolder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace WebViewLog
{
namespace
{
juce::String stamped (const juce::String& text)
{
    // The time prefix and the newline are added here; \r and \n each become one space, so "a\r\nb"
    // becomes "a  b".
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S ") + text.replaceCharacters ("\r\n", "  ") + "\n";
}

class Writer
{
public:
    static Writer& instance()
    {
        static Writer writer;
        return writer;
    }

    void add (const juce::String& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto bytes = line.getNumBytesAsUTF8();
        // A line that would push the queue past maxQueuedBytes is only counted in dropped. It
        // still counts in added, so flush does not wait for it.
        if (queued.size() + bytes > maxQueuedBytes)
            ++dropped;
        else
            queued.append (line.toRawUTF8(), bytes);
        ++added;
        // The thread starts with the first line, so a process that never logs never creates it.
        if (! thread.joinable())
            thread = std::thread ([this] { run(); });
        wake.notify_all();
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Only lines added before this call are awaited, so writers that keep adding lines cannot
        // hold flush back.
        const auto target = added;
        // A nonzero flushing cuts the thread's gathering pause short.
        ++flushing;
        wake.notify_all();
        written.wait (lock, [&] { return done >= target; });
        --flushing;
    }

    ~Writer()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
            wake.notify_all();
        }
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            wake.wait (lock, [this] { return quitting || done < added; });
            // Lines come in bursts (a page that logs every frame): they are gathered for a moment
            // so that the file is opened once per burst, however fast this thread runs.
            wake.wait_for (lock, gatherTime, [this] { return quitting || flushing > 0; });
            // The thread quits only once every added line is handled, so lines queued before
            // destruction still reach the file.
            if (done == added && quitting)
                return;
            std::string batch;
            batch.swap (queued);
            const auto lost = dropped;
            // target is taken under the lock together with the swap. Lines added during the append
            // stay queued for the next round, and done then covers exactly what was taken.
            const auto target = added;
            dropped = 0;

            // The disk is written without the lock, so add never waits on the file.
            lock.unlock();
            // The count of dropped lines goes after the lines that made it.
            if (lost > 0)
                batch += stamped (juce::String ((juce::int64) lost) + " lines of this log were dropped: they came faster than they could be written").toStdString();
            append (batch);
            lock.lock();

            done = target;
            written.notify_all();
        }
    }

    // If the directory cannot be made or the file cannot be opened, the batch is lost. done still
    // advances, so flush returns.
    static void append (const std::string& text)
    {
        const auto log = file();
        // A file already past maxBytes becomes the old one before this batch goes in. The new
        // batch then starts a fresh file.
        if (log.getSize() > maxBytes)
            log.moveFileTo (log.getSiblingFile (oldFileName));
        if (! log.getParentDirectory().createDirectory())
            return;
        // FileOutputStream appends at the end of an existing file.
        juce::FileOutputStream out (log);
        if (out.openedOk())
            out.write (text.data(), text.size());
    }

    static constexpr std::chrono::milliseconds gatherTime { 50 };

    std::mutex mutex;
    std::condition_variable wake, written;
    int flushing = 0;
    std::string queued;
    size_t dropped = 0;
    juce::uint64 added = 0, done = 0; // lines handed in, lines handled by the thread
    bool quitting = false;
    std::thread thread;
};
} // namespace

juce::File file() { return DataFolder::get().getChildFile (fileName); }

void write (const juce::String& text) { Writer::instance().add (stamped (text)); }

void flush() { Writer::instance().flush(); }
} // namespace WebViewLog
