#pragma once

#include "SharedWebViewHelper.h"
#include "WebPageTransport.h"
#include "XEmbedContainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tarvo
{
class WebBrowserComponent;

// The page on screen on Linux: the web view helper (grumbolt-webview, shipped beside the
// plug-in's binary) runs WebKitGTK in a process of its own, shared by every page of this plug-in
// in the host (SharedWebViewHelper), and this object embeds its view's window into the browser
// component's place in the plug-in window, following the component's bounds and visibility. It
// is the browser's page transport: the helper's lines go to the bridge core (page messages, file
// requests, navigation questions answered by pageAboutToLoad), and the bridge's events go to the
// helper.
//
// A view that ends after it was running (with its helper, or given up by it) is opened again (a
// few times); one that cannot start or keeps ending leaves a problem text for the editor to show.
// Message thread only.
class LinuxWebView : public WebPageTransport,
                     private SharedWebViewHelper::View,
                     private juce::ComponentMovementWatcher,
                     private juce::Timer
{
public:
    using Window = XEmbedContainer::Window;

    static constexpr const char* helperName = "grumbolt-webview";
    static constexpr int maxRestarts = 3;
    static constexpr int restartDelayMs = 500;
    static constexpr int startTimeoutMs = 30000; // from start to the helper's window
    static constexpr int housekeepingMs = 100;
    static constexpr int maxEventIds = 256;
    // After a click into the page, the host may still take the focus as of that same click (its
    // toolkit answers the window manager's hand-over on its own turn); for this long the page
    // takes it back, looking this often.
    static constexpr int clickHoldMs = 1000;
    static constexpr int clickHoldCheckMs = 20;

    explicit LinuxWebView (WebBrowserComponent& browser);
    ~LinuxWebView() override;

    void sendEvent (const juce::String& eventId, const juce::var& payload) override;
    void navigate (const juce::String& url) override;

    // The platform glue (WebViewBackdrop): whether this view sits below that window, its
    // background colour, and the keyboard focus between it and that window.
    bool isBelow (Window window);
    void setBackground (juce::Colour colour);
    bool setKeyboardOwner (Window view, bool webViewOwns);

    // Why the page cannot be shown; empty while it can (or is still starting).
    const juce::String& getProblem() const { return problem; }

    struct Stats
    {
        int helperStarts = 0;
        int helperPid = 0;
        bool embedded = false;
        double createdMs = 0;          // juce::Time::getMillisecondCounterHiRes()
        double firstLoadMs = 0;        // after creation; 0 until then
        double firstPageMessageMs = 0; // after creation; 0 until then
        int pageMessages = 0;
        juce::StringArray pageEventIds; // distinct, in the order first seen (at most maxEventIds)
        int resourcesServed = 0, resourcesMissing = 0;
        int navigationsAllowed = 0, navigationsRefused = 0;
        int clicksThatTookTheKeyboard = 0;
        int loads = 0;
        int consoleErrors = 0;
        juce::String lastConsoleError;
    };
    const Stats& getStats() const { return stats; }
    XEmbedContainer& getContainer() { return container; }

    // Every view that exists, oldest first.
    static const juce::Array<LinuxWebView*>& getLiveViews();

    // Beside the binary that holds this code (the VST3 module, the Standalone program).
    static juce::File getDefaultHelper();
    // Tests point this elsewhere; an empty file means the default.
    static juce::File& helperOverride();

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;
    void componentMovedOrResized (bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override;
    void componentVisibilityChanged() override;
    void timerCallback() override;

    void startHelper();
    void closeView();
    void helperLine (const juce::String& line) override;
    void helperEnded (const juce::String& why, const juce::String& error, bool hadShownAView) override;
    void viewEnded (const juce::String& why, bool helperHadWorked);
    void pageMessage (const juce::var& message, const juce::String& eventId);
    void answerResource (const juce::var& path, const juce::var& id);
    void answerNavigation (const juce::var& question);
    void embed (const juce::var& ready);
    void clickedIntoPage (unsigned long time);
    void holdClickedKeyboard();
    void endClickHold();
    void fail (const juce::String& why);
    void updatePlacement();
    void sendLine (const juce::var& object);
    Window keyboardHome (Window view);

    WebBrowserComponent& browser;
    XEmbedContainer container;
    SharedWebViewHelper* helper = nullptr;
    int viewId = 0;

    juce::String problem, helperError;
    juce::Colour background { juce::Colours::black };
    juce::Rectangle<int> placement;
    Window peerWindow = 0;
    unsigned long lastClickTime = 0; // X server time of the last click in the page; 0: none yet
    double clickHoldUntilMs = 0;     // 0: no click holds the keyboard
    bool ready = false;
    int restarts = 0;
    double startedMs = 0, restartAtMs = 0;
    Stats stats;

    JUCE_DECLARE_NON_COPYABLE (LinuxWebView)
};
} // namespace tarvo
