#pragma once

#include "WebPageTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo
{
class LinuxWebView;

// The native end of the page bridge: the component that shows a page together with everything
// the page's "juce.js" talks to. It serves the page's files, injects the start-up script that
// describes the native side, runs native functions and event listeners for the page's
// messages, and sends events back while visible. Once it is on screen (it has a window peer)
// and nobody else has set a page transport, it shows the page in the platform's web view,
// which is then its transport. Message thread only.
class WebBrowserComponent : public juce::Component
{
public:
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)>;
    using EventListener = std::function<void (const juce::var& payload)>;

    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    // Told when a browser built from options that name it is created and destroyed; relays use
    // it to learn where their updates go.
    struct LifetimeListener
    {
        virtual ~LifetimeListener() = default;
        virtual void webViewConstructed (WebBrowserComponent& browser) = 0;
        virtual void webViewDestructed (WebBrowserComponent& browser) = 0;
    };

    class Options;

    // Something that adds its own listeners, functions and start-up data to a browser's options.
    struct OptionsBuilder
    {
        virtual ~OptionsBuilder() = default;
        virtual Options buildOptions (const Options& initialOptions) = 0;
    };

    // What a browser offers the page. Every "with" returns a changed copy; native functions and
    // listeners keep the order they were added in.
    class Options
    {
    public:
        Options withNativeIntegrationEnabled (bool enabled = true) const;
        // Registering a name again replaces the earlier function in its place.
        Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        Options withResourceProvider (ResourceProvider provider) const;
        // Appends the value to the start-up data's array under this key.
        Options withInitialisationData (const juce::String& key, const juce::var& value) const;
        Options withWebViewLifetimeListener (LifetimeListener* listener) const;
        Options withOptionsFrom (OptionsBuilder& builder) const { return builder.buildOptions (*this); }

        bool getNativeIntegrationEnabled() const { return nativeIntegration; }
        const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const { return nativeFunctions; }
        const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const { return eventListeners; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const std::vector<std::pair<juce::String, juce::Array<juce::var>>>& getInitialisationData() const { return initialisationData; }
        const std::vector<LifetimeListener*>& getLifetimeListeners() const { return lifetimeListeners; }

    private:
        bool nativeIntegration = false;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
        ResourceProvider resourceProvider;
        std::vector<std::pair<juce::String, juce::Array<juce::var>>> initialisationData;
        std::vector<LifetimeListener*> lifetimeListeners;
    };

    // Event ids of the page library's protocol.
    static constexpr const char* invokeEventId = "__juce__invoke";
    static constexpr const char* completeEventId = "__juce__complete";

    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    const Options& getOptions() const { return options; }

    // Asked before every navigation, whoever started it; false keeps the current page.
    virtual bool pageAboutToLoad (const juce::String& newURL);

    // Shows the address if pageAboutToLoad agrees.
    void goToURL (const juce::String& url);
    const juce::String& getCurrentURL() const { return currentURL; }

    // The address under which the resource provider's files appear to the page.
    static juce::String getResourceProviderRoot();

    // The resource provider's answer for a path such as "/main.js"; nothing without a provider.
    std::optional<Resource> getResource (const juce::String& path) const;

    // The script the page runs before any of its own: window.__JUCE__.initialisationData and
    // the backend that "juce.js" uses. Empty without native integration.
    juce::String getStartupScript() const;

    void setPageTransport (WebPageTransport* transport) { pageTransport = transport; }

    // Sends the event only while this component is visible; otherwise it is dropped.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    // One message from the page: a native function call, a relay's event or one of the page's
    // own events. Anything that is not such a message (not JSON, wrong shape, an event nobody
    // listens to, an unknown function) is counted and otherwise ignored; false then. An unknown
    // function still settles the page's promise, with no value.
    bool handlePageMessage (const juce::String& message);
    // The same for a message its receiver has already read (WebJson::parse of the line; empty
    // when the line is no JSON), so that a line is read once.
    bool handleParsedPageMessage (const std::optional<juce::var>& parsed);
    int getIgnoredMessageCount() const { return ignoredMessages; }

    // The platform's web view while the component is on screen, else null.
    LinuxWebView* getWebView() const { return webView.get(); }

    // Why the page cannot be shown (no web view helper, no display, a web view that keeps
    // ending); empty while it can. The component paints nothing itself: whoever lies below
    // it shows this.
    juce::String getWebViewProblem() const;

    void parentHierarchyChanged() override;

private:
    // Completes one call exactly once: the first result wins, and a call whose function drops
    // its completion is settled with no value.
    struct PendingCall;

    bool invokeNativeFunction (const juce::var& payload);
    void sendToPage (const juce::String& eventId, const juce::var& payload);

    Options options;
    WebPageTransport* pageTransport = nullptr;
    std::unique_ptr<LinuxWebView> webView;
    juce::String currentURL;
    int ignoredMessages = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebBrowserComponent)
    JUCE_DECLARE_NON_COPYABLE (WebBrowserComponent)
};
} // namespace tarvo
