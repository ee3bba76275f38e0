#pragma once

// One WebKitGTK web view showing the plug-in's page, driven by the page host's line protocol:
//
//   in    {"init": "<start-up script>"}               run before the page's own scripts
//         {"event": {"eventId": "...", "payload": v}}  hand to the page's backend
//         {"resource": {"id": 7, "status": 200, "mime": "text/html", "base64": "..."}}
//         {"resource": {"id": 8, "status": 404}}
//         {"navigation": {"id": 3, "allow": true}}     the answer to a navigation question
//         {"navigate": "juce://juce.backend/"}         show this address (if the answer allows)
//         {"background": "#e3e5e8"}                    the colour behind the page
//         {"size": [984, 554]}                         the window's size in device pixels
//         {"ping": 12}                                 answered {"pong": 12} on the status stream
//   out   {"eventId": "...", "payload": v}             a page message, as the page posted it
//         {"resource": "/index.html", "id": 7}         a page file the web view needs
//         {"navigation": {"id": 3, "url": "..."}}      may the web view go there?
//
// Besides those it reports on a status stream: {"loaded": url}, {"firstMessage": {"ms": t}},
// {"console": {"level", "text"}}, {"log": text} and {"error": text} (after which the view is
// given up).
//
// Several views may share one web context (serveScheme registers the page's scheme on it once
// for all of them) and, through a related view, one web process.

#include "EngineSettings.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class PageView
{
public:
    using LineSink = std::function<void (std::string_view line)>;

    struct Links
    {
        LineSink toBridge;                                  // the bridge end of the protocol
        LineSink status;                                    // reports
        std::function<void (int width, int height)> resize; // the top window's size
        std::function<void (const std::string& why)> fatal; // give up: report and end
    };

    // The scheme and host under which the bridge serves the page's files.
    static constexpr const char* resourceRoot = "juce://juce.backend/";

    // The context must serve the page's scheme (serveScheme). A related view, when given, must
    // be alive: the new view then shares its web process.
    PageView (Links links, const std::string& background, enginesettings::Acceleration acceleration, WebKitWebContext* context,
              WebKitWebView* related);
    ~PageView();

    // Routes the context's requests for the page's files to the view that asked.
    static void serveScheme (WebKitWebContext* context);

    GtkWidget* getWidget() const { return GTK_WIDGET (view); }
    WebKitWebView* getWebView() const { return view; }

    // The top-level window the web view lives in: it takes the background too, so even the
    // first frame shows the page's colour.
    void attachTo (GtkWidget* topLevel);

    // Navigate to this address once the start-up script is known (the page host sends none).
    void navigateAfterInit (const std::string& url) { urlAfterInit = url; }

    void handleLine (std::string_view line);
    void endOfBatch();

private:
    void setStartupScript (const std::string& script);
    void installScripts();
    void navigate (const std::string& url);
    void setBackground (const std::string& colour);
    void queueEvent (std::string_view eventId, std::string_view payloadJson);
    void evaluate (const std::string& script);

    static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer self);
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer self);
    static void onPageMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onConsoleMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void onEvaluated (GObject* view, GAsyncResult* result, gpointer self);

    void pageMessage (std::string text);
    void consoleMessage (const std::string& json);
    void schemeRequest (WebKitURISchemeRequest* request);
    void answerNavigation (int64_t id, bool allow);
    void finishResource (int64_t id, int status, const std::string& mime, const std::string& base64);

    Links links;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkCssProvider* css = nullptr;
    GCancellable* evaluations = nullptr; // cancelled when the view goes

    std::string startupScript;
    std::string urlAfterInit, pageUrl;

    std::map<int64_t, WebKitURISchemeRequest*> pendingResources;
    std::map<int64_t, WebKitPolicyDecision*> pendingDecisions;
    int64_t nextResourceId = 1, nextDecisionId = 1;

    // Events wait until the page has posted its first message: before that its backend may not
    // exist yet, and evaluated script would fail.
    bool pageListening = false;
    std::string batch;
    std::deque<std::string> waiting;
    bool dropNoteWritten = false;

    std::chrono::steady_clock::time_point loadStarted;
    std::deque<std::chrono::steady_clock::time_point> webProcessEnds;
    guint reloadSource = 0;
    int evaluationErrors = 0, refusedMessages = 0;
};
