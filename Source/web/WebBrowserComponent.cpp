/*
 * Builds the page bridge's options as values, each "with" returning a changed copy, so a browser
 * keeps the options it was built from. Once the component has a peer and no other transport is
 * set, it makes a LinuxWebView and uses it as its transport, and it destroys that view when the
 * peer goes. Page messages are JSON with an eventId and payload: the invoke id runs a named native
 * function whose result returns through a PendingCall as a complete event, and any other id goes
 * to each listener registered for it. Events out and navigation go through the transport when one
 * is set; messages nobody takes only raise ignoredMessages.
 */
#include "WebBrowserComponent.h"

#include "LinuxWebView.h"
#include "WebJson.h"

namespace tarvo
{
//==============================================================================================
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    // A name already present keeps its place and only swaps the function.
    for (auto& entry : copy.nativeFunctions)
    {
        if (entry.first == name)
        {
            entry.second = std::move (function);
            return copy;
        }
    }
    copy.nativeFunctions.emplace_back (name, std::move (function));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              EventListener listener) const
{
    auto copy = *this;
    // No duplicate check: two listeners for one id are both called.
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (const juce::String& key,
                                                                                   const juce::var& value) const
{
    auto copy = *this;
    for (auto& entry : copy.initialisationData)
    {
        if (entry.first == key)
        {
            // Values under one key always form an array: "a" with 1 and then "a" with 2 gives
            // "a":[1,2].
            entry.second.add (value);
            return copy;
        }
    }
    copy.initialisationData.emplace_back (key, juce::Array<juce::var> { value });
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withWebViewLifetimeListener (LifetimeListener* listener) const
{
    auto copy = *this;
    // A null listener is left out, so the constructor and destructor loops never see one.
    if (listener != nullptr)
        copy.lifetimeListeners.push_back (listener);
    return copy;
}

//==============================================================================================
struct WebBrowserComponent::PendingCall
{
    // The weak reference lets a result that comes after the browser is destroyed be dropped.
    PendingCall (WebBrowserComponent& owner, juce::var id) : browser (&owner), promiseId (std::move (id)) {}

    ~PendingCall()
    {
        // Settles the promise with no value when no result was given, as when the function drops
        // its completion and the last copy of it goes.
        if (! done)
            complete ({});
    }

    void complete (const juce::var& result)
    {
        // Only the first result reaches the page; later ones are ignored.
        if (done)
            return;
        done = true;

        if (auto* target = browser.get())
        {
            auto* object = new juce::DynamicObject();
            object->setProperty ("promiseId", promiseId);
            object->setProperty ("result", result);
            // The page receives {"promiseId":id,"result":result} under completeEventId.
            target->sendToPage (completeEventId, juce::var (object));
        }
    }

    juce::WeakReference<WebBrowserComponent> browser;
    juce::var promiseId;
    bool done = false;
};

//==============================================================================================
WebBrowserComponent::WebBrowserComponent (const Options& optionsToUse) : options (optionsToUse)
{
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewConstructed (*this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // The web view goes before the lifetime listeners hear of the end, while the browser it refers
    // to is still whole.
    if (pageTransport == webView.get())
        pageTransport = nullptr;
    webView.reset();

    for (auto* listener : options.getLifetimeListeners())
        listener->webViewDestructed (*this);
}

// By default every navigation is allowed.
bool WebBrowserComponent::pageAboutToLoad (const juce::String&) { return true; }

void WebBrowserComponent::parentHierarchyChanged()
{
    // Shown in a window: the page goes into a web view there. Taken off the screen: the web
    // view (and its process) ends.
    if (getPeer() != nullptr)
    {
        // A transport set from outside keeps the web view from being made, and a peer change while
        // one exists keeps that one.
        if (webView == nullptr && pageTransport == nullptr)
        {
            webView = std::make_unique<LinuxWebView> (*this);
            pageTransport = webView.get();
        }
    }
    else if (webView != nullptr)
    {
        if (pageTransport == webView.get())
            pageTransport = nullptr;
        webView.reset();
    }
}

// Empty also while there is no web view, as when the component is off screen.
juce::String WebBrowserComponent::getWebViewProblem() const { return webView != nullptr ? webView->getProblem() : juce::String(); }

void WebBrowserComponent::goToURL (const juce::String& url)
{
    if (! pageAboutToLoad (url))
        return;

    // The address is kept even when no transport exists yet.
    currentURL = url;
    if (pageTransport != nullptr)
        pageTransport->navigate (url);
}

juce::String WebBrowserComponent::getResourceProviderRoot() { return "juce://juce.backend/"; }

std::optional<WebBrowserComponent::Resource> WebBrowserComponent::getResource (const juce::String& path) const
{
    // An unset provider gives nothing for every path.
    if (! options.getResourceProvider())
        return std::nullopt;
    return options.getResourceProvider() (path);
}

juce::String WebBrowserComponent::getStartupScript() const
{
    if (! options.getNativeIntegrationEnabled())
        return {};

    auto* data = new juce::DynamicObject();
    data->setProperty ("__juce__platform", juce::Array<juce::var> { "linux" });

    juce::Array<juce::var> functions;
    for (const auto& entry : options.getNativeFunctions())
        functions.add (entry.first.toString());
    data->setProperty ("__juce__functions", functions);

    juce::Array<juce::var> eventIds;
    for (const auto& entry : options.getEventListeners())
        eventIds.addIfNotAlreadyThere (entry.first.toString());
    data->setProperty ("__juce__registeredGlobalEventIds", eventIds);

    // The page library reads these three lists whether or not any relay exists.
    for (auto* key : { "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        data->setProperty (key, juce::Array<juce::var>());

    // Set after the three empty lists, so start-up data under one of those keys replaces its empty
    // list.
    for (const auto& entry : options.getInitialisationData())
        data->setProperty (entry.first, entry.second);

    // The backend is ours rather than the one "check_native_interop.js" would build, because that
    // one's removeEventListener never removes anything. Listeners are called on a copy of the
    // list, so one may remove itself while it runs. The formatter would indent the script's
    // lines after the "+" as a continuation, so it leaves them as written.
    // clang-format off
    return "(function () {\n"
           "  \"use strict\";\n"
           "  var juce = window.__JUCE__ = window.__JUCE__ || {};\n"
           "  juce.initialisationData = " + WebJson::toCompactString (juce::var (data)) + ";\n"
           "  var listeners = new Map();\n"
           "  var nextListenerId = 0;\n"
           "  juce.backend = {\n"
           "    addEventListener: function (eventId, fn) {\n"
           "      if (! listeners.has (eventId)) listeners.set (eventId, new Map());\n"
           "      var id = nextListenerId++;\n"
           "      listeners.get (eventId).set (id, fn);\n"
           "      return [eventId, id];\n"
           "    },\n"
           "    removeEventListener: function (handle) {\n"
           "      if (! Array.isArray (handle)) return;\n"
           "      var list = listeners.get (handle[0]);\n"
           "      if (list) list.delete (handle[1]);\n"
           "    },\n"
           "    emitEvent: function (eventId, object) {\n"
           "      window.__JUCE__.postMessage (JSON.stringify ({ eventId: eventId, payload: object }));\n"
           "    },\n"
           "    emitByBackend: function (eventId, object) {\n"
           "      var list = listeners.get (eventId);\n"
           "      if (! list) return;\n"
           "      var payload = JSON.parse (object);\n"
           "      Array.from (list.values()).forEach (function (fn) { fn (payload); });\n"
           "    }\n"
           "  };\n"
           "})();\n";
    // clang-format on
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    // An event sent while hidden is dropped, not queued.
    if (isVisible())
        sendToPage (eventId.toString(), payload);
}

void WebBrowserComponent::sendToPage (const juce::String& eventId, const juce::var& payload)
{
    // Without a transport the event is dropped.
    if (pageTransport != nullptr)
        pageTransport->sendEvent (eventId, payload);
}

bool WebBrowserComponent::handlePageMessage (const juce::String& message)
{
    if (! options.getNativeIntegrationEnabled())
    {
        ++ignoredMessages;
        return false;
    }

    try
    {
        return handleParsedPageMessage (WebJson::parse (message));
    }
    catch (const std::exception&)
    {
        // Out of memory on a huge message: the message is lost, the bridge goes on.
        ++ignoredMessages;
        return false;
    }
}

bool WebBrowserComponent::handleParsedPageMessage (const std::optional<juce::var>& parsed)
{
    if (! options.getNativeIntegrationEnabled())
    {
        ++ignoredMessages;
        return false;
    }

    try
    {
        // A line that is no JSON, or has no eventId, gives a void id and is ignored below.
        const auto eventId = parsed ? parsed->getProperty ("eventId", {}) : juce::var();
        if (! eventId.isString() || eventId.toString().isEmpty())
        {
            ++ignoredMessages;
            return false;
        }

        // The payload may be void; listeners and invokeNativeFunction get it as it is.
        const auto payload = parsed->getProperty ("payload", {});
        const auto& id = eventId.toString();
        if (id == invokeEventId)
            return invokeNativeFunction (payload);

        bool heard = false;
        // Every listener for the id is called, in registration order.
        for (const auto& entry : options.getEventListeners())
        {
            if (entry.first.toString() == id)
            {
                entry.second (payload);
                heard = true;
            }
        }
        if (! heard)
            ++ignoredMessages;
        return heard;
    }
    catch (const std::exception&)
    {
        ++ignoredMessages;
        return false;
    }
}

bool WebBrowserComponent::invokeNativeFunction (const juce::var& payload)
{
    const auto resultId = payload.getProperty ("resultId", {});
    // Only numeric ids are accepted; a string id leaves the call unanswered.
    if (! (resultId.isInt() || resultId.isInt64() || resultId.isDouble()))
    {
        // Without an id there is no promise to settle.
        ++ignoredMessages;
        return false;
    }

    // Shared between this frame and every copy of the completion, so the call is settled when the
    // last holder lets go if no result came.
    auto call = std::make_shared<PendingCall> (*this, resultId);
    const auto name = payload.getProperty ("name", {});
    const auto params = payload.getProperty ("params", {});
    // Params that are not an array become an empty argument list.
    const juce::Array<juce::var> arguments = params.isArray() ? *params.getArray() : juce::Array<juce::var>();

    if (name.isString())
    {
        for (const auto& entry : options.getNativeFunctions())
        {
            if (entry.first.toString() == name.toString())
            {
                // The function may complete now, later or never; true only means a function with
                // that name was found.
                entry.second (arguments, [call] (juce::var result) { call->complete (result); });
                return true;
            }
        }
    }

    ++ignoredMessages;
    // An unknown or non-string name still settles the page's promise at once, with no value.
    call->complete ({});
    return false;
}
} // namespace tarvo
