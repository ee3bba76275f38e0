// grumbolt-webview: the plug-in's page in a WebKitGTK web view, in a process of its own so the
// host never loads GTK or WebKit. It speaks the page host's line protocol (see PageView.h) on
// its standard streams, mirrored: it sends the page's messages, file requests and navigation
// questions, and receives events, file answers and the start-up script.
//
//   grumbolt-webview [--display NAME] [--parent PID] [--background #RRGGBB] [--size WxH]
//       Embedded: the web view sits in an XEmbed plug whose window the plug-in reparents into
//       its own (sizes are in device pixels). Besides the page's lines it reports
//       {"ready": {"window": XID, "webkit": V, "acceleration": "default"|"always"|"never"}},
//       {"loaded": URL}, {"firstMessage": {"ms": T}}, {"focus": "request", "time": T} (a click
//       into the page at X server time T, which asks for the keyboard; see KeyboardGate.h),
//       {"console": ...},
//       {"log": TEXT} and {"error": TEXT}. End of input ends it; so does the end of PID.
//
//   grumbolt-webview --pagehost PATH [--background #RRGGBB] [--size WxH] [-- PAGEHOST-ARGS...]
//       Stand-alone: starts the page host PATH as its child, wires its streams to the web view
//       and shows the page in a window of its own, against the real processor with no plug-in
//       window. The reports go to standard output. SIGTERM or closing the window ends it.
//
// Exit status: 0 after an ordinary end, 1 after an error (reported first), 2 for bad options.

#include "ChildProcesses.h"
#include "EngineSettings.h"
#include "KeyboardGate.h"
#include "LineChannel.h"
#include "LineJson.h"
#include "PageView.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int exitError = 1, exitBadOptions = 2;
constexpr int defaultWidth = 984, defaultHeight = 554;
constexpr int pagehostGraceMs = 5000;

struct Options
{
    std::string display, background = "#000000", pagehost;
    std::vector<std::string> pagehostArguments;
    long parent = 0;
    int width = defaultWidth, height = defaultHeight;
    enginesettings::Acceleration acceleration = enginesettings::Acceleration::automatic;
};

void printUsage()
{
    std::fprintf (stderr,
                  "usage: grumbolt-webview [--display NAME] [--parent PID] [--background #RRGGBB] [--size WxH]\n"
                  "       grumbolt-webview --pagehost PATH [--background #RRGGBB] [--size WxH] [-- PAGEHOST-ARGS...]\n");
}

bool parseOptions (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--")
        {
            options.pagehostArguments.assign (argv + i + 1, argv + argc);
            return ! options.pagehost.empty();
        }
        if (arg == "--display" && hasValue)
            options.display = argv[++i];
        else if (arg == "--background" && hasValue)
            options.background = argv[++i];
        else if (arg == "--pagehost" && hasValue)
            options.pagehost = argv[++i];
        else if (arg == "--parent" && hasValue)
            options.parent = std::strtol (argv[++i], nullptr, 10);
        else if (arg == "--size" && hasValue)
        {
            if (std::sscanf (argv[++i], "%dx%d", &options.width, &options.height) != 2 || options.width < 1
                || options.height < 1 || options.width > 16384 || options.height > 16384)
                return false;
        }
        else
            return false;
    }
    return true;
}

// The protocol's descriptors move away from 0 and 1 and are closed on exec: the engine's own
// processes inherit the standard streams, and a pipe they held open would hide this process's
// end from the plug-in. Standard input becomes /dev/null, standard output joins stderr.
void takeStandardStreams (int& in, int& out)
{
    in = fcntl (STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    out = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int devNull = open ("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull >= 0)
    {
        dup2 (devNull, STDIN_FILENO);
        close (devNull);
    }
    dup2 (STDERR_FILENO, STDOUT_FILENO);
}

std::string errorLine (const std::string& why) { return "{\"error\":" + linejson::quote (why) + "}"; }

class Helper
{
public:
    Helper (const Options& o, int upIn, int upOut) : options (o)
    {
        const bool embedded = options.pagehost.empty();
        if (embedded)
        {
            upstream = std::make_unique<LineChannel> (
                upIn, upOut, [this] (std::string_view line) { page->handleLine (line); }, [this] { page->endOfBatch(); },
                [this] { quit (0); });
        }
        else
        {
            if (upIn >= 0)
                close (upIn);
            reports = std::make_unique<LineChannel> (-1, upOut, nullptr, nullptr, nullptr);
        }

        PageView::Links links;
        links.toBridge = [this] (std::string_view line) { bridge().write (line); };
        links.status = [this] (std::string_view line) { status().write (line); };
        links.resize = [this] (int w, int h) {
            // The plug-in counts device pixels; the toolkit counts in its own scaled units.
            const int scale = std::max (1, gtk_widget_get_scale_factor (top));
            gtk_window_resize (GTK_WINDOW (top), std::max (1, w / scale), std::max (1, h / scale));
        };
        links.fatal = [this] (const std::string& why) { fail (why); };
        page = std::make_unique<PageView> (links, options.background, options.acceleration);

        top = embedded ? gtk_plug_new (0) : gtk_window_new (GTK_WINDOW_TOPLEVEL);
        if (! embedded)
            gtk_window_set_title (GTK_WINDOW (top), "Grumbolt Lite");
        const int scale = std::max (1, gtk_widget_get_scale_factor (top));
        gtk_window_set_default_size (GTK_WINDOW (top), std::max (1, options.width / scale), std::max (1, options.height / scale));
        gtk_container_add (GTK_CONTAINER (top), page->getWidget());
        page->attachTo (top);
        g_signal_connect (top, "delete-event", G_CALLBACK (onDelete), this);
        g_signal_connect (top, "destroy", G_CALLBACK (onDestroy), this);

        // An unembedded plug is realised but not mapped: it appears when the plug-in maps it
        // inside its own window.
        gtk_widget_show_all (top);
        if (embedded)
            keyboard = std::make_unique<KeyboardGate> (top, page->getWidget(), [this] (guint32 time) {
                status().write ("{\"focus\":\"request\",\"time\":" + std::to_string (time) + "}");
            });
    }

    ~Helper()
    {
        // Whoever is on the other end sees end of input first.
        upstream.reset();
        stopPagehost();
        keyboard.reset();
        page.reset();
        if (top != nullptr)
        {
            g_signal_handlers_disconnect_by_data (top, this);
            gtk_widget_destroy (top);
        }
    }

    bool start()
    {
        if (! options.pagehost.empty() && ! startPagehost())
            return false;

        const auto xid = options.pagehost.empty() ? gtk_plug_get_id (GTK_PLUG (top)) : 0;
        status().write ("{\"ready\":{\"window\":" + std::to_string ((unsigned long) xid) + ",\"webkit\":\""
                        + std::to_string (webkit_get_major_version()) + "." + std::to_string (webkit_get_minor_version()) + "."
                        + std::to_string (webkit_get_micro_version()) + "\",\"acceleration\":\"" + enginesettings::describe (options.acceleration)
                        + "\"}}");
        if (! options.pagehost.empty())
            page->navigateAfterInit (PageView::resourceRoot);
        return true;
    }

    void quit (int status)
    {
        if (exitStatus == 0)
            exitStatus = status;
        if (running)
            gtk_main_quit();
        running = false;
    }

    void fail (const std::string& why)
    {
        status().write (errorLine (why));
        quit (exitError);
    }

    void run()
    {
        running = true;
        gtk_main();
    }

    int getExitStatus() const { return exitStatus; }

private:
    LineChannel& bridge() { return *upstream; }
    LineChannel& status() { return reports != nullptr ? *reports : *upstream; }

    bool startPagehost()
    {
        std::vector<char*> argv { const_cast<char*> (options.pagehost.c_str()) };
        for (auto& arg : options.pagehostArguments)
            argv.push_back (const_cast<char*> (arg.c_str()));
        argv.push_back (nullptr);

        int childIn = -1, childOut = -1;
        GError* error = nullptr;
        if (! g_spawn_async_with_pipes (nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pagehost,
                                        &childIn, &childOut, nullptr, &error))
        {
            status().write (errorLine (std::string ("cannot start the page host: ") + error->message));
            g_error_free (error);
            return false;
        }

        pagehostWatch = g_child_watch_add (pagehost, onPagehostEnded, this);
        upstream = std::make_unique<LineChannel> (
            childOut, childIn, [this] (std::string_view line) { page->handleLine (line); }, [this] { page->endOfBatch(); },
            [this] { fail ("the page host closed its output"); });
        return true;
    }

    void stopPagehost()
    {
        if (pagehost <= 0)
            return;
        if (pagehostWatch != 0)
            g_source_remove (pagehostWatch);

        // It ends at the end of its input; give it a moment, then insist.
        for (int waited = 0; waited < pagehostGraceMs; waited += 10)
        {
            if (waitpid (pagehost, nullptr, WNOHANG) == pagehost)
                return;
            g_usleep (10000);
        }
        kill (pagehost, SIGKILL);
        waitpid (pagehost, nullptr, 0);
    }

    static void onPagehostEnded (GPid pid, gint waitStatus, gpointer self)
    {
        auto& me = *static_cast<Helper*> (self);
        g_spawn_close_pid (pid);
        me.pagehost = 0;
        me.pagehostWatch = 0;
        me.fail ("the page host ended (wait status " + std::to_string (waitStatus) + ")");
    }

    static gboolean onDelete (GtkWidget*, GdkEvent*, gpointer self)
    {
        // Also what a plug receives when the plug-in hands it back to the root window.
        static_cast<Helper*> (self)->quit (0);
        return TRUE;
    }

    static void onDestroy (GtkWidget*, gpointer self)
    {
        auto& me = *static_cast<Helper*> (self);
        me.top = nullptr;
        me.quit (0);
    }

    const Options& options;
    std::unique_ptr<LineChannel> upstream, reports;
    std::unique_ptr<PageView> page;
    std::unique_ptr<KeyboardGate> keyboard;
    GtkWidget* top = nullptr;
    GPid pagehost = 0;
    guint pagehostWatch = 0;
    bool running = false;
    int exitStatus = 0;
};
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parseOptions (argc, argv, options))
    {
        printUsage();
        return exitBadOptions;
    }

    // Die with the plug-in, even if it is killed.
    if (options.parent > 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != (pid_t) options.parent)
            return exitError;
    }
    std::signal (SIGPIPE, SIG_IGN);
    childprocesses::adoptOrphans();

    int upIn = -1, upOut = -1;
    takeStandardStreams (upIn, upOut);

    // Before the toolkit starts: the choice asks a child process and sets up the environment.
    options.acceleration = enginesettings::choose (std::getenv ("GRUMBOLT_WEBVIEW_ACCELERATION"));
    enginesettings::prepareProcess (options.acceleration);

    // The plug-in's window is an X11 window, whatever the desktop session is.
    gdk_set_allowed_backends ("x11");
    std::vector<char*> gtkArguments { argv[0] };
    std::string displayOption = "--display";
    if (! options.display.empty())
    {
        gtkArguments.push_back (displayOption.data());
        gtkArguments.push_back (options.display.data());
    }
    gtkArguments.push_back (nullptr);
    int gtkArgc = (int) gtkArguments.size() - 1;
    char** gtkArgv = gtkArguments.data();
    if (! gtk_init_check (&gtkArgc, &gtkArgv))
    {
        const char* name = ! options.display.empty() ? options.display.c_str() : std::getenv ("DISPLAY");
        LineChannel (-1, upOut, nullptr, nullptr, nullptr).write (errorLine (std::string ("cannot open the X display ") + (name != nullptr ? name : "(none)")));
        return exitError;
    }

    auto helper = std::make_unique<Helper> (options, upIn, upOut);
    for (int signal : { SIGTERM, SIGINT, SIGHUP })
        g_unix_signal_add (
            signal, [] (gpointer self) -> gboolean {
                static_cast<Helper*> (self)->quit (0);
                return G_SOURCE_CONTINUE;
            },
            helper.get());

    if (! helper->start())
        return exitError;
    helper->run();
    const int status = helper->getExitStatus();
    helper.reset();
    // Last, so that nothing of this process is left once it has ended.
    childprocesses::endChildren();
    return status;
}
