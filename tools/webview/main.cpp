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
//       With --multi it shows any number of views, one plug each, all in one web context and
//       (after the first) each related to a live one, so that they share one web process. Every
//       line of a view, both ways, is wrapped as {"view": N, "line": LINE} (exactly this text,
//       "view" first); its error gives up that view only. The helper's own lines are unwrapped:
//         in    {"open": {"view": N, "background": "#rrggbb", "size": [W, H]}}  (both optional;
//                   answered with the view's ready line)
//               {"close": N}         {"ping": P}, answered {"pong": P}
//         out   {"view": N, "line": {"closed": true}}  the view has gone (asked to, handed back
//                   to the root window, or given up); its id is not used again
//               {"error": TEXT}      the helper itself gives up and ends
//       --background and --size are then the defaults of an open line.
//
//   grumbolt-webview --pagehost PATH [--views N] [--background #RRGGBB] [--size WxH] [-- PAGEHOST-ARGS...]
//       Stand-alone: starts the page host PATH as its child, wires its streams to the web view
//       and shows the page in a window of its own, against the real processor with no plug-in
//       window. The reports go to standard output. SIGTERM or closing a window ends it. With
//       --views N it shows N windows (views 1 to N, shared as with --multi), each against a page
//       host of its own, and wraps each view's reports as --multi does.
//
// Exit status: 0 after an ordinary end, 1 after an error (reported first), 2 for bad options.

#include "ChildProcesses.h"
#include "EngineSettings.h"
#include "LineChannel.h"
#include "LineJson.h"
#include "PageView.h"
#include "PageWindow.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr int exitError = 1, exitBadOptions = 2;
constexpr int defaultWidth = 984, defaultHeight = 554;
constexpr int pagehostGraceMs = 5000;
constexpr int maxPagehostViews = 16;

struct Options
{
    std::string display, background = "#000000", pagehost;
    std::vector<std::string> pagehostArguments;
    long parent = 0;
    bool multi = false;
    int views = 0; // --views N: N windows, each against a page host of its own
    int width = defaultWidth, height = defaultHeight;
    enginesettings::Acceleration acceleration = enginesettings::Acceleration::automatic;
};

void printUsage()
{
    std::fprintf (stderr,
                  "usage: grumbolt-webview [--display NAME] [--parent PID] [--multi] [--background #RRGGBB] [--size WxH]\n"
                  "       grumbolt-webview --pagehost PATH [--views N] [--background #RRGGBB] [--size WxH] [-- PAGEHOST-ARGS...]\n");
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
            break;
        }
        if (arg == "--multi")
            options.multi = true;
        else if (arg == "--views" && hasValue)
        {
            options.views = (int) std::strtol (argv[++i], nullptr, 10);
            if (options.views < 1 || options.views > maxPagehostViews)
                return false;
        }
        else if (arg == "--display" && hasValue)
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
    // The multi-view protocol is the plug-in's; several views against page hosts are --views.
    const bool standAlone = ! options.pagehost.empty();
    return ! (standAlone && options.multi) && (standAlone || (options.views == 0 && options.pagehostArguments.empty()));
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

// One window per view: the helper's only one, or in the multi-view modes several in one web
// context, each related to a view that is alive when it opens so that they share one web process.
class Helper
{
public:
    Helper (const Options& o, int upIn, int upOut) : options (o)
    {
        context = enginesettings::newContext (options.acceleration);
        PageView::serveScheme (context);
        if (embedded())
        {
            upstream = std::make_unique<LineChannel> (
                upIn, upOut, [this] (std::string_view line) { fromPlugin (line); }, [this] { endOfBatch(); }, [this] { quit (0); });
        }
        else
        {
            if (upIn >= 0)
                close (upIn);
            reports = std::make_unique<LineChannel> (-1, upOut, nullptr, nullptr, nullptr);
        }
    }

    ~Helper()
    {
        // Whoever is on the other end sees end of input first.
        upstream.reset();
        stopPagehosts();
        if (closeSource != 0)
            g_source_remove (closeSource);
        views.clear();
        g_object_unref (context);
    }

    bool start()
    {
        if (options.multi)
            return true; // views open on request
        if (embedded())
        {
            auto& view = openView (0, defaultSettings());
            writeReady (0, view.window->plugWindow());
            return true;
        }
        for (int id = 1; id <= std::max (1, options.views); ++id)
        {
            auto& view = openView (id, defaultSettings());
            if (! startPagehost (id, view))
                return false;
            writeReady (id, 0);
            view.window->page().navigateAfterInit (PageView::resourceRoot);
        }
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
        statusChannel().write (errorLine (why));
        quit (exitError);
    }

    void run()
    {
        running = true;
        gtk_main();
    }

    int getExitStatus() const { return exitStatus; }

private:
    struct View
    {
        std::unique_ptr<PageWindow> window;
        std::unique_ptr<LineChannel> pagehostChannel;
        GPid pagehost = 0;
        guint pagehostWatch = 0;
    };

    bool embedded() const { return options.pagehost.empty(); }
    bool wrapped() const { return options.multi || options.views > 0; }
    LineChannel& statusChannel() { return reports != nullptr ? *reports : *upstream; }

    std::string wrap (int id, std::string_view line) const
    {
        return wrapped() ? "{\"view\":" + std::to_string (id) + ",\"line\":" + std::string (line) + "}" : std::string (line);
    }

    PageWindow::Settings defaultSettings() const
    {
        PageWindow::Settings settings;
        settings.embedded = embedded();
        settings.background = options.background;
        settings.width = options.width;
        settings.height = options.height;
        settings.acceleration = options.acceleration;
        return settings;
    }

    View& openView (int id, const PageWindow::Settings& settings)
    {
        PageView::Links links;
        links.toBridge = [this, id] (std::string_view line) { toBridge (id, line); };
        links.status = [this, id] (std::string_view line) { statusChannel().write (wrap (id, line)); };
        links.fatal = [this, id] (const std::string& why) {
            if (! options.multi)
                return fail (why);
            statusChannel().write (wrap (id, errorLine (why)));
            closeLater (id);
        };
        auto closed = [this, id] {
            if (options.multi)
                closeLater (id);
            else
                quit (0);
        };
        WebKitWebView* related = views.empty() ? nullptr : views.begin()->second.window->page().getWebView();
        auto& view = views[id];
        view.window = std::make_unique<PageWindow> (std::move (links), std::move (closed), settings, context, related);
        return view;
    }

    void writeReady (int id, unsigned long window)
    {
        statusChannel().write (wrap (id, "{\"ready\":{\"window\":" + std::to_string (window) + ",\"webkit\":\""
                                             + std::to_string (webkit_get_major_version()) + "." + std::to_string (webkit_get_minor_version())
                                             + "." + std::to_string (webkit_get_micro_version()) + "\",\"acceleration\":\""
                                             + enginesettings::describe (options.acceleration) + "\"}}"));
    }

    void toBridge (int id, std::string_view line)
    {
        if (embedded())
            upstream->write (wrap (id, line));
        else if (auto found = views.find (id); found != views.end() && found->second.pagehostChannel != nullptr)
            found->second.pagehostChannel->write (line);
    }

    //==========================================================================================
    // The plug-in's lines: one view's in the single-view mode, wrapped or helper-wide ones in the
    // multi-view mode.
    void fromPlugin (std::string_view line)
    {
        if (! options.multi)
        {
            if (auto found = views.find (0); found != views.end())
                found->second.window->page().handleLine (line);
            return;
        }
        const auto parsed = linejson::parse (line);
        const auto* id = parsed && parsed->isObject() ? parsed->get ("view") : nullptr;
        const auto* inner = parsed && parsed->isObject() ? parsed->get ("line") : nullptr;
        const auto* open = parsed && parsed->isObject() ? parsed->get ("open") : nullptr;
        const auto* close = parsed && parsed->isObject() ? parsed->get ("close") : nullptr;
        const auto* ping = parsed && parsed->isObject() ? parsed->get ("ping") : nullptr;
        if (id != nullptr && inner != nullptr && id->asInteger())
        {
            if (auto found = views.find ((int) *id->asInteger()); found != views.end() && closing.count (found->first) == 0)
                found->second.window->page().handleLine (inner->text);
        }
        else if (open != nullptr)
            openRequested (*open);
        else if (close != nullptr && close->asInteger())
            closeLater ((int) *close->asInteger());
        else if (ping != nullptr)
            statusChannel().write ("{\"pong\":" + std::string (ping->text) + "}"); // the main loop is alive
        else
            std::fprintf (stderr, "grumbolt-webview: ignored an input line that is neither a view's nor the helper's\n");
    }

    void openRequested (const linejson::Value& request)
    {
        const auto* id = request.get ("view");
        if (id == nullptr || ! id->asInteger() || *id->asInteger() < 1 || *id->asInteger() > maxViewId || views.count ((int) *id->asInteger()) > 0)
        {
            std::fprintf (stderr, "grumbolt-webview: ignored an open line without a new view id\n");
            return;
        }
        auto settings = defaultSettings();
        if (const auto* background = request.get ("background"); background != nullptr && background->isString())
            settings.background = background->string;
        if (const auto* size = request.get ("size"); size != nullptr && size->items.size() == 2 && size->items[0].asInteger()
                                                     && size->items[1].asInteger())
        {
            settings.width = (int) std::clamp<int64_t> (*size->items[0].asInteger(), 1, maxWindowSide);
            settings.height = (int) std::clamp<int64_t> (*size->items[1].asInteger(), 1, maxWindowSide);
        }
        const int viewId = (int) *id->asInteger();
        writeReady (viewId, openView (viewId, settings).window->plugWindow());
    }

    void endOfBatch()
    {
        for (auto& [id, view] : views)
            view.window->page().endOfBatch();
    }

    // A view goes from the main loop, never from inside one of its own handlers; the plug-in
    // hears {"view": N, "line": {"closed": true}}.
    void closeLater (int id)
    {
        if (views.count (id) == 0 || ! closing.insert (id).second || closeSource != 0)
            return;
        closeSource = g_idle_add (
            [] (gpointer self) -> gboolean {
                auto& me = *static_cast<Helper*> (self);
                me.closeSource = 0;
                for (const int closed : std::exchange (me.closing, {}))
                {
                    me.views.erase (closed);
                    me.statusChannel().write (me.wrap (closed, "{\"closed\":true}"));
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }

    //==========================================================================================
    bool startPagehost (int id, View& view)
    {
        std::vector<char*> argv { const_cast<char*> (options.pagehost.c_str()) };
        for (auto& arg : options.pagehostArguments)
            argv.push_back (const_cast<char*> (arg.c_str()));
        argv.push_back (nullptr);

        int childIn = -1, childOut = -1;
        GError* error = nullptr;
        if (! g_spawn_async_with_pipes (nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &view.pagehost,
                                        &childIn, &childOut, nullptr, &error))
        {
            statusChannel().write (errorLine (std::string ("cannot start the page host: ") + error->message));
            g_error_free (error);
            return false;
        }

        view.pagehostWatch = g_child_watch_add (view.pagehost, onPagehostEnded, this);
        auto& page = view.window->page();
        view.pagehostChannel = std::make_unique<LineChannel> (
            childOut, childIn, [&page] (std::string_view line) { page.handleLine (line); }, [&page] { page.endOfBatch(); },
            [this, id] { fail (wrapped() ? "the page host of view " + std::to_string (id) + " closed its output" : "the page host closed its output"); });
        return true;
    }

    void stopPagehosts()
    {
        // They end at the end of their input; give them a moment, then insist.
        for (auto& [id, view] : views)
        {
            view.pagehostChannel.reset();
            if (view.pagehostWatch != 0)
                g_source_remove (view.pagehostWatch);
            view.pagehostWatch = 0;
        }
        for (auto& [id, view] : views)
        {
            if (view.pagehost <= 0)
                continue;
            bool ended = false;
            for (int waited = 0; ! ended && waited < pagehostGraceMs; waited += 10)
                if (! (ended = waitpid (view.pagehost, nullptr, WNOHANG) == view.pagehost))
                    g_usleep (10000);
            if (! ended)
            {
                kill (view.pagehost, SIGKILL);
                waitpid (view.pagehost, nullptr, 0);
            }
            view.pagehost = 0;
        }
    }

    static void onPagehostEnded (GPid pid, gint waitStatus, gpointer self)
    {
        auto& me = *static_cast<Helper*> (self);
        g_spawn_close_pid (pid);
        for (auto& [id, view] : me.views)
            if (view.pagehost == pid)
            {
                view.pagehost = 0;
                view.pagehostWatch = 0;
            }
        me.fail ("the page host ended (wait status " + std::to_string (waitStatus) + ")");
    }

    static constexpr int maxViewId = 1 << 30;
    static constexpr int64_t maxWindowSide = 16384;

    const Options& options;
    std::unique_ptr<LineChannel> upstream, reports;
    WebKitWebContext* context = nullptr;
    std::map<int, View> views;
    std::set<int> closing;
    guint closeSource = 0;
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
