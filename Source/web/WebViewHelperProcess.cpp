#include "WebViewHelperProcess.h"

#include "WebViewLog.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarvo
{
namespace
{
using Clock = std::chrono::steady_clock;

// After its input closes the helper ends by itself (and its web processes before it, within a
// few hundred milliseconds); closing waits that long for it, the reaper longer.
constexpr auto closeGrace = std::chrono::milliseconds (1500);
// These are the limits for one that does not end by itself.
constexpr auto endGrace = std::chrono::milliseconds (3000);
constexpr auto terminateGrace = std::chrono::milliseconds (2000);
constexpr auto reapPeriod = std::chrono::milliseconds (20);
constexpr int readChunk = 65536;
constexpr int maxReadsPerWake = 16;

juce::String describeWaitStatus (int status)
{
    if (WIFEXITED (status))
        return "exited with status " + juce::String (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return juce::String ("was ended by signal ") + juce::String (WTERMSIG (status)) + " (" + juce::String (strsignal (WTERMSIG (status))) + ")";
    return "ended";
}

// What of the host's environment the helper does not get: what would load other code into GTK,
// GLib or WebKit, or replace the libraries and modules they load with a host's own. Hosts that
// bring their libraries along set such paths for their own, often older copies (GTK 2 modules,
// GLib, pixbuf loaders, input method caches), which break the helper's toolkit or take it over;
// a preloaded library runs inside the helper and its web process. GLib's debug switch would end
// the helper at a harmless warning. WebKit's inspector servers would open the page to the
// network, and its exec path and injected bundle would run other programs as its processes.
// The rest is the user's desktop (display, locale, input method, scale, session bus,
// accessibility, temporary folder) and passes unchanged.
constexpr const char* withheldVariables[] = {
    "LD_PRELOAD",
    "LD_LIBRARY_PATH",
    "LD_AUDIT",
    "GTK_MODULES",
    "GTK3_MODULES",
    "GTK_PATH",
    "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",
    "GTK_IM_MODULE_FILE",
    "GIO_MODULE_DIR",
    "GIO_EXTRA_MODULES",
    "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR",
    "GST_PLUGIN_PATH",
    "GST_PLUGIN_PATH_1_0",
    "GST_PLUGIN_SYSTEM_PATH",
    "GST_PLUGIN_SYSTEM_PATH_1_0",
    "GST_REGISTRY",
    "GST_REGISTRY_1_0",
    "G_DEBUG",
    "WEBKIT_INSPECTOR_SERVER",
    "WEBKIT_INSPECTOR_HTTP_SERVER",
    "WEBKIT_EXEC_PATH",
    "WEBKIT_INJECTED_BUNDLE_PATH",
};

std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> kept;
    for (auto** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);
        const auto name = entry.substr (0, entry.find ('='));
        if (std::none_of (std::begin (withheldVariables), std::end (withheldVariables), [&] (const char* w) { return name == w; }))
            kept.push_back (entry);
    }
    return kept;
}

// Waits for helpers whose owners are gone: terminates those that outstay their grace, kills
// those that ignore that, and reaps them all. Its own thread runs only while there is work; at
// unload (or exit) whatever is left is killed and reaped at once.
class ChildReaper
{
public:
    static ChildReaper& instance()
    {
        static ChildReaper reaper;
        return reaper;
    }

    void adopt (pid_t pid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        children.push_back ({ pid, Clock::now() + endGrace, false });
        if (! worker.joinable())
            worker = std::thread ([this] { run(); });
        wakeUp.notify_all();
    }

    ~ChildReaper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            quitting = true;
            wakeUp.notify_all();
        }
        if (worker.joinable())
            worker.join();
        for (auto& child : children)
        {
            kill (child.pid, SIGKILL);
            waitpid (child.pid, nullptr, 0);
        }
    }

private:
    struct Child
    {
        pid_t pid;
        Clock::time_point deadline;
        bool terminated;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! quitting)
        {
            const auto now = Clock::now();
            for (auto it = children.begin(); it != children.end();)
            {
                const auto result = waitpid (it->pid, nullptr, WNOHANG);
                if (result == it->pid || (result < 0 && errno == ECHILD))
                {
                    it = children.erase (it);
                    continue;
                }
                if (now >= it->deadline)
                {
                    kill (it->pid, it->terminated ? SIGKILL : SIGTERM);
                    it->deadline = now + terminateGrace;
                    it->terminated = true;
                }
                ++it;
            }
            if (children.empty())
                wakeUp.wait (lock);
            else
                wakeUp.wait_for (lock, reapPeriod);
        }
    }

    std::mutex mutex;
    std::condition_variable wakeUp;
    std::vector<Child> children;
    bool quitting = false;
    std::thread worker;
};
} // namespace

//==============================================================================================
// What the I/O thread hands to the message thread. It outlives its process object (a posted
// delivery may still be queued), and delivers nothing once the owner has gone.
struct WebViewHelperProcess::Inbox : std::enable_shared_from_this<Inbox>
{
    struct Item
    {
        bool ended;
        juce::String text;
    };

    // The end always goes in; a line only while there is room.
    void push (Item item, size_t bytes)
    {
        bool post = false;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (! item.ended && (items.size() >= maxInboxLines || queuedBytes + bytes > maxInboxBytes))
            {
                ++dropped;
                return;
            }
            queuedBytes += bytes;
            items.push_back (std::move (item));
            post = ! posted;
            posted = true;
        }
        if (post)
            juce::MessageManager::callAsync ([self = shared_from_this()] { self->deliver(); });
    }

    void deliver()
    {
        std::vector<Item> batch;
        size_t droppedLines = 0;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            batch.swap (items);
            std::swap (droppedLines, dropped);
            queuedBytes = 0;
            posted = false;
        }
        if (droppedLines > 0)
            WebViewLog::write (juce::String ((juce::int64) droppedLines)
                               + " lines from the web view helper were dropped: they came faster than the plug-in took them");
        for (auto& item : batch)
        {
            // A handler may destroy the owner; nothing more is delivered then.
            if (owner == nullptr)
                return;
            if (item.ended)
                onEnded (item.text);
            else
                onLine (item.text);
        }
    }

    std::mutex mutex;
    std::vector<Item> items;
    size_t queuedBytes = 0, dropped = 0;
    bool posted = false;
    WebViewHelperProcess* owner = nullptr; // message thread only
    LineHandler onLine;
    EndHandler onEnded;
};

//==============================================================================================
WebViewHelperProcess::WebViewHelperProcess (LineHandler onLine, EndHandler onEnded) : inbox (std::make_shared<Inbox>())
{
    inbox->owner = this;
    inbox->onLine = std::move (onLine);
    inbox->onEnded = std::move (onEnded);
}

WebViewHelperProcess::~WebViewHelperProcess()
{
    inbox->owner = nullptr;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
    }
    if (io.joinable())
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = write (wake, &one, sizeof (one));
        io.join();
    }
    for (int* fd : { &toHelper, &fromHelper, &errorsFromHelper, &wake })
        closeFd (*fd);
}

void WebViewHelperProcess::closeFd (int& fd)
{
    if (fd >= 0)
        close (fd);
    fd = -1;
}

bool WebViewHelperProcess::start (const juce::File& program, const juce::StringArray& arguments, juce::String& error)
{
    int input[2] = { -1, -1 }, output[2] = { -1, -1 }, errors[2] = { -1, -1 };
    wake = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || pipe2 (input, O_CLOEXEC) != 0 || pipe2 (output, O_CLOEXEC) != 0 || pipe2 (errors, O_CLOEXEC) != 0)
    {
        error = "cannot create pipes: " + juce::String (std::strerror (errno));
        for (int fd : { input[0], input[1], output[0], output[1], errors[0], errors[1] })
            if (fd >= 0)
                close (fd);
        return false;
    }

    // Only the three pipe ends survive into the helper, as its standard streams.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // The host's blocked or ignored signals are not the helper's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM })
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = program.getFullPathName().toStdString();
    std::vector<std::string> strings { path };
    for (const auto& a : arguments)
        strings.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    auto environment = helperEnvironment();
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const int result = posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    close (input[0]);
    close (output[1]);
    close (errors[1]);
    toHelper = input[1];
    fromHelper = output[0];
    errorsFromHelper = errors[0];

    if (result != 0)
    {
        pid = 0;
        error = "cannot start " + juce::String (path) + ": " + juce::String (std::strerror (result));
        return false;
    }

    for (int fd : { toHelper, fromHelper, errorsFromHelper })
        fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    io = std::thread ([this] { run(); });
    return true;
}

void WebViewHelperProcess::send (const juce::String& line)
{
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        if (stopping)
            return;
        const auto bytes = line.getNumBytesAsUTF8();
        if (queued.size() + bytes + 1 > maxQueuedBytes)
        {
            if (! dropNoteLogged)
                WebViewLog::write ("the web view helper is not reading its input; lines for it are dropped");
            dropNoteLogged = true;
            return;
        }
        queued.append (line.toRawUTF8(), bytes);
        queued += '\n';
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write (wake, &one, sizeof (one));
}

//==============================================================================================
void WebViewHelperProcess::run()
{
    // A write to a helper that has gone must fail with EPIPE here, not end the host.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            if (stopping)
                break;
            if (toHelper < 0)
                queued.clear();
            else if (outgoing.empty())
                outgoing.swap (queued);
        }

        pollfd fds[4];
        int count = 0;
        fds[count++] = { wake, POLLIN, 0 };
        if (fromHelper >= 0)
            fds[count++] = { fromHelper, POLLIN, 0 };
        if (errorsFromHelper >= 0)
            fds[count++] = { errorsFromHelper, POLLIN, 0 };
        if (toHelper >= 0 && ! outgoing.empty())
            fds[count++] = { toHelper, POLLOUT, 0 };

        if (! pump (fds, count))
        {
            finishAfterEnd();
            return;
        }
    }

    // The owner has gone: end of input tells the helper to end too. Closing waits for it, so
    // that nothing of the editor is left once it is closed; a helper that takes longer is left
    // to the reaper.
    closeFd (toHelper);
    if (! awaitEnd (Clock::now() + closeGrace))
        ChildReaper::instance().adopt (pid);
}

// True once the helper has ended (and been reaped). Its output is read meanwhile, so it is
// never kept waiting to write its last words.
bool WebViewHelperProcess::awaitEnd (Clock::time_point deadline)
{
    for (;;)
    {
        const auto result = waitpid (pid, nullptr, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;

        pollfd fds[2];
        int count = 0;
        for (int fd : { fromHelper, errorsFromHelper })
            if (fd >= 0)
                fds[count++] = { fd, POLLIN, 0 };
        if (poll (fds, (nfds_t) count, (int) reapPeriod.count()) <= 0)
            continue;
        for (int i = 0; i < count; ++i)
            if (fds[i].revents != 0 && fds[i].fd == fromHelper)
                discardOutput();
            else if (fds[i].revents != 0)
                readLines (errorsFromHelper, errorLines, true);
    }
}

void WebViewHelperProcess::discardOutput()
{
    char buffer[readChunk];
    for (;;)
    {
        const auto n = read (fromHelper, buffer, sizeof (buffer));
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            closeFd (fromHelper);
        return;
    }
}

// One round of waiting and moving data; false once the helper has closed its output.
bool WebViewHelperProcess::pump (pollfd* fds, int count)
{
    if (poll (fds, (nfds_t) count, -1) < 0)
        return errno == EINTR || errno == EAGAIN;

    for (int i = 0; i < count; ++i)
    {
        if (fds[i].revents == 0)
            continue;
        if (fds[i].fd == wake)
        {
            uint64_t value;
            [[maybe_unused]] const auto n = read (wake, &value, sizeof (value));
        }
        else if (fds[i].fd == fromHelper)
            readLines (fromHelper, lines, false);
        else if (fds[i].fd == errorsFromHelper)
            readLines (errorsFromHelper, errorLines, true);
        else if (fds[i].fd == toHelper)
            writeQueued();
    }
    return fromHelper >= 0;
}

void WebViewHelperProcess::readLines (int& fd, Incoming& incoming, bool isErrorStream)
{
    char buffer[readChunk];
    for (int reads = 0; reads < maxReadsPerWake; ++reads)
    {
        const auto n = read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0)
        {
            closeFd (fd);
            return;
        }

        // What follows the cut of an over-long line is still that line, never a line of its own.
        std::string_view chunk (buffer, (size_t) n);
        for (;;)
        {
            const auto end = chunk.find ('\n');
            if (! incoming.discarding)
                incoming.partial.append (chunk.substr (0, end));
            if (incoming.partial.size() > maxLineBytes)
            {
                WebViewLog::write ("the web view helper wrote a line longer than the limit; it was dropped");
                incoming.partial.clear();
                incoming.discarding = true;
            }
            if (end == std::string_view::npos)
                break;
            if (! incoming.discarding)
                lineRead (incoming.partial, isErrorStream);
            incoming.partial.clear();
            incoming.discarding = false;
            chunk.remove_prefix (end + 1);
        }
    }
}

void WebViewHelperProcess::lineRead (std::string_view text, bool isErrorStream)
{
    auto line = juce::String::fromUTF8 (text.data(), (int) text.size());
    if (! isErrorStream)
    {
        lastLineMs = juce::Time::getMillisecondCounterHiRes();
        inbox->push ({ false, std::move (line) }, text.size());
        return;
    }
    line = line.trimEnd();
    if (line.isEmpty())
        return;
    lastErrorLine = line;
    if (loggedErrorLines++ < maxLoggedErrorLines)
        WebViewLog::write ("helper: " + line);
    else
        ++unloggedErrorLines;
}

void WebViewHelperProcess::writeQueued()
{
    const auto n = write (toHelper, outgoing.data(), outgoing.size());
    if (n > 0)
        outgoing.erase (0, (size_t) n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    {
        closeFd (toHelper);
        outgoing.clear();
    }
}

// The helper closed its output: it is ending (or broken). Wait for it, keeping its last words
// from stderr, and report how it ended.
void WebViewHelperProcess::endByForce()
{
    // Under the lock the helper is not yet reaped (the I/O thread marks it ending first), so its
    // process id cannot have gone to another process.
    const std::lock_guard<std::mutex> lock (queueLock);
    if (pid > 0 && ! ending)
        kill (pid, SIGKILL);
}

void WebViewHelperProcess::finishAfterEnd()
{
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        ending = true;
    }
    closeFd (toHelper);
    const auto deadline = Clock::now() + endGrace;
    int status = 0;
    bool reaped = false, forced = false, reapedElsewhere = false;

    while (! reaped)
    {
        {
            const std::lock_guard<std::mutex> lock (queueLock);
            if (stopping)
                break;
        }
        const auto result = waitpid (pid, &status, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD))
        {
            // A host that reaps every child itself leaves no status to read.
            reapedElsewhere = result < 0;
            reaped = true;
            break;
        }
        if (Clock::now() >= deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            reaped = forced = true;
            break;
        }
        pollfd fds[2] = { { wake, POLLIN, 0 }, { errorsFromHelper, POLLIN, 0 } };
        if (poll (fds, errorsFromHelper >= 0 ? 2 : 1, (int) reapPeriod.count()) > 0 && errorsFromHelper >= 0 && fds[1].revents != 0)
            readLines (errorsFromHelper, errorLines, true);
    }

    if (! reaped)
    {
        // The owner has gone meanwhile: closing waits for the end as it does below.
        if (! awaitEnd (Clock::now() + closeGrace))
            ChildReaper::instance().adopt (pid);
        return;
    }

    if (unloggedErrorLines > 0)
        WebViewLog::write ("helper: " + juce::String (unloggedErrorLines) + " more lines of error output were not logged");
    auto why = forced            ? juce::String ("closed its output but did not end, and was killed")
               : reapedElsewhere ? juce::String ("ended")
                                 : describeWaitStatus (status);
    if (lastErrorLine.isNotEmpty())
        why << " (" << lastErrorLine << ")";
    inbox->push ({ true, why }, 0);
}
} // namespace tarvo
