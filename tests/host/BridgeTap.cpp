// A test instrument on the line between the plug-in and its web view helper. A test copies the
// bundle, renames the real helper to "grumbolt-webview.real" and puts this program in its place.
// The plug-in starts this program as its helper; it starts a relay process of its own and then
// becomes the real helper (same process, same arguments), whose input and output now go through
// the relay, which passes every line both ways unchanged. The page, the web view and the bridge
// are the real ones. The plug-in runs the helper in its multi-view mode, one view per editor;
// for each view N (GRUMBOLT_TAP_DIR names the folder) the relay also:
//  - appends to <folder>/<pid>.<N>.log every event the plug-in sends the view's page except the
//    high-rate streams (but those GRUMBOLT_TAP_STREAMS names), the view's lines from the helper
//    that are not page messages, and the lines it hands over, all unwrapped;
//  - hands every line written into the FIFO <folder>/<pid>.<N>.in to the plug-in as a message
//    from the view's page. Answers to the calls it made itself (result ids from callIdBase on)
//    are logged and kept from the page, which never made those calls.
// The files are named by the helper's process id and the view's id; the FIFO is there from the
// view's open line until it has closed. The relay ends when the helper's output ends, and removes
// the FIFOs.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr long long callIdBase = 900000000;
constexpr const char* streamEvents[] { "meter", "fft", "scope", "mseg", "msegState", "viz" };

struct Stream
{
    int fd = -1;
    std::string pending; // input: a partial line; output: bytes not yet written
};

void setNonBlocking (int fd) { fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK); }

// Reads what is there; calls onLine for each complete line. False at the end of the stream.
template <typename OnLine>
bool readLines (Stream& in, OnLine&& onLine)
{
    char buffer[65536];
    for (;;)
    {
        const auto n = read (in.fd, buffer, sizeof (buffer));
        if (n > 0)
        {
            in.pending.append (buffer, (size_t) n);
            for (size_t end; (end = in.pending.find ('\n')) != std::string::npos;)
            {
                onLine (std::string_view (in.pending).substr (0, end));
                in.pending.erase (0, end + 1);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool flush (Stream& out)
{
    while (! out.pending.empty())
    {
        const auto n = write (out.fd, out.pending.data(), out.pending.size());
        if (n > 0)
            out.pending.erase (0, (size_t) n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        else
        {
            out.pending.clear(); // the reader is gone
            return false;
        }
    }
    return true;
}

void appendLine (int fd, std::string_view line)
{
    std::string text (line);
    text += '\n';
    for (size_t done = 0; done < text.size();)
    {
        const auto n = write (fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            return;
        done += n > 0 ? (size_t) n : 0;
    }
}

// The plug-in writes events as {"event":{"eventId":"NAME","payload":...}}.
std::string_view eventIdOf (std::string_view line)
{
    constexpr std::string_view prefix = "{\"event\":{\"eventId\":\"";
    if (line.substr (0, prefix.size()) != prefix)
        return {};
    const auto rest = line.substr (prefix.size());
    return rest.substr (0, rest.find ('"'));
}

bool isOwnCompletion (std::string_view line)
{
    if (eventIdOf (line) != "__juce__complete")
        return false;
    const auto at = line.find ("\"promiseId\":");
    return at != std::string_view::npos && std::atoll (line.data() + at + 12) >= callIdBase;
}

bool isStream (std::string_view eventId)
{
    for (const auto* name : streamEvents)
        if (eventId == name)
            return true;
    return false;
}

// Streams named in GRUMBOLT_TAP_STREAMS (comma-separated) are logged too.
bool isLoggedStream (std::string_view eventId)
{
    static const std::string wanted = [] {
        const char* names = std::getenv ("GRUMBOLT_TAP_STREAMS");
        return "," + std::string (names != nullptr ? names : "") + ",";
    }();
    return wanted.find ("," + std::string (eventId) + ",") != std::string::npos;
}

std::string realHelper()
{
    char path[PATH_MAX];
    const auto n = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (n <= 0)
        return {};
    path[n] = 0;
    return std::string (path) + ".real";
}

// A view's line, {"view":N,"line":LINE}: N and LINE, or 0.
std::pair<int, std::string_view> unwrap (std::string_view line)
{
    constexpr std::string_view prefix = "{\"view\":", middle = ",\"line\":";
    if (line.substr (0, prefix.size()) != prefix || line.empty() || line.back() != '}')
        return { 0, {} };
    const auto idEnd = line.find (middle);
    if (idEnd == std::string_view::npos)
        return { 0, {} };
    const int id = std::atoi (std::string (line.substr (prefix.size(), idEnd - prefix.size())).c_str());
    const auto inner = line.substr (idEnd + middle.size());
    return { id, inner.substr (0, inner.size() - 1) };
}

std::string wrap (int id, std::string_view line) { return "{\"view\":" + std::to_string (id) + ",\"line\":" + std::string (line) + "}"; }

// The number after a prefix in a line, or 0.
int numberAfter (std::string_view line, std::string_view prefix)
{
    return line.substr (0, prefix.size()) == prefix ? std::atoi (std::string (line.substr (prefix.size(), 12)).c_str()) : 0;
}

// One view's files.
struct ViewFiles
{
    ViewFiles (const std::string& base, int id) : name (base + "." + std::to_string (id))
    {
        log = open ((name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // Opened for writing too, so that the FIFO never reports an end between two writers.
        if (mkfifo ((name + ".in").c_str(), 0600) == 0)
            fifo.fd = open ((name + ".in").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~ViewFiles()
    {
        unlink ((name + ".in").c_str());
        for (int fd : { log, fifo.fd })
            if (fd >= 0)
                close (fd);
    }
    ViewFiles (const ViewFiles&) = delete;
    ViewFiles& operator= (const ViewFiles&) = delete;

    std::string name;
    int log = -1;
    Stream fifo;
};

// Passes lines between the plug-in and the helper until the helper's output ends.
void relay (const std::string& base, Stream& toHelper, Stream& fromHelper)
{
    Stream fromPlugin { 0, {} }, toPlugin { 1, {} };
    for (const int fd : { 0, 1, toHelper.fd, fromHelper.fd })
        setNonBlocking (fd);
    std::map<int, std::unique_ptr<ViewFiles>> views;
    const auto logTo = [&views] (int id, std::string_view line) {
        if (const auto found = views.find (id); found != views.end())
            appendLine (found->second->log, line);
    };

    bool pluginOpen = true, helperOpen = true;
    while (helperOpen)
    {
        std::vector<pollfd> fds { { pluginOpen ? fromPlugin.fd : -1, POLLIN, 0 },
                                  { fromHelper.fd, POLLIN, 0 },
                                  { toPlugin.pending.empty() ? -1 : toPlugin.fd, POLLOUT, 0 },
                                  { toHelper.pending.empty() ? -1 : toHelper.fd, POLLOUT, 0 } };
        std::vector<int> fifoViews;
        for (auto& [id, files] : views)
        {
            fds.push_back ({ files->fifo.fd, POLLIN, 0 });
            fifoViews.push_back (id);
        }
        if (poll (fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;

        if (pluginOpen && fds[0].revents != 0)
            pluginOpen = readLines (fromPlugin, [&] (std::string_view line) {
                if (const int opened = numberAfter (line, "{\"open\":{\"view\":"); opened > 0)
                    views[opened] = std::make_unique<ViewFiles> (base, opened);
                const auto [id, inner] = unwrap (line);
                if (const auto eventId = eventIdOf (inner); ! eventId.empty() && (! isStream (eventId) || isLoggedStream (eventId)))
                    logTo (id, inner);
                if (! isOwnCompletion (inner))
                    (toHelper.pending += line) += '\n';
            });
        if (fds[1].revents != 0)
            helperOpen = readLines (fromHelper, [&] (std::string_view line) {
                const auto [id, inner] = unwrap (line);
                if (inner.substr (0, 12) != "{\"eventId\":\"")
                    logTo (id, inner);
                (toPlugin.pending += line) += '\n';
                if (inner.substr (0, 10) == "{\"closed\":")
                    views.erase (id);
            });
        for (size_t i = 0; i < fifoViews.size(); ++i)
            if (fds[4 + i].revents != 0 && views.count (fifoViews[i]) > 0)
                readLines (views[fifoViews[i]]->fifo, [&, id = fifoViews[i]] (std::string_view line) {
                    logTo (id, line);
                    (toPlugin.pending += wrap (id, line)) += '\n';
                });

        flush (toPlugin);
        flush (toHelper);
        // The plug-in closed the helper's input, its sign to end: pass it on once all is written.
        if (! pluginOpen && toHelper.pending.empty() && toHelper.fd >= 0)
        {
            close (toHelper.fd);
            toHelper.fd = -1;
        }
    }

    views.clear();
    while (! toPlugin.pending.empty() && flush (toPlugin))
        poll (nullptr, 0, 5);
}
} // namespace

int main (int, char** argv)
{
    const char* folder = std::getenv ("GRUMBOLT_TAP_DIR");
    if (folder == nullptr)
        return 2;
    const auto base = std::string (folder) + "/" + std::to_string (getpid());
    int in[2], out[2];
    if (pipe2 (in, O_CLOEXEC) != 0 || pipe2 (out, O_CLOEXEC) != 0)
        return 2;

    // The helper stays the process the plug-in started (the plug-in embeds only a window of
    // that process); the relay is its child.
    if (fork() == 0)
    {
        signal (SIGPIPE, SIG_IGN);
        close (in[0]);
        close (out[1]);
        Stream toHelper { in[1], {} }, fromHelper { out[0], {} };
        relay (base, toHelper, fromHelper);
        _exit (0);
    }

    dup2 (in[0], 0);
    dup2 (out[1], 1);
    const auto program = realHelper();
    argv[0] = const_cast<char*> (program.c_str());
    execv (program.c_str(), argv);
    return 127;
}
