/*
 * Owns one web view and relays between a line protocol and the page in it. handleLine turns each
 * input line into an event for the page, a resource or navigation answer, a startup script, a URL,
 * a colour or a window size. Output goes through links: toBridge carries page messages, resource
 * requests and navigation requests, and status carries notes. Events for the page wait in waiting
 * until the document committed last posts its first message; after that they collect in batch
 * until endOfBatch runs them as one script. Scheme requests and navigation decisions stay
 * referenced in maps under increasing ids until the bridge answers, or until the destructor runs.
 */
#include "PageView.h"

#include "DamageLog.h"
#include "EngineSettings.h"
#include "LineJson.h"
#include "PagePolicy.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <string>

namespace
{
// Bounds waiting, the queue kept while the page is not yet listening; once it is full, queueEvent
// drops the oldest script for each new one.
constexpr size_t maxWaitingEvents = 4096; // about twenty seconds of a busy page's events
// Compared with webProcessEnds, which keeps only the ends inside webProcessEndWindow: a fourth end
// within that window calls links.fatal instead of reloading.
constexpr int maxWebProcessEnds = 3;      // per minute; one more and the helper gives up
constexpr auto webProcessEndWindow = std::chrono::seconds (60);
// Caps evaluationErrors and refusedMessages notes; counting goes on after the fifth, but the
// writing stops.
constexpr int maxNotesPerKind = 5; // stderr notes about bad page messages or scripts
// A size line with either side outside 1..16384 is dropped.
constexpr int maxWindowSide = 16384;

const char* const pageHandlerName = "grumboltPage";
// The scheme handler is registered per context without user data, so it finds the PageView through
// this key on the requesting view.
const char* const viewKey = "grumbolt-page-view"; // a web view's PageView, for the scheme's requests
const char* const consoleHandlerName = "grumboltConsole";

// Runs before everything else in every page: how the page's messages reach us
// (window.__JUCE__.postMessage), how our events reach the page (__grumboltEmit, which reports a
// listener's exception instead of losing it), and the console and error reports.
const char* const bridgeScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit.messageHandlers;
  var page = handlers.grumboltPage, consoleHandler = handlers.grumboltConsole;
  function describe (value) {
    if (value instanceof Error) return value.stack ? value.message + "\n" + value.stack : String (value);
    if (value !== null && typeof value === "object") { try { return JSON.stringify (value); } catch (e) {} }
    return String (value);
  }
  function report (level, text) {
    try { consoleHandler.postMessage (JSON.stringify ({ level: level, text: String (text) })); } catch (e) {}
  }
  var juce = window.__JUCE__ = window.__JUCE__ || {};
  juce.postMessage = function (message) { page.postMessage (String (message)); };
  Object.defineProperty (window, "__grumboltEmit", { value: function (eventId, json) {
    try { window.__JUCE__.backend.emitByBackend (eventId, json); }
    catch (e) { report ("error", "event " + eventId + ": " + describe (e)); }
  } });
  [["error", "error"], ["warn", "warning"]].forEach (function (pair) {
    var original = console[pair[0]];
    console[pair[0]] = function () {
      report (pair[1], Array.prototype.map.call (arguments, describe).join (" "));
      return original.apply (console, arguments);
    };
  });
  window.addEventListener ("error", function (e) {
    var target = e.target;
    if (target && target !== window && target.tagName)
      report ("error", "could not load " + (target.src || target.href || target.tagName));
    else
      report ("error", (e.error ? describe (e.error) : e.message) + (e.filename ? " (" + e.filename + ":" + e.lineno + ")" : ""));
  }, true);
  window.addEventListener ("unhandledrejection", function (e) { report ("error", "unhandled rejection: " + describe (e.reason)); });
  document.addEventListener ("securitypolicyviolation", function (e) {
    report ("error", "the page's policy refused " + e.effectiveDirective + " " + (e.blockedURI || "(inline)"));
  });
})();
)JS";

// Takes the key as is and the value as ready JSON, so only literal keys belong here; object1
// ("pong", "7") gives {"pong":7}.
std::string object1 (const char* key, const std::string& valueJson) { return std::string ("{\"") + key + "\":" + valueJson + "}"; }

// Only "#rrggbb" passes; "#fff" and "red", which gdk_rgba_parse would accept, are refused.
bool isHexColour (const std::string& text)
{
    if (text.size() != 7 || text[0] != '#')
        return false;
    for (size_t i = 1; i < text.size(); ++i)
        if (! g_ascii_isxdigit (text[i]))
            return false;
    return true;
}

// A value that is not a JS string gives empty text, which holds no JSON value, so pageMessage and
// consoleMessage drop it.
std::string stringOf (WebKitJavascriptResult* result)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    if (! jsc_value_is_string (value))
        return {};
    // jsc_value_to_string returns a new allocation: copy it, then free it.
    auto* text = jsc_value_to_string (value);
    std::string copy (text != nullptr ? text : "");
    g_free (text);
    return copy;
}

// Answers a request for the page's scheme that is not for one of its files.
void refuseRequest (WebKitURISchemeRequest* request)
{
    // Finishing with an error completes the request, so the engine stops waiting for it.
    auto* error = g_error_new (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", webkit_uri_scheme_request_get_uri (request));
    webkit_uri_scheme_request_finish_error (request, error);
    g_error_free (error);
}
} // namespace

// The context is referenced even when a related view supplies the process; the destructor releases
// it either way.
PageView::PageView (Links l, const std::string& background, enginesettings::Acceleration acceleration, WebKitWebContext* webContext,
                    WebKitWebView* related)
    : links (std::move (l)), context (WEBKIT_WEB_CONTEXT (g_object_ref (webContext)))
{
    content = webkit_user_content_manager_new();
    // Connected by the handler names registered below; page and console messages reach this object
    // through these two signals.
    g_signal_connect (content, "script-message-received::grumboltPage", G_CALLBACK (onPageMessage), this);
    g_signal_connect (content, "script-message-received::grumboltConsole", G_CALLBACK (onConsoleMessage), this);
    webkit_user_content_manager_register_script_message_handler (content, pageHandlerName);
    webkit_user_content_manager_register_script_message_handler (content, consoleHandlerName);

    // A related view shares its web process; each view keeps its own scripts and message handlers.
    view = related != nullptr ? WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr))
                              : WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // Sinks the floating reference so this object owns the view whatever widget holds it later;
    // the destructor drops it.
    g_object_ref_sink (view);
    // Cleared again in the destructor before the view is released.
    g_object_set_data (G_OBJECT (view), viewKey, this);
    enginesettings::applyTo (view, acceleration);
    // Applied to the view's settings before any load starts, so no page runs with the features on.
    pagepolicy::restrictFeatures (webkit_web_view_get_settings (view));
    g_signal_connect (view, "decide-policy", G_CALLBACK (onDecidePolicy), this);
    g_signal_connect (view, "load-changed", G_CALLBACK (onLoadChanged), this);
    g_signal_connect (view, "load-failed", G_CALLBACK (onLoadFailed), this);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), this);
    g_signal_connect (view, "context-menu", G_CALLBACK (onContextMenu), this);
    damagelog::attachIfAsked (GTK_WIDGET (view));

    // Both must exist before setBackground and before any evaluate use them.
    css = gtk_css_provider_new();
    evaluations = g_cancellable_new();
    // A bad colour falls back to black, so the window never starts on the toolkit's default.
    setBackground (isHexColour (background) ? background : "#000000");
    // Installs the bridge script and the still empty startup script.
    installScripts();
}

PageView::~PageView()
{
    // A pending idle reload would call navigate on a freed object.
    if (reloadSource != 0)
        g_source_remove (reloadSource);
    // Scheme requests that arrive later find no PageView and are refused.
    g_object_set_data (G_OBJECT (view), viewKey, nullptr);
    // No engine signal reaches this object after it is gone.
    g_signal_handlers_disconnect_by_data (view, this);
    g_signal_handlers_disconnect_by_data (content, this);
    // Each outstanding onEvaluated then sees G_IO_ERROR_CANCELLED and returns before touching
    // self.
    g_cancellable_cancel (evaluations);
    g_object_unref (evaluations);
    // Drops the references taken in schemeRequest.
    for (auto& [id, request] : pendingResources)
        g_object_unref (request);
    // Navigations still waiting for an answer are refused, not left pending.
    for (auto& [id, decision] : pendingDecisions)
    {
        webkit_policy_decision_ignore (decision);
        g_object_unref (decision);
    }
    g_object_unref (css);
    g_object_unref (view);
    g_object_unref (content);
    g_object_unref (context);
}

void PageView::attachTo (GtkWidget* topLevel)
{
    // Matches the #grumbolt-webview selector of the rule setBackground loads into this provider.
    gtk_widget_set_name (topLevel, "grumbolt-webview");
    gtk_style_context_add_provider (gtk_widget_get_style_context (topLevel), GTK_STYLE_PROVIDER (css),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

//==============================================================================================
void PageView::handleLine (std::string_view line)
{
    // The line must hold exactly one member: {"ping":1} passes; {"ping":1,"x":2}, an array or a
    // bad line are refused.
    const auto parsed = linejson::parse (line);
    if (! parsed || ! parsed->isObject() || parsed->members.size() != 1)
    {
        std::fprintf (stderr, "grumbolt-webview: ignored an input line that is not a one-key JSON object\n");
        return;
    }

    // The key selects the kind of line; its value holds the arguments.
    const auto& [key, value] = parsed->members.front();
    if (key == "event")
    {
        // A missing payload becomes null; a present one is passed on as its exact source text, and
        // a line without a string eventId is dropped silently.
        const auto* eventId = value.get ("eventId");
        const auto* payload = value.get ("payload");
        if (eventId != nullptr && eventId->isString())
            queueEvent (eventId->string, payload != nullptr ? payload->text : std::string_view ("null"));
    }
    else if (key == "resource")
    {
        const auto* id = value.get ("id");
        const auto* status = value.get ("status");
        const auto* mime = value.get ("mime");
        const auto* data = value.get ("base64");
        // A missing or non-integer status counts as 404, and a missing mime or base64 as empty;
        // any status but 200 ends as not found.
        if (id != nullptr && id->asInteger())
            finishResource (*id->asInteger(), status != nullptr && status->asInteger() ? (int) *status->asInteger() : 404,
                            mime != nullptr ? mime->string : std::string(), data != nullptr ? data->string : std::string());
    }
    else if (key == "navigation")
    {
        const auto* id = value.get ("id");
        const auto* allow = value.get ("allow");
        // Only a JSON true allows: a missing allow, "true" or 1 all refuse the navigation.
        if (id != nullptr && id->asInteger())
            answerNavigation (*id->asInteger(), allow != nullptr && allow->type == linejson::Value::Type::boolean && allow->boolean);
    }
    else if (key == "ping")
        links.status (object1 ("pong", std::string (value.text))); // the main loop is alive
    else if (key == "init" && value.isString())
        setStartupScript (value.string);
    else if (key == "navigate" && value.isString())
        navigate (value.string);
    else if (key == "background" && value.isString())
        setBackground (value.string);
    else if (key == "size" && value.items.size() == 2 && value.items[0].asInteger() && value.items[1].asInteger())
    {
        // [800,600] resizes to 800 by 600; [0,600] or [20000,600] is dropped, as is any size while
        // links.resize is unset.
        const auto w = *value.items[0].asInteger(), h = *value.items[1].asInteger();
        if (w >= 1 && h >= 1 && w <= maxWindowSide && h <= maxWindowSide && links.resize)
            links.resize ((int) w, (int) h);
    }
    else
        std::fprintf (stderr, "grumbolt-webview: ignored an input line of kind \"%s\"\n", key.c_str());
}

void PageView::setStartupScript (const std::string& script)
{
    // Scripts apply from the next page load on; the bridge sends this before the first.
    startupScript = script;
    // Reinstalled at once, so the next document gets the new script.
    installScripts();

    // A URL held until the startup script arrived is loaded now, so that page already gets the
    // script.
    if (! urlAfterInit.empty())
    {
        const auto url = urlAfterInit;
        urlAfterInit.clear();
        navigate (url);
    }
}

void PageView::installScripts()
{
    // Removes the previous startup script, which would otherwise run beside the new one.
    webkit_user_content_manager_remove_all_scripts (content);
    // The bridge script is listed first; both run at document start in the top frame only.
    for (const auto* source : { bridgeScript, startupScript.c_str() })
    {
        auto* userScript = webkit_user_script_new (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (content, userScript);
        webkit_user_script_unref (userScript);
    }
}

void PageView::navigate (const std::string& url)
{
    // Kept so that a reload after the web process ends loads the same page again.
    pageUrl = url;
    webkit_web_view_load_uri (view, url.c_str());
}

void PageView::setBackground (const std::string& colour)
{
    GdkRGBA rgba;
    // isHexColour narrows what gdk_rgba_parse would accept; a refused colour leaves the old one in
    // place.
    if (! isHexColour (colour) || ! gdk_rgba_parse (&rgba, colour.c_str()))
    {
        std::fprintf (stderr, "grumbolt-webview: ignored the background \"%s\" (expected #rrggbb)\n", colour.c_str());
        return;
    }

    // The window's own style, not only the web view's colour: the web view alone still shows
    // the toolkit's light default before its first frame.
    const auto rule = "#grumbolt-webview { background-color: " + colour + "; }";
    // Replaces the provider's data, so only the latest colour rule applies.
    gtk_css_provider_load_from_data (css, rule.c_str(), -1, nullptr);
    webkit_web_view_set_background_color (view, &rgba);
}

//==============================================================================================
void PageView::queueEvent (std::string_view eventId, std::string_view payloadJson)
{
    // A completion that arrives before the page's first message answers a call of an earlier
    // document: the new page has not called anything yet, so it would settle a wrong promise.
    if (! pageListening && eventId == "__juce__complete")
        return;

    // The payload travels as a JS string literal, not as an object: event "x" with payload {"a":1}
    // gives __grumboltEmit("x","{\"a\":1}");
    auto script = "__grumboltEmit(" + linejson::quote (eventId) + "," + linejson::quote (payloadJson) + ");";
    // While listening, scripts collect in batch until endOfBatch sends them.
    if (pageListening)
    {
        batch += script;
        return;
    }

    // At 4096 waiting scripts the oldest goes; the note is written once until pageMessage clears
    // dropNoteWritten.
    if (waiting.size() >= maxWaitingEvents)
    {
        waiting.pop_front();
        if (! dropNoteWritten)
            links.status (object1 ("log", linejson::quote ("the page is not listening yet; its oldest waiting events were dropped")));
        dropNoteWritten = true;
    }
    waiting.push_back (std::move (script));
}

// One evaluation per batch instead of one per event; an empty batch costs nothing.
void PageView::endOfBatch()
{
    if (batch.empty())
        return;
    evaluate (batch);
    batch.clear();
}

void PageView::evaluate (const std::string& script)
{
    // Ending on void 0 makes the completion value undefined whatever the emits return.
    const auto text = script + "void 0;";
    // No world name means the page's own world, where __grumboltEmit lives; "grumbolt-bridge"
    // names the source in error reports.
    webkit_web_view_evaluate_javascript (view, text.c_str(), (gssize) text.size(), nullptr, "grumbolt-bridge", evaluations,
                                         onEvaluated, this);
}

void PageView::onEvaluated (GObject* source, GAsyncResult* result, gpointer self)
{
    GError* error = nullptr;
    // The result value is not used, only released.
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error))
        g_object_unref (value);
    // Cancelled: the view has gone, and self with it.
    if (error != nullptr && g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
        g_error_free (error);
        return;
    }
    // self is dereferenced only after the cancellation check.
    auto& me = *static_cast<PageView*> (self);
    if (error != nullptr)
    {
        if (++me.evaluationErrors <= maxNotesPerKind)
            std::fprintf (stderr, "grumbolt-webview: events could not be delivered: %s\n", error->message);
        g_error_free (error);
    }
}

//==============================================================================================
void PageView::onPageMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    static_cast<PageView*> (self)->pageMessage (stringOf (result));
}

void PageView::pageMessage (std::string text)
{
    // Only messages of the page library's shape travel, {"eventId": "...", "payload": ...}, so
    // nothing the page posts can pass for one of the protocol's own lines. Raw line breaks (legal
    // only as white space between tokens) become spaces: one message stays one line.
    const auto parsed = linejson::parse (text);
    // eventId must be a string, payload is optional, any other key refuses: {"eventId":"a"}
    // passes, {"eventId":"a","extra":1} does not.
    const auto wellFormed = [&parsed] {
        if (! parsed || ! parsed->isObject() || parsed->get ("eventId") == nullptr || ! parsed->get ("eventId")->isString())
            return false;
        for (const auto& member : parsed->members)
            if (member.first != "eventId" && member.first != "payload")
                return false;
        return true;
    };
    if (! wellFormed())
    {
        if (++refusedMessages <= maxNotesPerKind)
            std::fprintf (stderr, "grumbolt-webview: the page posted a message that is not {\"eventId\", \"payload\"}\n");
        return;
    }
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    // The page's own text goes on, not a reserialisation of the parsed value.
    links.toBridge (text);

    if (pageListening)
        return;
    // The first message since the last commit: the page is listening, so the waiting events are
    // flushed now.
    pageListening = true;
    // Measured from the latest WEBKIT_LOAD_STARTED: a load started 120 ms earlier reports
    // {"firstMessage":{"ms":120}}.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - loadStarted).count();
    links.status (object1 ("firstMessage", "{\"ms\":" + std::to_string (ms) + "}"));

    std::string queued;
    // All waiting events go in one evaluation, in the order they were queued.
    for (const auto& script : waiting)
        queued += script;
    waiting.clear();
    dropNoteWritten = false;
    if (! queued.empty())
        evaluate (queued);
}

void PageView::onConsoleMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    static_cast<PageView*> (self)->consoleMessage (stringOf (result));
}

void PageView::consoleMessage (const std::string& json)
{
    // Only string level and text pass; both are quoted again, so no page text can break the output
    // line.
    const auto parsed = linejson::parse (json);
    const auto* level = parsed ? parsed->get ("level") : nullptr;
    const auto* text = parsed ? parsed->get ("text") : nullptr;
    if (level == nullptr || text == nullptr || ! level->isString() || ! text->isString())
        return;
    links.status (object1 ("console", "{\"level\":" + linejson::quote (level->string) + ",\"text\":" + linejson::quote (text->string) + "}"));
}

//==============================================================================================
void PageView::serveScheme (WebKitWebContext* webContext)
{
    // Registered once per context; requests are routed to each view's PageView by onSchemeRequest.
    webkit_web_context_register_uri_scheme (webContext, "juce", onSchemeRequest, nullptr, nullptr);
}

void PageView::onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    auto* webView = webkit_uri_scheme_request_get_web_view (request);
    // A request from a view without a PageView is refused.
    if (auto* page = webView != nullptr ? static_cast<PageView*> (g_object_get_data (G_OBJECT (webView), viewKey)) : nullptr)
        return page->schemeRequest (request);
    refuseRequest (request);
}

void PageView::schemeRequest (WebKitURISchemeRequest* request)
{
    const std::string uri = webkit_uri_scheme_request_get_uri (request);
    // resourceRoot without its last character, the origin that paths are taken after.
    const std::string origin = std::string (resourceRoot).substr (0, std::string (resourceRoot).size() - 1);

    // The bridge sees the path and query as the page asked for them; another host is not ours.
    if (uri.compare (0, origin.size(), origin) != 0 || uri.size() == origin.size() || uri[origin.size()] != '/')
        return refuseRequest (request);
    auto path = uri.substr (origin.size());
    // The query stays and the fragment goes: "/index.html?x=1#top" becomes "/index.html?x=1".
    path = path.substr (0, path.find ('#'));

    // Ids only grow, so an answer can match one request only; the reference taken here lasts until
    // finishResource.
    const auto id = nextResourceId++;
    pendingResources[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    // Asks the bridge for the file, e.g. {"resource":"/a.js","id":3}.
    links.toBridge ("{\"resource\":" + linejson::quote (path) + ",\"id\":" + std::to_string (id) + "}");
}

void PageView::finishResource (int64_t id, int status, const std::string& mime, const std::string& base64)
{
    const auto found = pendingResources.find (id);
    // Unknown ids and repeated answers for an id already finished are ignored.
    if (found == pendingResources.end())
        return;
    auto* request = found->second;
    pendingResources.erase (found);

    if (status != 200)
    {
        auto* error = g_error_new (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", webkit_uri_scheme_request_get_path (request));
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
        return;
    }

    gsize size = 0;
    auto* data = g_base64_decode (base64.c_str(), &size);
    // g_bytes_new_take takes ownership of the decoded buffer; the stream keeps its own reference
    // to the bytes.
    auto* bytes = g_bytes_new_take (data, size);
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    g_bytes_unref (bytes);

    // Explicit headers: with the content type alone, fetch() in the page sees none.
    const auto type = mime.empty() ? std::string ("application/octet-stream") : mime;
    const auto header = type.rfind ("text/", 0) == 0 ? type + "; charset=utf-8" : type;
    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Content-Type", header.c_str());
    soup_message_headers_append (headers, "Content-Length", std::to_string (size).c_str());
    soup_message_headers_append (headers, "Cache-Control", "no-store");
    // Every served file carries the page policy, so the engine applies it to each document and
    // script.
    soup_message_headers_append (headers, "Content-Security-Policy", pagepolicy::contentSecurityPolicy);

    auto* response = webkit_uri_scheme_response_new (stream, (gint64) size);
    webkit_uri_scheme_response_set_status (response, 200, "OK");
    webkit_uri_scheme_response_set_content_type (response, type.c_str());
    webkit_uri_scheme_response_set_http_headers (response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response (request, response);
    // Releases this function's references and the request's one from schemeRequest.
    g_object_unref (response);
    g_object_unref (stream);
    g_object_unref (request);
}

//==============================================================================================
gboolean PageView::onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
{
    auto& me = *static_cast<PageView*> (self);
    // New windows are always refused, with no question to the bridge.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }
    // Other decisions, such as responses, get the engine's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;

    // Every navigation, whoever started it (a link, a dropped file, a script, a reload), waits
    // for the bridge's answer.
    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* url = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    // The reference keeps the decision alive until answerNavigation; returning TRUE tells the
    // engine it is answered later.
    const auto id = me.nextDecisionId++;
    me.pendingDecisions[id] = WEBKIT_POLICY_DECISION (g_object_ref (decision));
    me.links.toBridge ("{\"navigation\":{\"id\":" + std::to_string (id) + ",\"url\":" + linejson::quote (url != nullptr ? url : "") + "}}");
    return TRUE;
}

void PageView::answerNavigation (int64_t id, bool allow)
{
    const auto found = pendingDecisions.find (id);
    // Unknown ids and repeated answers are ignored.
    if (found == pendingDecisions.end())
        return;
    auto* decision = found->second;
    pendingDecisions.erase (found);
    if (allow)
        webkit_policy_decision_use (decision);
    else
        webkit_policy_decision_ignore (decision);
    g_object_unref (decision);
}

void PageView::onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer self)
{
    auto& me = *static_cast<PageView*> (self);
    // LOAD_STARTED starts the clock for firstMessage; COMMITTED makes later events wait and drops
    // stale completions.
    if (event == WEBKIT_LOAD_STARTED)
        me.loadStarted = std::chrono::steady_clock::now();
    else if (event == WEBKIT_LOAD_COMMITTED)
        me.pageListening = false; // a new document: it has not posted anything yet
    else if (event == WEBKIT_LOAD_FINISHED)
    {
        const char* uri = webkit_web_view_get_uri (view);
        me.links.status (object1 ("loaded", linejson::quote (uri != nullptr ? uri : "")));
    }
}

gboolean PageView::onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self)
{
    auto& me = *static_cast<PageView*> (self);
    // Cancelled loads and loads stopped by a policy decision are not reported as failures.
    const bool stopped = g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                         || g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (! stopped)
        me.links.status (object1 ("console", "{\"level\":\"error\",\"text\":"
                                                 + linejson::quote (std::string ("the page could not be loaded: ") + (uri != nullptr ? uri : "")
                                                                    + ": " + error->message)
                                                 + "}"));
    return TRUE; // no error page of the engine's own: the page stays as it was
}

void PageView::onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    auto& me = *static_cast<PageView*> (self);
    // The reloaded page must post again before events reach it.
    me.pageListening = false;

    const auto now = std::chrono::steady_clock::now();
    me.webProcessEnds.push_back (now);
    // A sliding window: ends at 0, 10, 20 and 30 s make four within 60 s, which is more than
    // three, so the helper gives up; an end at 70 s would first drop the one at 0 s.
    while (! me.webProcessEnds.empty() && now - me.webProcessEnds.front() > webProcessEndWindow)
        me.webProcessEnds.pop_front();

    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "used too much memory"
                                                                           : "was ended";
    if ((int) me.webProcessEnds.size() > maxWebProcessEnds)
    {
        me.links.fatal (std::string ("the page's web process ended ") + std::to_string (me.webProcessEnds.size())
                        + " times within a minute (last: " + why + ")");
        return;
    }

    // The last frame stays on screen and evaluations fail: load the page again; its relay
    // handshake restores what it shows.
    me.links.status (object1 ("log", linejson::quote (std::string ("the page's web process ") + why + "; loading the page again")));
    // Several ends before the idle callback runs still give one reload.
    if (me.reloadSource == 0)
        me.reloadSource = g_idle_add (
            [] (gpointer data) -> gboolean {
                auto& view = *static_cast<PageView*> (data);
                view.reloadSource = 0;
                // Nothing is reloaded when no page was ever navigated to.
                if (! view.pageUrl.empty())
                    view.navigate (view.pageUrl);
                return G_SOURCE_REMOVE;
            },
            &me);
}

gboolean PageView::onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer)
{
    // The engine's own menu offers back, forward and reload, which mean nothing in a plug-in;
    // in a text field the editing menu stays.
    return webkit_hit_test_result_context_is_editable (hit) ? FALSE : TRUE;
}
