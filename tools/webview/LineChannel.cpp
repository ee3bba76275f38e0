#include "LineChannel.h"

#include <glib-unix.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

LineChannel::LineChannel (int readFd, int writeFd, LineHandler onLine, Handler onBatchEnd, Handler onClosed)
    : in (readFd), out (writeFd), lineHandler (std::move (onLine)), batchEnd (std::move (onBatchEnd)), closed (std::move (onClosed))
{
    // The engine starts its own processes later: a pipe end they inherited would hold the other
    // end open after ours closes (the page host would never see its input end) and hand a web
    // process a way to write lines of the protocol.
    for (int fd : { in, out })
        if (fd >= 0)
            fcntl (fd, F_SETFD, fcntl (fd, F_GETFD) | FD_CLOEXEC);
    if (in >= 0)
    {
        fcntl (in, F_SETFL, fcntl (in, F_GETFL) | O_NONBLOCK);
        watch = g_unix_fd_add (in, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
    }
}

LineChannel::~LineChannel()
{
    if (watch != 0)
        g_source_remove (watch);
    if (in >= 0)
        close (in);
    if (out >= 0 && out != in)
        close (out);
}

bool LineChannel::write (std::string_view line)
{
    if (out < 0)
        return false;

    std::string text (line);
    text += '\n';
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (out, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            close (out);
            out = -1;
            return false;
        }
        done += (size_t) n;
    }
    return true;
}

gboolean LineChannel::readable (int, GIOCondition, gpointer self)
{
    auto* channel = static_cast<LineChannel*> (self);
    if (channel->readSome())
        return G_SOURCE_CONTINUE;

    channel->watch = 0;
    if (channel->closed)
        channel->closed();
    return G_SOURCE_REMOVE;
}

// False at end of input or on a read error. A flood of input is taken a few reads at a time,
// so the window keeps painting in between.
bool LineChannel::readSome()
{
    constexpr int maxReadsPerWake = 16;
    char buffer[65536];
    bool atEnd = false;
    for (int reads = 0; reads < maxReadsPerWake; ++reads)
    {
        const auto n = read (in, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
        {
            atEnd = true;
            break;
        }

        std::string_view chunk (buffer, (size_t) n);
        while (! chunk.empty())
        {
            const auto end = chunk.find ('\n');
            const auto piece = chunk.substr (0, end);
            if (! discarding)
                pending.append (piece);
            if (pending.size() > maxLineBytes)
            {
                std::fprintf (stderr, "grumbolt-webview: dropped an input line longer than %zu bytes\n", maxLineBytes);
                pending.clear();
                discarding = true;
            }
            if (end == std::string_view::npos)
                break;

            if (! discarding && lineHandler)
                lineHandler (pending);
            pending.clear();
            discarding = false;
            chunk.remove_prefix (end + 1);
        }
    }

    if (batchEnd)
        batchEnd();
    return ! atEnd;
}
