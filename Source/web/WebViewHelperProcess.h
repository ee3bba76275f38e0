#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <thread>

namespace tarvo
{
// The web view helper as a child process that talks in lines over pipes. The program is
// started directly (no shell, no search path) with an empty signal mask, default signal
// actions and none of the host's other file descriptors. One thread of its own does all the
// reading and writing, so the message thread never waits for the helper: lines to the helper
// are queued, lines from it and its end arrive on the message thread, in order, through the
// framework's message queue. The helper's stderr goes to the web view log.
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

    // Lines of the helper's stderr written to the log per run; the rest are only counted.
    static constexpr int maxLoggedErrorLines = 200;
    // Input the helper has not read yet beyond this is dropped, not queued.
    static constexpr size_t maxQueuedBytes = 64u << 20;
    static constexpr size_t maxLineBytes = 64u << 20;

private:
    struct Inbox;

    void run();
    bool pump (pollfd* fds, int count);
    void readLines (int& fd, std::string& partial, bool isErrorStream);
    void writeQueued();
    void finishAfterEnd();
    bool awaitEnd (std::chrono::steady_clock::time_point deadline);
    void discardOutput();
    void closeFd (int& fd);

    std::shared_ptr<Inbox> inbox;
    pid_t pid = 0;
    int toHelper = -1, fromHelper = -1, errorsFromHelper = -1, wake = -1;

    std::mutex queueLock; // guards queued and stopping
    std::string queued;
    bool stopping = false;
    bool dropNoteLogged = false;

    // I/O thread only
    std::string outgoing, partialLine, partialError;
    int loggedErrorLines = 0, unloggedErrorLines = 0;
    juce::String lastErrorLine;

    std::thread io;

    JUCE_DECLARE_NON_COPYABLE (WebViewHelperProcess)
};
} // namespace tarvo
