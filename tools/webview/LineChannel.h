#pragma once

// Lines of text over a pair of file descriptors, driven by the GLib main loop: every complete
// line read is handed to a callback (then one call marks the end of what one read brought, so a
// batch of lines can be acted on together), and lines are written whole.

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>

class LineChannel
{
public:
    using LineHandler = std::function<void (std::string_view line)>;
    using Handler = std::function<void()>;

    // Takes both descriptors (they may be the same or -1). A line longer than maxLineBytes is
    // dropped whole, with a note on stderr.
    LineChannel (int readFd, int writeFd, LineHandler onLine, Handler onBatchEnd, Handler onClosed);
    ~LineChannel();

    // Blocks until the line is written; false once the other end has gone.
    bool write (std::string_view line);

    static constexpr size_t maxLineBytes = 64u << 20;

private:
    static gboolean readable (int fd, GIOCondition condition, gpointer self);
    bool readSome();

    int in, out;
    guint watch = 0;
    std::string pending;
    bool discarding = false;
    LineHandler lineHandler;
    Handler batchEnd, closed;
};
