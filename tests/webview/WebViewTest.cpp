// The page in the plug-in window on a real X display (a virtual one, started by the test
// script): the web view helper with WebKitGTK, embedded into the window of the real editor, or
// of a small test window that shows a test page of its own (served from here, never part of the
// plug-in) when a check needs a page that acts. Screenshots go to the test artefacts folder.

#include "XSession.h"
#include "editor/EditorBridge.h"
#include "editor/PageResources.h"
#include "editor/PluginEditor.h"
#include "editor/UiSettings.h"
#include "processor/PluginProcessor.h"
#include "web/LinuxWebView.h"
#include "web/WebSliderRelay.h"
#include "web/WebViewBackdrop.h"
#include "web/WebViewLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
// Generous for a loaded two-core machine: the helper's start and the first page load take
// 1.5 to 3 s on an idle one.
constexpr double startSeconds = 60.0;
constexpr double eventSeconds = 20.0;

const juce::Colour orange (0xffff8000), whiteTheme (tarvo::whiteThemeBackground);

bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Share of the pixels in the area that are (nearly) this colour.
double shareOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    int hits = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++all)
            hits += near (image.getPixelAt (x, y), colour) ? 1 : 0;
    return all > 0 ? (double) hits / all : 0.0;
}

int relayRequests (const tarvo::LinuxWebView& view)
{
    int relays = 0;
    for (const auto& id : view.getStats().pageEventIds)
        relays += id.startsWith ("__juce__slider") || id.startsWith ("__juce__comboBox") || id.startsWith ("__juce__toggle") ? 1 : 0;
    return relays;
}

xsession::Window windowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (xsession::Window) peer->getNativeHandle() : 0;
}

// Every process the helper runs (itself and WebKit's), to check they all end.
std::vector<int> helperProcesses (const tarvo::LinuxWebView& view)
{
    std::vector<int> pids;
    if (view.getStats().helperPid > 0)
    {
        pids.push_back (view.getStats().helperPid);
        for (int child : xsession::descendantsOf (view.getStats().helperPid))
            pids.push_back (child);
    }
    return pids;
}

// The GL vendor libraries and Mesa drivers a process has loaded (file names, one each).
juce::StringArray glDriversOf (int pid)
{
    juce::StringArray drivers;
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString()))
    {
        const auto name = line.fromLastOccurrenceOf ("/", false, false);
        if (name.startsWith ("libEGL_") || name.startsWith ("libGLX_") || name.endsWith ("_dri.so"))
            drivers.addIfNotAlreadyThere (name);
    }
    return drivers;
}

bool allEnded (const std::vector<int>& pids)
{
    for (int pid : pids)
        if (xsession::isAlive (pid))
            return false;
    return true;
}

juce::String describe (const std::vector<int>& pids)
{
    juce::StringArray names;
    for (int pid : pids)
        names.add (juce::String (pid) + " " + xsession::commandOf (pid) + (xsession::isAlive (pid) ? " (alive)" : ""));
    return names.joinIntoString (", ");
}

// The pipes ("pipe:[inode]") a process holds open: all of them, or its standard streams.
juce::StringArray pipesOf (int pid, bool standardOnly)
{
    juce::StringArray pipes;
    const juce::File folder ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto fd = entry.getFile().getFileName().getIntValue();
        char target[256] {};
        if ((! standardOnly || fd <= 2) && readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0
            && juce::String (target).startsWith ("pipe:"))
            pipes.addIfNotAlreadyThere (target);
    }
    return pipes;
}

//==============================================================================================
// The real editor on the desktop, as a host shows it.
struct EditorWindow
{
    EditorWindow()
    {
        editor = std::make_unique<GrumboltLiteAudioProcessorEditor> (processor);
        editor->setTopLeftPosition (100, 80);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    ~EditorWindow() { close(); }

    void close() { editor.reset(); }

    tarvo::WebBrowserComponent& browser() { return editor->getBridge().getBrowser(); }
    tarvo::LinuxWebView* view() { return browser().getWebView(); }

    bool waitForPage()
    {
        return xsession::pumpUntil ([this] { return view() != nullptr && (view()->getStats().loads > 0 || view()->getProblem().isNotEmpty()); },
                                    startSeconds);
    }

    // The page shows its controls once its first data has arrived.
    bool waitForPageOnScreen()
    {
        return xsession::pumpUntil ([this] { return xsession::dominantShare (xsession::grab (editor->getScreenBounds())) < 0.95; }, eventSeconds);
    }

    juce::Image screenshot (const juce::String& name)
    {
        const auto image = xsession::grab (editor->getScreenBounds());
        xsession::savePng (image, name);
        return image;
    }

    GrumboltLiteAudioProcessor processor;
    std::unique_ptr<GrumboltLiteAudioProcessorEditor> editor;
};

//==============================================================================================
// A test page: an orange block on a transparent page, a text field and a link; it reports its
// keys and load, answers commands, binds one slider relay and calls "ping".
const char* const testPage = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; }
#block { position: absolute; left: 40px; top: 40px; width: 240px; height: 160px; background: #ff8000; }
#field { position: absolute; left: 40px; top: 240px; width: 300px; height: 32px; }
#away { position: absolute; left: 40px; top: 300px; }
</style></head>
<body>
<div id="block"></div>
<input id="field" type="text">
<a id="away" href="https://example.com/">away</a>
<script>window.probeInline = /*probe*/;</script>
<script src="probe.js"></script>
<script type="module">
import * as Juce from "./juce.js";
const backend = window.__JUCE__.backend;
const documentId = String (Math.random());
const slider = Juce.getSliderState ("test_slider");
slider.valueChangedEvent.addListener (() => backend.emitEvent ("result", { what: "slider", value: slider.getScaledValue() }));
const ping = Juce.getNativeFunction ("ping");
document.addEventListener ("keydown", (e) => backend.emitEvent ("pageKey", { key: e.key }));
backend.addEventListener ("testCommand", async (command) => {
  switch (command.name) {
    case "roundTrip": {
      const times = [];
      for (let i = 0; i < command.count; ++i) {
        const start = performance.now();
        if (await ping (i) !== i) throw new Error ("ping answered wrongly");
        times.push (performance.now() - start);
      }
      times.sort ((a, b) => a - b);
      backend.emitEvent ("result", { what: "roundTrip", median: times[times.length >> 1], max: times[times.length - 1] });
      break;
    }
    case "focusField": document.getElementById ("field").focus(); break;
    case "navigate": location.href = command.url; break;
    case "clickLink": document.getElementById ("away").click(); break;
    case "openWindow": window.open ("https://example.com/", "_blank"); break;
    case "whoAmI": backend.emitEvent ("result", { what: "whoAmI", document: documentId }); break;
    case "consoleError": console.error ("probe", 42); break;
    case "linkTo": document.getElementById ("away").href = command.url; break;
    case "requests":
      for (const [tag, probe] of [["inline", window.probeInline], ["external", window.probeExternal]])
        backend.emitEvent ("result", { what: "requests " + tag, tried: probe (command.origin, tag) });
      break;
  }
});
backend.emitEvent ("pageReady", { document: documentId });
</script></body></html>
)HTML";

// Every way a page can send or fetch something, each aimed at origin; run from the test page's
// inline script and from a file of its own. Returns what it tried (a "!" marks an attempt the
// engine refused at once).
const char* const requestProbe = R"JS(function (origin, tag) {
  const url = (kind) => origin + "/" + tag + "-" + kind;
  const attempts = {
    fetchGet: () => fetch (url ("fetch")).catch (() => {}),
    fetchPostNoCors: () => fetch (url ("post"), { method: "POST", mode: "no-cors", body: "secret" }).catch (() => {}),
    image: () => { new Image().src = url ("image"); },
    webSocket: () => new WebSocket (origin.replace ("http", "ws") + "/" + tag + "-socket"),
    beacon: () => navigator.sendBeacon (url ("beacon"), "secret"),
    blobWorkerFetch: () => new Worker (URL.createObjectURL (new Blob (["fetch ('" + url ("worker") + "')"], { type: "text/javascript" }))),
    stylesheet: () => { const l = document.createElement ("link"); l.rel = "stylesheet"; l.href = url ("css"); document.head.append (l); },
    linkPing: () => { const a = document.createElement ("a"); a.href = "juce://juce.backend/elsewhere"; a.ping = url ("ping"); document.body.append (a); a.click(); },
    xhr: () => { const x = new XMLHttpRequest(); x.open ("GET", url ("xhr")); x.send(); },
    eventSource: () => new EventSource (url ("events")),
    scriptSrc: () => { const e = document.createElement ("script"); e.src = url ("script"); document.head.append (e); },
    dynamicImport: () => import (url ("import")).catch (() => {}),
    iframe: () => { const f = document.createElement ("iframe"); f.src = url ("frame"); document.body.append (f); },
    preconnect: () => { const l = document.createElement ("link"); l.rel = "preconnect"; l.href = origin; document.head.append (l); },
  };
  return Object.keys (attempts).map ((name) => { try { attempts[name](); return name; } catch (e) { return name + "!"; } });
})JS";

// The test page in a window of its own, beside a component of the "plug-in" that records the
// keys it receives.
struct TestPageWindow
{
    struct KeyRecorder : juce::Component
    {
        KeyRecorder() { setWantsKeyboardFocus (true); }
        bool keyPressed (const juce::KeyPress& key) override
        {
            keys += juce::String::charToString (key.getTextCharacter());
            return true;
        }
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
        juce::String keys;
    };

    static constexpr int pageX = 20, pageY = 20, pageWidth = 700, pageHeight = 420;

    TestPageWindow()
    {
        browser = std::make_unique<EditorBridge::SinglePageBrowser> (options());
        recorder.setBounds (0, 0, pageWidth + 2 * pageX, pageHeight + 2 * pageY);
        browser->setBounds (pageX, pageY, pageWidth, pageHeight);
        recorder.addAndMakeVisible (*browser);
        recorder.setTopLeftPosition (300, 200);
        recorder.addToDesktop (0);
        recorder.setVisible (true);
        browser->goToURL (tarvo::WebBrowserComponent::getResourceProviderRoot());
    }

    ~TestPageWindow()
    {
        browser.reset();
        recorder.removeFromDesktop();
    }

    tarvo::WebBrowserComponent::Options options()
    {
        using Args = const juce::Array<juce::var>&;
        auto record = [this] (const char* id) { return [this, id] (const juce::var& payload) { events.push_back ({ id, payload }); }; };
        return tarvo::WebBrowserComponent::Options {}
            .withNativeIntegrationEnabled()
            .withOptionsFrom (relay)
            .withEventListener ("pageReady", record ("pageReady"))
            .withEventListener ("pageKey", record ("pageKey"))
            .withEventListener ("result", record ("result"))
            .withNativeFunction ("ping", [] (Args args, tarvo::WebBrowserComponent::NativeFunctionCompletion done) { done (args[0]); })
            .withResourceProvider ([] (const juce::String& path) -> std::optional<tarvo::WebBrowserComponent::Resource> {
                if (path == "/probe.js")
                    return textResource ("window.probeExternal = " + juce::String (requestProbe) + ";", "text/javascript");
                if (path != "/" && path != "/index.html")
                    return PageResources::serve (path);
                return textResource (juce::String (testPage).replace ("/*probe*/", requestProbe), "text/html");
            });
    }

    static tarvo::WebBrowserComponent::Resource textResource (const juce::String& text, const char* mimeType)
    {
        tarvo::WebBrowserComponent::Resource resource;
        resource.data.resize (text.getNumBytesAsUTF8());
        std::memcpy (resource.data.data(), text.toRawUTF8(), resource.data.size());
        resource.mimeType = mimeType;
        return resource;
    }

    tarvo::LinuxWebView* view() { return browser->getWebView(); }
    xsession::Window window() { return windowOf (recorder); }

    std::vector<juce::var> named (const juce::String& id) const
    {
        std::vector<juce::var> found;
        for (const auto& e : events)
            if (e.first == id)
                found.push_back (e.second);
        return found;
    }

    juce::var waitForResult (const juce::String& what, double seconds = eventSeconds)
    {
        juce::var result;
        xsession::pumpUntil (
            [&] {
                for (const auto& r : named ("result"))
                    if (r.getProperty ("what", {}).toString() == what)
                        result = r;
                return ! result.isVoid();
            },
            seconds);
        return result;
    }

    bool waitForPageReady (size_t count = 1)
    {
        return xsession::pumpUntil ([&] { return named ("pageReady").size() >= count && view() != nullptr && view()->getStats().embedded; },
                                    startSeconds);
    }

    void command (const juce::String& name, std::initializer_list<std::pair<const char*, juce::var>> more = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", name);
        for (const auto& [key, value] : more)
            object->setProperty (key, value);
        browser->emitEventIfBrowserIsVisible ("testCommand", juce::var (object));
    }

    juce::String pageKeys() const
    {
        juce::String keys;
        for (const auto& e : named ("pageKey"))
            keys += e.getProperty ("key", {}).toString();
        return keys;
    }

    juce::Image screenshot (const juce::String& name)
    {
        const auto image = xsession::grab (browser->getScreenBounds());
        xsession::savePng (image, name);
        return image;
    }

    tarvo::WebSliderRelay relay { "test_slider" };
    KeyRecorder recorder;
    std::unique_ptr<EditorBridge::SinglePageBrowser> browser;
    std::vector<std::pair<juce::String, juce::var>> events;
};

// A loopback TCP server that accepts every connection, notes the request line it gets (if any),
// answers an empty 200 and closes: it counts whatever reaches it.
struct LoopbackListener
{
    LoopbackListener()
    {
        listening = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (bind (listening, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || listen (listening, 64) != 0
            || getsockname (listening, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;
        port = ntohs (address.sin_port);
        thread = std::thread ([this] { run(); });
    }

    ~LoopbackListener()
    {
        quitting = true;
        if (thread.joinable())
            thread.join();
        close (listening);
    }

    juce::String origin() const { return "http://127.0.0.1:" + juce::String (port); }

    juce::StringArray arrivals()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return seen;
    }

    void run()
    {
        while (! quitting)
        {
            pollfd fd { listening, POLLIN, 0 };
            if (poll (&fd, 1, 50) <= 0)
                continue;
            const int connection = accept4 (listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            char request[512] {};
            pollfd in { connection, POLLIN, 0 };
            const auto n = poll (&in, 1, 500) > 0 ? read (connection, request, sizeof (request) - 1) : 0;
            const auto firstLine = juce::String (request, (size_t) juce::jmax<ssize_t> (0, n)).upToFirstOccurrenceOf ("\r", false, false);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                seen.add (firstLine.isEmpty() ? "(a connection without a request)" : firstLine);
            }
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] const auto written = write (connection, answer, sizeof (answer) - 1);
            close (connection);
        }
    }

    int listening = -1, port = 0;
    std::atomic<bool> quitting { false };
    std::mutex mutex;
    juce::StringArray seen;
    std::thread thread;
};

//==============================================================================================
// The plug-in's own page and bridge in a window of the page's size, with one script added to its
// markup: asked with the event "probeNow", it answers with the event "probe" carrying what only
// the page can see, the engine scene's canvas as WebKitGTK lays it out.
const char* const probeScript = R"JS(<script type="module">
const canvas = document.getElementById ("engViz");
window.__JUCE__.backend.addEventListener ("probeNow", () => window.__JUCE__.backend.emitEvent ("probe", {
  scale: parseFloat (getComputedStyle (document.documentElement).getPropertyValue ("--uiscale")),
  width: canvas.width, height: canvas.height, client: canvas.clientWidth, dpr: window.devicePixelRatio,
}));
</script></body>)JS";

struct ProbedPageWindow
{
    explicit ProbedPageWindow (double scale)
    {
        bridge.onEditorSize = [this] (int width, int height) { browser->setSize (width, height); };
        auto options = bridge.buildWebOptions()
                           .withEventListener ("probe", [this] (const juce::var& payload) { probes.push_back (payload); })
                           .withResourceProvider ([] (const juce::String& path) {
                               auto resource = PageResources::serve (path);
                               if (resource && (path == "/" || path == "/index.html"))
                               {
                                   const auto markup = juce::String::fromUTF8 ((const char*) resource->data.data(), (int) resource->data.size())
                                                           .replace ("</body>", probeScript);
                                   resource->data.resize (markup.getNumBytesAsUTF8());
                                   std::memcpy (resource->data.data(), markup.toRawUTF8(), resource->data.size());
                               }
                               return resource;
                           });
        browser = std::make_unique<EditorBridge::SinglePageBrowser> (options);
        browser->setSize (juce::roundToInt (GrumboltLiteAudioProcessorEditor::defaultWidth * scale),
                          juce::roundToInt (GrumboltLiteAudioProcessorEditor::defaultHeight * scale));
        browser->setTopLeftPosition (0, 0);
        browser->addToDesktop (0);
        browser->setVisible (true);
        browser->goToURL (tarvo::WebBrowserComponent::getResourceProviderRoot());
    }

    ~ProbedPageWindow()
    {
        bridge.onEditorSize = nullptr;
        browser.reset();
    }

    // Asks the page until `accept` takes its answer or the time is up; the last answer.
    juce::var probeUntil (const std::function<bool (const juce::var&)>& accept)
    {
        juce::var last;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + startSeconds * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline && (last.isVoid() || ! accept (last)))
        {
            browser->emitEventIfBrowserIsVisible ("probeNow", juce::var (new juce::DynamicObject()));
            xsession::pumpFor (0.2);
            if (! probes.empty())
                last = probes.back();
        }
        return last;
    }

    GrumboltLiteAudioProcessor processor;
    EditorBridge bridge { processor };
    std::unique_ptr<EditorBridge::SinglePageBrowser> browser;
    std::vector<juce::var> probes;
};

// A program with its standard output on a pipe that is read without blocking.
struct Program
{
    explicit Program (std::vector<std::string> arguments)
    {
        int out[2];
        if (pipe2 (out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
        close (out[1]);
        output = out[0];
        fcntl (output, F_SETFL, O_NONBLOCK);
    }

    ~Program()
    {
        if (pid > 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
        close (output);
    }

    juce::String readUntil (const juce::String& text, double seconds)
    {
        juce::String got;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (! got.contains (text) && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            pollfd fd { output, POLLIN, 0 };
            if (poll (&fd, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const auto n = read (output, buffer, sizeof (buffer));
            if (n <= 0)
                break;
            got += juce::String::fromUTF8 (buffer, (int) n);
        }
        return got;
    }

    // Asks it to end with SIGTERM; its exit status, or -1 when it did not exit by itself.
    int terminate (double seconds)
    {
        kill (pid, SIGTERM);
        return waitForExit (seconds);
    }

    int waitForExit (double seconds)
    {
        int status = 0;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return -1;
            juce::Thread::sleep (20);
        }
        pid = 0;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    pid_t pid = 0;
    int output = -1;
};

class WebView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! xsession::available())
            GTEST_SKIP() << "no X display (the test script starts one)";
        UiSettings::uiSettingsFile().deleteFile();
    }
};
} // namespace

//==============================================================================================
TEST_F (WebView, EditorShowsItsPageInBothThemesAndEndsItsProcessesOnClose)
{
    for (const bool white : { false, true })
    {
        SCOPED_TRACE (white ? "white theme" : "dark theme");
        if (white)
        {
            UiSettings::uiSettingsFile().getParentDirectory().createDirectory();
            UiSettings::uiSettingsFile().replaceWithText (R"({"theme": "white"})");
        }

        EditorWindow window;
        ASSERT_TRUE (window.waitForPage()) << "no page load within " << startSeconds << " s";
        auto& view = *window.view();
        ASSERT_EQ (view.getProblem(), "");
        EXPECT_TRUE (view.getStats().embedded);
        EXPECT_GE (view.getStats().resourcesServed, 1); // index.html through the juce scheme
        EXPECT_EQ (view.getStats().navigationsRefused, 0);

        // The page imports the page library and completes the relay handshake: one initial
        // update request per bound parameter.
        EXPECT_TRUE (xsession::pumpUntil ([&] { return relayRequests (view) == 42; }, eventSeconds))
            << view.getStats().pageEventIds.joinIntoString (", ");

        // The editor area shows the page, never the toolkit's white.
        EXPECT_TRUE (window.waitForPageOnScreen());
        std::cout << "[ measure  ] editor: first page message " << juce::roundToInt (view.getStats().firstPageMessageMs)
                  << " ms, the page's controls on screen " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - view.getStats().createdMs)
                  << " ms after the web view was created" << std::endl;
        xsession::pumpFor (1.0);
        const auto image = window.screenshot (white ? "editor-white" : "editor-dark");
        EXPECT_LT (shareOf (image, image.getBounds().reduced (4), juce::Colours::white), 0.02);
        EXPECT_EQ (view.getStats().consoleErrors, 0) << view.getStats().lastConsoleError;
        EXPECT_EQ (view.getStats().resourcesMissing, 0);

        const auto processes = helperProcesses (view);
        EXPECT_GE (processes.size(), 2u) << describe (processes); // the helper and WebKit's processes
        long pss = 0;
        for (int pid : processes)
            pss += xsession::pssKilobytes (pid);
        std::cout << "[ measure  ] editor: page loaded " << juce::roundToInt (view.getStats().firstLoadMs)
                  << " ms after the web view was created; PSS of the helper and its WebKit processes " << pss / 1024 << " MB"
                  << std::endl;
        window.close();
        EXPECT_TRUE (xsession::pumpUntil ([&] { return allEnded (processes); }, eventSeconds)) << describe (processes);
    }
}

// The engine scene's canvas has a pixel for every device pixel of the orb at every size. Under
// the page's zoom WebKitGTK reports element rectangles unzoomed (Chromium zoomed), so only the
// element's own layout size gives the backing store right in both.
TEST_F (WebView, EngineSceneCanvasMatchesTheOrbAtEverySize)
{
    for (const auto& [name, scale] : { std::pair { "S", 1.0 }, std::pair { "M", 1.3 } })
    {
        SCOPED_TRACE (name);
        UiSettings::uiSettingsFile().getParentDirectory().createDirectory();
        UiSettings::uiSettingsFile().replaceWithText (juce::String (R"({"uiScale": )") + juce::String (scale) + "}");

        ProbedPageWindow window (scale);
        const auto shown = [scale = scale] (const juce::var& p) { return std::abs ((double) p["scale"] - scale) < 0.01; };
        const auto sharp = [&, scale = scale] (const juce::var& p) {
            return shown (p) && (int) p["width"] == juce::roundToInt ((double) p["client"] * scale * (double) p["dpr"]);
        };
        const auto probe = window.probeUntil (sharp);
        ASSERT_FALSE (probe.isVoid()) << "the page never answered";
        EXPECT_TRUE (shown (probe)) << juce::JSON::toString (probe, true);
        EXPECT_EQ ((int) probe["client"], 200);
        EXPECT_EQ ((int) probe["width"], juce::roundToInt (200 * scale * (double) probe["dpr"])) << juce::JSON::toString (probe, true);
        EXPECT_EQ ((int) probe["height"], (int) probe["width"]);
        // A kick, so the screenshot shows the scene's particles beside the read-out.
        const auto area = window.browser->getScreenBounds();
        EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::dominantShare (xsession::grab (area)) < 0.95; }, eventSeconds));
        for (const int onset : { 1, 2 })
            window.browser->emitEventIfBrowserIsVisible ("meter", juce::JSON::parse ("{\"onset\": " + juce::String (onset) + ", \"lane\": 0.8, \"in\": 0.6}"));
        xsession::pumpFor (0.25);
        xsession::savePng (xsession::grab (area), juce::String ("engine-scene-") + name);
    }
}

TEST_F (WebView, FollowsTheEditorsSizeAndVisibility)
{
    EditorWindow window;
    ASSERT_TRUE (window.waitForPage());
    ASSERT_TRUE (window.waitForPageOnScreen());
    auto& container = window.view()->getContainer();
    const auto plugArea = [&] { return xsession::screenBoundsOf (container.getPlug()); };

    // The page asks for another size: the editor, and the page's window with it, follow. The
    // page's own first size request comes once its fonts and settings are in, which on a loaded
    // machine can be after this one and rightly undoes it; so ask again until a size holds.
    bool held = false;
    for (int attempt = 0; attempt < 5 && ! held; ++attempt)
    {
        window.browser().handlePageMessage (R"({"eventId":"__juce__invoke","payload":{"name":"setEditorSize","params":[700,400],"resultId":0}})");
        xsession::pumpUntil ([&] { return plugArea().getWidth() == 700 && plugArea().getHeight() == 400; }, eventSeconds);
        xsession::pumpFor (1.0);
        held = plugArea().getWidth() == 700 && plugArea().getHeight() == 400 && window.editor->getWidth() == 700;
    }
    EXPECT_TRUE (held) << plugArea().toString();
    EXPECT_EQ (plugArea().getPosition(), window.editor->getScreenPosition());
    const auto image = window.screenshot ("editor-resized");
    EXPECT_LT (shareOf (image, image.getBounds().reduced (2), juce::Colours::white), 0.02);
    EXPECT_LT (xsession::dominantShare (image), 0.95);

    // Hidden, the page's window is unmapped; shown, it is back.
    window.browser().setVisible (false);
    EXPECT_FALSE (container.isViewable (container.getPlug()));
    window.browser().setVisible (true);
    EXPECT_TRUE (container.isViewable (container.getPlug()));
}

TEST_F (WebView, TestPageShowsItsContentAndTalksBothWays)
{
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
    auto& view = *window.view();

    // The relay handshake: the page asked, and the relay's answer reached the page.
    EXPECT_TRUE (view.getStats().pageEventIds.contains ("__juce__slidertest_slider"));
    EXPECT_FALSE (window.waitForResult ("slider").isVoid());

    window.command ("roundTrip", { { "count", 200 } });
    const auto roundTrip = window.waitForResult ("roundTrip");
    ASSERT_FALSE (roundTrip.isVoid());

    // A page that works reports no console errors; one it does report arrives.
    EXPECT_EQ (view.getStats().consoleErrors, 0) << view.getStats().lastConsoleError;
    window.command ("consoleError");
    EXPECT_TRUE (xsession::pumpUntil ([&] { return view.getStats().consoleErrors == 1; }, eventSeconds));
    EXPECT_EQ (view.getStats().lastConsoleError, "probe 42");

    // The page's own pixels, with the theme colour where the page paints nothing.
    ASSERT_TRUE (tarvo::tintWebViewBackground (window.recorder.getPeer()->getNativeHandle(), true));
    xsession::pumpFor (1.0);
    const auto image = window.screenshot ("test-page");
    EXPECT_GT (shareOf (image, { 50, 50, 220, 140 }, orange), 0.95);
    EXPECT_GT (shareOf (image, { 400, 40, 250, 150 }, whiteTheme), 0.95);

    long pss = 0;
    for (int pid : helperProcesses (view))
        pss += xsession::pssKilobytes (pid);
    std::cout << "[ measure  ] first page message " << juce::roundToInt (view.getStats().firstPageMessageMs)
              << " ms after the web view was created; native function round trip median "
              << (double) roundTrip.getProperty ("median", 0.0) << " ms, max " << (double) roundTrip.getProperty ("max", 0.0)
              << " ms over 200 calls; PSS of the helper and its WebKit processes " << pss / 1024 << " MB" << std::endl;
}

TEST_F (WebView, KeyboardGoesToThePageOnlyWhileItAsks)
{
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
    auto* peerHandle = window.recorder.getPeer()->getNativeHandle();
    const auto plug = window.view()->getContainer().getPlug();

    // The plug-in window has the keyboard and the page does not ask: keys reach the plug-in.
    xsession::setInputFocus (window.window());
    window.recorder.grabKeyboardFocus();
    ASSERT_TRUE (tarvo::setWebViewKeyboardOwner (peerHandle, false));
    // The pointer rests over the page, where X would send the keys; they still reach the plug-in.
    ASSERT_TRUE (xsession::movePointerTo (window.browser->getScreenBounds().getCentre()));
    ASSERT_TRUE (xsession::pressKey ("a"));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return window.recorder.keys.contains ("a"); }, eventSeconds));
    EXPECT_FALSE (window.pageKeys().contains ("a"));

    // The page asks: its text field gets the keys, the plug-in none.
    ASSERT_TRUE (tarvo::setWebViewKeyboardOwner (peerHandle, true));
    EXPECT_TRUE (xsession::isInside (xsession::inputFocus(), plug));
    window.command ("focusField");
    xsession::pumpFor (0.3);
    ASSERT_TRUE (xsession::pressKey ("b"));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return window.pageKeys().contains ("b"); }, eventSeconds));
    EXPECT_FALSE (window.recorder.keys.contains ("b"));

    // It lets go: the plug-in window has the keys again.
    ASSERT_TRUE (tarvo::setWebViewKeyboardOwner (peerHandle, false));
    EXPECT_EQ (xsession::inputFocus(), window.window());
    ASSERT_TRUE (xsession::pressKey ("c"));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return window.recorder.keys.contains ("c"); }, eventSeconds));
    EXPECT_FALSE (window.pageKeys().contains ("c"));

    // Another program's window has the keyboard: the page's request takes nothing from it.
    const auto other = xsession::createForeignWindow ({ 900, 650, 200, 100 });
    xsession::setInputFocus (other);
    xsession::pumpFor (0.2);
    EXPECT_TRUE (tarvo::setWebViewKeyboardOwner (peerHandle, true));
    EXPECT_EQ (xsession::inputFocus(), other);
    ASSERT_TRUE (xsession::pressKey ("d"));
    xsession::pumpFor (0.5);
    EXPECT_FALSE (window.pageKeys().contains ("d"));
    EXPECT_FALSE (window.recorder.keys.contains ("d"));

    // A click into the page puts the keyboard there, as a click into any view does.
    const auto field = window.browser->getScreenPosition() + juce::Point<int> (60, 255);
    ASSERT_TRUE (xsession::clickAt (field));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::isInside (xsession::inputFocus(), plug); }, eventSeconds));
    ASSERT_TRUE (xsession::pressKey ("e"));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return window.pageKeys().contains ("e"); }, eventSeconds));
    EXPECT_FALSE (window.recorder.keys.contains ("e"));
    xsession::destroyWindow (other);
}

TEST_F (WebView, EditorsPageTakesTheKeyboardOnAClickAndGivesItBack)
{
    EditorWindow window;
    ASSERT_TRUE (window.waitForPage());
    ASSERT_TRUE (window.waitForPageOnScreen());
    const auto editorWindow = windowOf (*window.editor);
    const auto plug = window.view()->getContainer().getPlug();
    xsession::setInputFocus (editorWindow);

    // A click on the page's title (no text field): the click puts the keyboard into the page,
    // and the page, which needs none there, hands it back to the plug-in's window.
    const auto& stats = window.view()->getStats();
    ASSERT_TRUE (xsession::clickAt (window.editor->getScreenPosition() + juce::Point<int> (400, 30)));
    EXPECT_TRUE (xsession::pumpUntil ([&] { return stats.clicksThatTookTheKeyboard == 1; }, eventSeconds));
    // Nothing but the page's own report moves the focus back.
    EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::inputFocus() == editorWindow; }, eventSeconds))
        << "focus " << xsession::inputFocus() << ", editor " << editorWindow << ", page " << plug;
}

TEST_F (WebView, ThePageCannotNavigateAway)
{
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
    const auto firstDocument = window.named ("pageReady").front().getProperty ("document", {});

    // One at a time: a navigation started while another waits for its answer replaces it.
    const std::pair<const char*, const char*> attempts[] { { "clickLink", "" },
                                                           { "navigate", "https://example.com/elsewhere" },
                                                           { "navigate", "juce://juce.backend/index.html" } };
    for (const auto& [name, url] : attempts)
    {
        SCOPED_TRACE (juce::String (name) + " " + url);
        const int refusedBefore = window.view()->getStats().navigationsRefused;
        window.command (name, { { "url", url } });
        EXPECT_TRUE (xsession::pumpUntil ([&] { return window.view()->getStats().navigationsRefused > refusedBefore; }, eventSeconds));
    }
    // Refused before anyone is asked: the engine does not let a page open local files, and the
    // helper opens no windows.
    window.command ("navigate", { { "url", "file:///etc/hostname" } });
    window.command ("openWindow");
    xsession::pumpFor (1.0);

    window.command ("whoAmI");
    const auto who = window.waitForResult ("whoAmI");
    EXPECT_EQ (who.getProperty ("document", {}), firstDocument);
    EXPECT_EQ (window.named ("pageReady").size(), 1u);
}

// The page loads its own files and talks to the plug-in, and nothing else: no way a script has
// to send or fetch anything reaches a server, whether the script is inline or a file of the page.
TEST_F (WebView, NothingThePageTriesReachesTheNetwork)
{
    LoopbackListener server;
    ASSERT_GT (server.port, 0);
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();

    window.command ("requests", { { "origin", server.origin() } });
    for (const auto* tag : { "inline", "external" })
    {
        const auto tried = window.waitForResult (juce::String ("requests ") + tag).getProperty ("tried", {});
        ASSERT_EQ (tried.size(), 14) << tag;
        juce::StringArray names;
        for (const auto& name : *tried.getArray())
            names.add (name.toString());
        std::cout << "[ measure  ] " << tag << " script tried: " << names.joinIntoString (", ") << std::endl;
    }
    // Long enough for a worker to start and a refused navigation's ping to go out.
    xsession::pumpFor (3.0);
    EXPECT_TRUE (server.arrivals().isEmpty()) << server.arrivals().joinIntoString ("\n");
    EXPECT_GT (window.view()->getStats().consoleErrors, 0); // the policy reports what it refused
}

// The engine may connect to a link's target before it asks whether it may go there; it must not,
// or a refused navigation still reaches its server.
TEST_F (WebView, ARefusedLinkOpensNoConnection)
{
    LoopbackListener server;
    ASSERT_GT (server.port, 0);
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
    window.command ("linkTo", { { "url", server.origin() + "/away" } });
    xsession::pumpFor (0.5);

    auto& stats = window.view()->getStats();
    const auto link = window.browser->getScreenPosition() + juce::Point<int> (50, 308);
    for (const bool byMouse : { true, false })
    {
        SCOPED_TRACE (byMouse ? "a click with the mouse" : "a click from the page's script");
        const int refusedBefore = stats.navigationsRefused;
        if (byMouse)
        {
            ASSERT_TRUE (xsession::movePointerTo (link + juce::Point<int> (4, 2)));
            xsession::pumpFor (0.5); // over the link a while first, as a user's pointer is
            ASSERT_TRUE (xsession::clickAt (link));
        }
        else
            window.command ("clickLink");
        EXPECT_TRUE (xsession::pumpUntil ([&] { return stats.navigationsRefused > refusedBefore; }, eventSeconds));
        xsession::pumpFor (1.0);
    }
    EXPECT_TRUE (server.arrivals().isEmpty()) << server.arrivals().joinIntoString ("\n");
}

TEST_F (WebView, SurvivesItsWebProcessAndItsHelperEnding)
{
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
    auto& view = *window.view();

    // The web process ends: the page loads again and its handshake runs again.
    int webProcess = 0;
    for (int pid : xsession::descendantsOf (view.getStats().helperPid))
        if (xsession::commandOf (pid).startsWith ("WebKitWebProces"))
            webProcess = pid;
    ASSERT_GT (webProcess, 0);
    kill (webProcess, SIGKILL);
    ASSERT_TRUE (window.waitForPageReady (2));
    EXPECT_EQ (view.getProblem(), "");

    // The helper ends: a new one takes its place, until it has ended too often.
    for (int restart = 1; restart <= tarvo::LinuxWebView::maxRestarts; ++restart)
    {
        const auto processes = helperProcesses (view);
        kill (view.getStats().helperPid, SIGKILL);
        ASSERT_TRUE (window.waitForPageReady ((size_t) restart + 2)) << "restart " << restart;
        EXPECT_EQ (view.getStats().helperStarts, restart + 1);
        EXPECT_TRUE (xsession::pumpUntil ([&] { return allEnded (processes); }, eventSeconds)) << describe (processes);
    }
    kill (view.getStats().helperPid, SIGKILL);
    EXPECT_TRUE (xsession::pumpUntil ([&] { return view.getProblem().isNotEmpty(); }, eventSeconds));
    EXPECT_TRUE (view.getProblem().contains ("ended")) << view.getProblem();
}

// Two pages in one process are two views of one helper with one web process: each talks only to
// its own page; when the web process ends both pages load again in the same helper; closing one
// leaves the other talking; closing the last ends every process.
TEST_F (WebView, TwoPagesShareOneHelperAndOutliveEachOther)
{
    auto first = std::make_unique<TestPageWindow>();
    auto second = std::make_unique<TestPageWindow>();
    ASSERT_TRUE (first->waitForPageReady()) << first->view()->getProblem();
    ASSERT_TRUE (second->waitForPageReady()) << second->view()->getProblem();
    const int helper = first->view()->getStats().helperPid;
    ASSERT_GT (helper, 0);
    EXPECT_EQ (second->view()->getStats().helperPid, helper);
    EXPECT_NE (second->view()->getContainer().getPlug(), first->view()->getContainer().getPlug());

    const auto roundTrips = [] (TestPageWindow& window) {
        const auto results = window.named ("result");
        return std::count_if (results.begin(), results.end(), [] (const juce::var& r) { return r.getProperty ("what", {}) == juce::var ("roundTrip"); });
    };
    const auto talksAlone = [&] (TestPageWindow& window, TestPageWindow* other) {
        const auto before = roundTrips (window), otherBefore = other != nullptr ? roundTrips (*other) : 0;
        window.command ("roundTrip", { { "count", 20 } });
        EXPECT_TRUE (xsession::pumpUntil ([&] { return roundTrips (window) == before + 1; }, eventSeconds));
        if (other != nullptr)
        {
            EXPECT_EQ (roundTrips (*other), otherBefore);
        }
    };
    talksAlone (*first, second.get());
    talksAlone (*second, first.get());

    std::vector<int> webProcesses;
    for (int pid : xsession::descendantsOf (helper))
        if (xsession::commandOf (pid).startsWith ("WebKitWebProces"))
            webProcesses.push_back (pid);
    ASSERT_EQ (webProcesses.size(), 1u) << describe (webProcesses);
    kill (webProcesses.front(), SIGKILL);
    ASSERT_TRUE (first->waitForPageReady (2));
    ASSERT_TRUE (second->waitForPageReady (2));
    for (auto* window : { first.get(), second.get() })
    {
        EXPECT_EQ (window->view()->getProblem(), "");
        EXPECT_EQ (window->view()->getStats().helperPid, helper);
        EXPECT_EQ (window->view()->getStats().helperStarts, 1);
    }
    talksAlone (*first, second.get());

    const auto processes = helperProcesses (*second->view());
    first.reset();
    xsession::pumpFor (0.5);
    EXPECT_TRUE (xsession::isAlive (helper));
    talksAlone (*second, nullptr);
    EXPECT_EQ (second->view()->getProblem(), "");
    EXPECT_EQ (second->view()->getStats().helperStarts, 1);

    second.reset();
    EXPECT_TRUE (xsession::pumpUntil ([&] { return allEnded (processes); }, eventSeconds)) << describe (processes);
}

// A helper script in a temporary folder, the editor's helper while it lives.
struct HelperScript
{
    explicit HelperScript (const juce::String& body)
    {
        file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grumbolt-helper", ".sh", false);
        file.replaceWithText ("#!/bin/bash\n" + body + "\n", false, false, "\n");
        file.setExecutePermission (true);
        tarvo::LinuxWebView::helperOverride() = file;
    }

    ~HelperScript()
    {
        tarvo::LinuxWebView::helperOverride() = juce::File();
        file.deleteFile();
    }

    juce::File file;
};

// The plug-in takes into each view only the window of the helper it started, once, and only one
// that no other view holds: a line that names another program's window, first or after the
// helper's own, or another view's window, takes nothing.
TEST_F (WebView, EmbedsOnlyItsOwnHelpersWindowAndOnlyOnce)
{
    const auto foreign = xsession::createForeignWindow ({ 900, 650, 200, 100 });
    const auto forged = "{\"ready\":{\"window\":" + juce::String ((juce::int64) foreign) + "}}";
    {
        SCOPED_TRACE ("a helper that names another program's window");
        // The view's id is in the plug-in's first line, {"open":{"view":N,...}}.
        HelperScript script ("read -r open; id=${open#*\\\"view\\\":}; id=${id%%,*}\n"
                             "echo \"{\\\"view\\\":$id,\\\"line\\\":"
                             + forged.replace ("\"", "\\\"") + "}\"; exec cat > /dev/null");
        TestPageWindow window;
        ASSERT_TRUE (xsession::pumpUntil ([&] { return window.view()->getProblem().isNotEmpty(); }, eventSeconds));
        EXPECT_TRUE (window.view()->getProblem().contains ("not its own")) << window.view()->getProblem();
        EXPECT_FALSE (xsession::isInside (foreign, window.window()));
    }
    {
        SCOPED_TRACE ("the real helper, its own window announced, then another's");
        HelperScript script ("exec '" GRUMBOLT_WEBVIEW_BINARY "' \"$@\" > >(sed -u 's/^{\"view\":\\([0-9]*\\),\"line\":{\"ready\":.*$/&\\n{\"view\":\\1,\"line\":"
                             + forged + "}/')");
        TestPageWindow window;
        ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
        xsession::pumpFor (1.0);
        EXPECT_EQ (window.view()->getProblem(), "");
        EXPECT_NE (window.view()->getContainer().getPlug(), foreign);
        EXPECT_TRUE (xsession::isInside (window.view()->getContainer().getPlug(), window.window()));
        EXPECT_FALSE (xsession::isInside (foreign, window.window()));
    }
    {
        SCOPED_TRACE ("the real helper, the second view announced with the first view's window");
        // sed keeps view 1's ready line and gives view 2's ready line the window it names.
        HelperScript script ("exec '" GRUMBOLT_WEBVIEW_BINARY "' \"$@\" > >(sed -u "
                             "-e '/^{\"view\":1,\"line\":{\"ready\":/h' "
                             "-e '/^{\"view\":2,\"line\":{\"ready\":/{G;s/\"window\":[0-9]*\\(.*\\)\\n.*\"window\":\\([0-9]*\\).*/\"window\":\\2\\1/}')");
        TestPageWindow first;
        ASSERT_TRUE (first.waitForPageReady()) << first.view()->getProblem();
        TestPageWindow second;
        ASSERT_TRUE (xsession::pumpUntil ([&] { return second.view()->getProblem().isNotEmpty(); }, eventSeconds));
        EXPECT_TRUE (second.view()->getProblem().contains ("not its own")) << second.view()->getProblem();
        EXPECT_TRUE (xsession::isInside (first.view()->getContainer().getPlug(), first.window()));
        EXPECT_FALSE (xsession::isInside (first.view()->getContainer().getPlug(), second.window()));
        EXPECT_EQ (first.view()->getProblem(), "");
    }
    xsession::destroyWindow (foreign);
}

// A helper that dies after it has shown a page takes along a view that was still opening too:
// that one opens again with the others, as they do. (Its first helper here never announces the
// second view's window; the helpers started after it are the real one.)
TEST_F (WebView, AViewStillOpeningWhenItsHelperDiesOpensAgain)
{
    const auto once = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grumbolt-once", "", false);
    HelperScript script ("if [ -e '" + once.getFullPathName() + "' ]; then exec '" GRUMBOLT_WEBVIEW_BINARY "' \"$@\"; fi\ntouch '"
                         + once.getFullPathName() + "'\nexec '" GRUMBOLT_WEBVIEW_BINARY "' \"$@\" > >(sed -u '/^{\"view\":2,\"line\":{\"ready\":/d')");
    TestPageWindow first;
    ASSERT_TRUE (first.waitForPageReady()) << first.view()->getProblem();
    TestPageWindow second;
    xsession::pumpFor (2.0);
    EXPECT_FALSE (second.view()->getStats().embedded);
    const int helper = first.view()->getStats().helperPid;
    ASSERT_EQ (second.view()->getStats().helperPid, helper);

    kill (helper, SIGKILL);
    EXPECT_TRUE (xsession::pumpUntil ([&] { return second.view()->getStats().embedded || second.view()->getProblem().isNotEmpty(); }, startSeconds));
    EXPECT_EQ (second.view()->getProblem(), "");
    EXPECT_EQ (second.view()->getStats().helperStarts, 2);
    EXPECT_TRUE (first.waitForPageReady (2)) << first.view()->getProblem();
    EXPECT_EQ (second.view()->getStats().helperPid, first.view()->getStats().helperPid);
    once.deleteFile();
}

// A host's preloads, toolkit modules and debug switches stay the host's; the desktop's settings
// reach the helper.
TEST_F (WebView, HelperGetsTheDesktopButNotTheHostsLibraries)
{
    const char* const withheld[][2] { { "LD_PRELOAD", "libgrumbolt-test-preload.so" },
                                      { "GTK_MODULES", "grumbolt-test-module" },
                                      { "G_DEBUG", "fatal-warnings" } };
    for (const auto& variable : withheld)
        setenv (variable[0], variable[1], 1);
    setenv ("GRUMBOLT_TEST_DESKTOP", "kept", 1);

    juce::StringArray environment;
    {
        TestPageWindow window;
        const bool shown = window.waitForPageReady();
        for (const auto& variable : withheld)
            unsetenv (variable[0]);
        unsetenv ("GRUMBOLT_TEST_DESKTOP");
        ASSERT_TRUE (shown) << window.view()->getProblem();
        std::ifstream file ("/proc/" + std::to_string (window.view()->getStats().helperPid) + "/environ", std::ios::binary);
        for (std::string entry; std::getline (file, entry, '\0');)
            environment.add (juce::String::fromUTF8 (entry.data(), (int) entry.size()));
    }
    for (const auto& variable : withheld)
        EXPECT_FALSE (environment.contains (juce::String (variable[0]) + "=" + variable[1])) << variable[0];
    EXPECT_TRUE (environment.contains ("GRUMBOLT_TEST_DESKTOP=kept"));
    EXPECT_TRUE (environment.contains ("HOME=" + juce::String (std::getenv ("HOME"))));
}

// A helper that hangs (stopped here) is alive to the system but answers nothing: it is ended and
// started again as one that died is.
TEST_F (WebView, AHungHelperIsEndedAndStartedAgain)
{
    TestPageWindow window;
    ASSERT_TRUE (window.waitForPageReady()) << window.view()->getProblem();
    auto& view = *window.view();
    const auto hung = view.getStats().helperPid;
    const auto processes = helperProcesses (view);
    kill (hung, SIGSTOP);

    const bool restarted = window.waitForPageReady (2);
    if (xsession::isAlive (hung))
        kill (hung, SIGKILL);
    ASSERT_TRUE (restarted) << view.getProblem();
    EXPECT_EQ (view.getStats().helperStarts, 2);
    EXPECT_NE (view.getStats().helperPid, hung);
    EXPECT_TRUE (xsession::pumpUntil ([&] { return allEnded (processes); }, eventSeconds)) << describe (processes);
    WebViewLog::flush();
    EXPECT_TRUE (WebViewLog::file().loadFileAsString().contains ("has not answered"));
}

TEST_F (WebView, EditorSaysWhyWhenThePageCannotBeShown)
{
    struct Case
    {
        const char* helper;
        const char* expected;
    };
    const Case cases[] { { "/nonexistent/grumbolt-webview", "missing" }, { "/bin/false", "ended while starting" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.helper);
        tarvo::LinuxWebView::helperOverride() = juce::File (c.helper);
        EditorWindow window;
        const bool shown = xsession::pumpUntil ([&] { return window.editor->getShownProblem().isNotEmpty(); }, eventSeconds);
        tarvo::LinuxWebView::helperOverride() = juce::File();
        ASSERT_TRUE (shown);
        EXPECT_TRUE (window.editor->getShownProblem().contains (c.expected)) << window.editor->getShownProblem();
        WebViewLog::flush();
        EXPECT_TRUE (WebViewLog::file().loadFileAsString().contains (window.editor->getShownProblem()));

        // The message is painted where the page would be: text on the plain background.
        xsession::pumpFor (0.5);
        const auto image = window.screenshot (juce::String ("editor-problem-") + (c.helper[1] == 'b' ? "start" : "missing"));
        const auto share = shareOf (image, image.getBounds().reduced (4), juce::Colours::black);
        EXPECT_LT (share, 0.999);
        EXPECT_GT (share, 0.8);
    }
}

TEST_F (WebView, OpeningAndClosingTheEditorLeavesNoProcessesOrDescriptors)
{
    constexpr int cycles = 20;
    // A first cycle opens the framework's own descriptors (display connection, fonts).
    {
        EditorWindow warmUp;
        ASSERT_TRUE (warmUp.waitForPage());
    }
    xsession::pumpFor (0.5);
    const int descriptorsBefore = xsession::openFileDescriptors();
    const auto childrenBefore = xsession::descendantsOf (getpid());

    for (int i = 0; i < cycles; ++i)
    {
        EditorWindow window;
        // Every other cycle closes before the page is there, while the helper is starting.
        if (i % 2 == 0)
            ASSERT_TRUE (window.waitForPage()) << "cycle " << i;
        else
            xsession::pumpFor (0.2);
    }

    EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::descendantsOf (getpid()).size() <= childrenBefore.size(); }, startSeconds))
        << describe (xsession::descendantsOf (getpid()));
    EXPECT_EQ (xsession::openFileDescriptors(), descriptorsBefore);
}

// Without a GPU the page is painted without the engine's compositor (see EngineSettings.h); the
// composited path a GPU takes must keep working: asked for, it runs here on the software
// rasteriser. Both draw the same page.
TEST_F (WebView, HelperRunsThePageAgainstThePageHostWithoutErrors)
{
    const bool renderNode = juce::File ("/dev/dri").findChildFiles (juce::File::findFiles, false, "renderD*").size() > 0;
    struct Case
    {
        const char* asked;
        const char* expected;
    };
    const Case cases[] { { nullptr, renderNode ? "default" : "never" }, { "never", "never" }, { "always", "always" } };

    std::map<juce::String, juce::Image> titles;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked != nullptr ? c.asked : "automatic");
        if (c.asked != nullptr)
            setenv ("GRUMBOLT_WEBVIEW_ACCELERATION", c.asked, 1);
        Program helper ({ GRUMBOLT_WEBVIEW_BINARY, "--pagehost", GRUMBOLT_PAGEHOST_BINARY, "--size", "984x554" });
        unsetenv ("GRUMBOLT_WEBVIEW_ACCELERATION");
        auto reports = helper.readUntil ("{\"loaded\":", startSeconds);
        ASSERT_TRUE (reports.contains ("{\"ready\":")) << reports;
        EXPECT_TRUE (reports.contains (juce::String ("\"acceleration\":\"") + c.expected + "\"")) << reports;
        ASSERT_TRUE (reports.contains ("{\"loaded\":\"juce://juce.backend/\"}")) << reports;

        // The page talks to the bridge, and runs a while without errors.
        reports += helper.readUntil ("{\"firstMessage\":", eventSeconds);
        EXPECT_TRUE (reports.contains ("{\"firstMessage\":")) << reports;
        reports += helper.readUntil ("never", 3.0);
        EXPECT_FALSE (reports.contains ("\"level\":\"error\"")) << reports;
        EXPECT_FALSE (reports.contains ("{\"error\":")) << reports;

        // The header's title and the preset bar hold still: the same pixels whichever way drawn.
        const auto window = xsession::findTopLevel ("Grumbolt Lite");
        ASSERT_NE (window, 0u);
        const auto area = xsession::screenBoundsOf (window);
        // On a loaded machine the first paint can come well after the first message.
        juce::Image image;
        EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::dominantShare (image = xsession::grab (area)) < 0.9; }, eventSeconds))
            << "the window stays one colour";
        xsession::savePng (image, juce::String ("pagehost-") + c.expected);
        titles[c.expected] = xsession::grab ({ area.getX() + 270, area.getY() + 10, 420, 100 });

        // The page host's pipes are the helper's and the page host's alone: none of WebKit's
        // processes holds one (it could write protocol lines, and it would keep the page host's
        // input open after the helper has closed it).
        const auto processes = xsession::descendantsOf (helper.pid);
        const auto pagehost = std::find_if (processes.begin(), processes.end(), [] (int pid) { return xsession::commandOf (pid) == "grumbolt-pageho"; });
        ASSERT_NE (pagehost, processes.end()) << describe (processes);
        // The pipes between the two: open in both, and none of the helper's standard streams.
        juce::StringArray hostPipes;
        const auto helperPipes = pipesOf (helper.pid, false), helperStreams = pipesOf (helper.pid, true);
        for (const auto& pipe : pipesOf (*pagehost, false))
            if (helperPipes.contains (pipe) && ! helperStreams.contains (pipe))
                hostPipes.add (pipe);
        EXPECT_EQ (hostPipes.size(), 2) << hostPipes.joinIntoString (" ");
        for (int pid : processes)
        {
            if (pid == *pagehost)
                continue;
            for (const auto& pipe : pipesOf (pid, false))
                EXPECT_FALSE (hostPipes.contains (pipe)) << xsession::commandOf (pid) << " holds the page host's " << pipe;
        }

        // Painting in software, the helper keeps GL out of its own process (its drivers cost
        // every helper megabytes of private memory); the composited path keeps it, the web
        // process has it either way.
        const auto webProcess = std::find_if (processes.begin(), processes.end(), [] (int pid) { return xsession::commandOf (pid).startsWith ("WebKitWebProc"); });
        ASSERT_NE (webProcess, processes.end()) << describe (processes);
        EXPECT_EQ (glDriversOf (helper.pid).isEmpty(), juce::String (c.expected) == "never") << glDriversOf (helper.pid).joinIntoString (" ");
        EXPECT_FALSE (glDriversOf (*webProcess).isEmpty());

        const auto terminated = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ (helper.terminate (eventSeconds), 0);
        std::cout << "[ measure  ] the helper ended " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - terminated)
                  << " ms after SIGTERM, its page host with it" << std::endl;
        EXPECT_TRUE (xsession::pumpUntil ([&] { return allEnded (processes); }, eventSeconds)) << describe (processes);
    }

    const auto& a = titles["never"];
    const auto& b = titles["always"];
    ASSERT_TRUE (a.isValid() && b.isValid());
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += near (a.getPixelAt (x, y), b.getPixelAt (x, y), 24) ? 0 : 1;
    EXPECT_LT (differing, a.getWidth() * a.getHeight() / 100);
    EXPECT_LT (xsession::dominantShare (a), 0.98); // the title is there, not an empty ground
}

TEST_F (WebView, StandaloneAppShowsThePageAndItsHelperEndsWithIt)
{
    for (const bool killed : { false, true })
    {
        SCOPED_TRACE (killed ? "the app is killed" : "the app quits");
        const auto log = WebViewLog::file(); // the app shares the tests' temporary HOME
        log.deleteFile();
        Program app ({ GRUMBOLT_STANDALONE_BINARY });
        // Its log: the page came through the juce scheme and the page has talked to the bridge.
        ASSERT_TRUE (xsession::pumpUntil (
            [&] {
                const auto text = log.loadFileAsString();
                return text.contains ("page loaded: juce://juce.backend/") && text.contains ("first page message");
            },
            startSeconds))
            << log.loadFileAsString();

        // The page sits in the plug-in's own window inside the app's, at the editor's size.
        const auto window = xsession::findTopLevel ("Grumbolt Lite");
        ASSERT_NE (window, 0u);
        const auto children = xsession::childrenOf (window);
        ASSERT_EQ (children.size(), 1u);
        const auto area = xsession::screenBoundsOf (children.front());
        EXPECT_EQ (area.getWidth(), GrumboltLiteAudioProcessorEditor::defaultWidth);
        EXPECT_EQ (area.getHeight(), GrumboltLiteAudioProcessorEditor::defaultHeight);

        // The page shows its controls once its first data has arrived.
        EXPECT_TRUE (xsession::pumpUntil ([&] { return xsession::dominantShare (xsession::grab (area)) < 0.95; }, eventSeconds));
        juce::Thread::sleep (1000);
        const auto image = xsession::grab (area);
        xsession::savePng (image, killed ? "standalone-second" : "standalone");
        EXPECT_LT (shareOf (image, image.getBounds(), juce::Colours::white), 0.02);

        const auto processes = xsession::descendantsOf (app.pid);
        EXPECT_TRUE (std::any_of (processes.begin(), processes.end(), [] (int pid) { return xsession::commandOf (pid) == "grumbolt-webvie"; }))
            << describe (processes);
        if (killed)
        {
            // Killed, the app closes nothing: the helper ends because its parent did.
            kill (app.pid, SIGKILL);
            app.waitForExit (eventSeconds);
        }
        else
        {
            // The framework's apps quit in order on an interrupt: the editor closes first.
            kill (app.pid, SIGINT);
            EXPECT_EQ (app.waitForExit (eventSeconds), 0);
        }
        EXPECT_TRUE (xsession::pumpUntil ([&] { return allEnded (processes); }, eventSeconds)) << describe (processes);
    }
}
