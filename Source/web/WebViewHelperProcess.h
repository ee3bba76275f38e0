#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace tarvo
{
// The web view helper as a child process that talks in lines over pipes. The program is
// started directly (no shell, no search path) with an empty signal mask, default signal
// actions, none of the host's other file descriptors and the host's environment without what
// would load other code into its toolkit (see helperEnvironment). One thread of its own does
// all the reading and writing, so the message thread never waits for the helper: lines to the
// helper are queued, lines from it and its end arrive on the message thread, in order, through
// the framework's message queue. The helper's stderr goes to the web view log.
//
// Destroying the object closes the helper's input (its sign to end) and waits a moment for the
// helper to end; one that takes longer is left to a process-wide reaper, which ends it by force
// if it takes too long.
class WebViewHelperProcess
{
public:
    using LineHandler = std::function<void (const juce::String& line)>;
    using EndHandler = std::function<void (const juce::String& why)>;

    // The handlers run on the message thread and may destroy this object.
    WebViewHelperProcess (LineHandler onLine, EndHandler onEnded);
    ~WebViewHelperProcess();

    // False, with the reason, when the program cannot be started.
    bool start (const juce::File& program, const juce::StringArray& arguments, juce::String& error);

    // Queues one line (a newline is added). Never blocks.
    void send (const juce::String& line);

    pid_t getProcessId() const { return pid; }

    // Kills a helper that no longer answers; its end then arrives as any other end does.
    void endByForce();

    // When the last line from the helper was read (juce::Time::getMillisecondCounterHiRes()),
    // whether or not the message thread has taken it yet; 0 before the first.
    double getLastLineMs() const { return lastLineMs.load(); }

    // Lines of the helper's stderr written to the log per run; the rest are only counted.
    static constexpr int maxLoggedErrorLines = 200;
    // Input the helper has not read yet beyond this is dropped, not queued.
    static constexpr size_t maxQueuedBytes = 64u << 20;
    // A longer line from the helper is dropped whole, up to its end.
    static constexpr size_t maxLineBytes = 64u << 20;
    // Lines from the helper waiting for the message thread beyond these are dropped (and counted
    // in the log): a page that floods its helper cannot fill the host's memory.
    static constexpr size_t maxInboxLines = 10000;
    static constexpr size_t maxInboxBytes = 2 * maxLineBytes;

private:
    struct Inbox;

    // What has been read of one of the helper's output streams.
    struct Incoming
    {
        std::string partial;
        bool discarding = false; // the rest of a line over the limit
    };

    void run();
    bool pump (pollfd* fds, int count);
    void readLines (int& fd, Incoming& incoming, bool isErrorStream);
    void lineRead (std::string_view line, bool isErrorStream);
    void writeQueued();
    void finishAfterEnd();
    bool awaitEnd (std::chrono::steady_clock::time_point deadline);
    void discardOutput();
    void closeFd (int& fd);

    std::shared_ptr<Inbox> inbox;
    pid_t pid = 0;
    int toHelper = -1, fromHelper = -1, errorsFromHelper = -1, wake = -1;

    std::mutex queueLock; // guards queued, stopping and ending
    std::string queued;
    bool stopping = false;
    bool ending = false; // the helper closed its output; only the I/O thread signals it now
    bool dropNoteLogged = false;

    // I/O thread only
    std::string outgoing;
    Incoming lines, errorLines;
    int loggedErrorLines = 0, unloggedErrorLines = 0;
    juce::String lastErrorLine;

    std::atomic<double> lastLineMs { 0.0 };
    std::thread io;

    JUCE_DECLARE_NON_COPYABLE (WebViewHelperProcess)
};
} // namespace tarvo
