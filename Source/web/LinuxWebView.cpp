#include "LinuxWebView.h"

#include "WebBrowserComponent.h"
#include "WebJson.h"
#include "WebViewLog.h"

#include <unistd.h>
#include <utility>

namespace tarvo
{
namespace
{
juce::Array<LinuxWebView*>& liveViews()
{
    static juce::Array<LinuxWebView*> views;
    return views;
}

double now() { return juce::Time::getMillisecondCounterHiRes(); }

using WebJson::makeObject;

juce::String hexColour (juce::Colour colour) { return "#" + colour.toDisplayString (false).toLowerCase(); }

// An X server time (32 bits, never 0); anything else means "now".
unsigned long clickTime (const juce::var& time)
{
    const auto value = time.isInt() || time.isInt64() || time.isDouble() ? (double) time : 0.0;
    return value >= 1.0 && value <= 4294967295.0 ? (unsigned long) value : 0ul;
}
} // namespace

LinuxWebView::LinuxWebView (WebBrowserComponent& b) : juce::ComponentMovementWatcher (&b), browser (b)
{
    liveViews().add (this);
    stats.createdMs = now();

    if (! container.isConnected())
    {
        fail ("cannot connect to the X display");
        return;
    }
    componentPeerChanged();
    startHelper();
    startTimer (housekeepingMs);
}

LinuxWebView::~LinuxWebView()
{
    stopTimer();
    liveViews().removeFirstMatchingValue (this);
    // A page that owns the keyboard leaves it where it came from, not on a window that goes.
    if (peerWindow != 0 && container.isInside (container.getInputFocus(), container.getContainer()))
        container.focusWindow (keyboardHome (peerWindow));
    // The plug goes back to the root window first, which asks the helper to close it; the end of
    // the helper's input follows when the last view has gone.
    container.releasePlug();
    closeView();
}

const juce::Array<LinuxWebView*>& LinuxWebView::getLiveViews() { return liveViews(); }

juce::File& LinuxWebView::helperOverride()
{
    static juce::File file;
    return file;
}

juce::File LinuxWebView::getDefaultHelper()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (helperName);
}

//==============================================================================================
void LinuxWebView::startHelper()
{
    const auto program = helperOverride() != juce::File() ? helperOverride() : getDefaultHelper();
    if (! program.existsAsFile() || access (program.getFullPathName().toRawUTF8(), X_OK) != 0)
    {
        fail ("the web view helper is missing (" + program.getFullPathName() + ")");
        return;
    }

    ready = false;
    helperError.clear();
    SharedWebViewHelper::Open settings;
    settings.program = program;
    settings.display = container.getDisplayName();
    settings.background = hexColour (background);
    settings.width = juce::jmax (1, placement.getWidth());
    settings.height = juce::jmax (1, placement.getHeight());
    juce::String error;
    helper = SharedWebViewHelper::open (*this, settings, viewId, error);
    if (helper == nullptr)
    {
        fail ("the web view helper could not be started: " + error);
        return;
    }

    ++stats.helperStarts;
    stats.helperPid = (int) helper->getProcessId();
    startedMs = now();
    WebViewLog::write ("opened view " + juce::String (viewId) + " in the web view helper (pid " + juce::String (stats.helperPid) + ")");

    // The start-up script first: it must be in place before the page loads.
    sendLine (makeObject ({ { "init", browser.getStartupScript() } }));
    if (browser.getCurrentURL().isNotEmpty())
        navigate (browser.getCurrentURL());
}

// The view goes; the helper goes with the last one.
void LinuxWebView::closeView()
{
    if (auto* closing = std::exchange (helper, nullptr))
        closing->close (*this);
    viewId = 0;
}

void LinuxWebView::fail (const juce::String& why)
{
    problem = why;
    WebViewLog::write ("the page cannot be shown: " + why);
    container.releasePlug();
    closeView();
    ready = false;
    stats.embedded = false;
    container.setVisible (false);
}

void LinuxWebView::helperEnded (const juce::String& why, const juce::String& error, bool hadShownAView)
{
    // The helper has forgotten this view already.
    helper = nullptr;
    viewId = 0;
    if (helperError.isEmpty())
        helperError = error;
    viewEnded (why, hadShownAView);
}

void LinuxWebView::viewEnded (const juce::String& why, bool helperHadWorked)
{
    WebViewLog::write ("the web view helper " + why);
    const bool wasReady = ready;
    closeView();
    ready = false;
    stats.embedded = false;
    stats.helperPid = 0;
    container.forgetPlug();

    // A view given up with a reason, or one that never got as far as its window in a helper that
    // never showed one, would only fail again. A view still opening in a helper that had worked
    // opens again with the others.
    if (helperError.isNotEmpty())
        fail (helperError);
    else if (! wasReady && ! helperHadWorked)
        fail ("the web view helper ended while starting: " + why);
    else if (restarts >= maxRestarts)
        fail ("the web view helper ended " + juce::String (restarts + 1) + " times (last: " + why + ")");
    else
    {
        ++restarts;
        restartAtMs = now() + restartDelayMs;
    }
}

void LinuxWebView::timerCallback()
{
    container.discardEvents();
    holdClickedKeyboard();

    if (restartAtMs > 0 && now() >= restartAtMs && problem.isEmpty())
    {
        restartAtMs = 0;
        startHelper();
    }
    else if (helper != nullptr && ! ready && now() - startedMs > startTimeoutMs)
        fail ("the web view helper did not open its window within " + juce::String (startTimeoutMs / 1000) + " s");
}

//==============================================================================================
void LinuxWebView::sendLine (const juce::var& object)
{
    if (helper != nullptr)
        helper->send (viewId, WebJson::toCompactString (object));
}

void LinuxWebView::sendEvent (const juce::String& eventId, const juce::var& payload)
{
    sendLine (makeObject ({ { "event", makeObject ({ { "eventId", eventId }, { "payload", payload } }) } }));
}

void LinuxWebView::navigate (const juce::String& url) { sendLine (makeObject ({ { "navigate", url } })); }

void LinuxWebView::helperLine (const juce::String& line)
{
    const auto parsed = WebJson::parse (line);
    auto* object = parsed ? parsed->getDynamicObject() : nullptr;
    if (object == nullptr)
    {
        WebViewLog::write ("ignored a line from the helper that is not a JSON object");
        return;
    }

    if (object->hasProperty ("eventId"))
        pageMessage (*parsed, object->getProperty ("eventId").toString());
    else if (object->hasProperty ("resource"))
        answerResource (object->getProperty ("resource"), object->getProperty ("id"));
    else if (object->hasProperty ("navigation"))
        answerNavigation (object->getProperty ("navigation"));
    else if (object->hasProperty ("ready"))
    {
        // One window per start: the helper has nothing more to announce.
        if (ready)
            WebViewLog::write ("ignored a repeated \"ready\" line from the web view helper");
        else
            embed (object->getProperty ("ready"));
    }
    else if (object->hasProperty ("closed"))
        viewEnded ("closed view " + juce::String (viewId), false);
    else if (object->hasProperty ("focus"))
        clickedIntoPage (clickTime (object->getProperty ("time")));
    else if (object->hasProperty ("console"))
    {
        const auto console = object->getProperty ("console");
        const auto level = console.getProperty ("level", {}).toString();
        if (level == "error")
        {
            ++stats.consoleErrors;
            stats.lastConsoleError = console.getProperty ("text", {}).toString();
        }
        WebViewLog::write ("page " + level + ": " + console.getProperty ("text", {}).toString().substring (0, 2000));
    }
    else if (object->hasProperty ("loaded"))
    {
        if (stats.loads++ == 0)
            stats.firstLoadMs = now() - stats.createdMs;
        WebViewLog::write ("page loaded: " + object->getProperty ("loaded").toString());
    }
    else if (object->hasProperty ("firstMessage"))
        WebViewLog::write ("the page's first message came " + object->getProperty ("firstMessage").getProperty ("ms", {}).toString()
                           + " ms after its load started");
    else if (object->hasProperty ("log"))
        WebViewLog::write ("helper: " + object->getProperty ("log").toString());
    else if (object->hasProperty ("error"))
    {
        helperError = object->getProperty ("error").toString();
        WebViewLog::write ("helper error: " + helperError);
    }
}

void LinuxWebView::pageMessage (const juce::var& message, const juce::String& eventId)
{
    if (stats.firstPageMessageMs == 0)
    {
        stats.firstPageMessageMs = now() - stats.createdMs;
        WebViewLog::write ("first page message " + juce::String (juce::roundToInt (stats.firstPageMessageMs)) + " ms after the web view was created");
    }
    ++stats.pageMessages;
    if (stats.pageEventIds.size() < maxEventIds)
        stats.pageEventIds.addIfNotAlreadyThere (eventId);
    browser.handleParsedPageMessage (message);
}

void LinuxWebView::answerResource (const juce::var& path, const juce::var& id)
{
    const auto resource = path.isString() ? browser.getResource (path.toString()) : std::nullopt;
    auto answer = makeObject ({ { "id", id }, { "status", resource ? 200 : 404 } });
    if (resource)
    {
        ++stats.resourcesServed;
        answer.getDynamicObject()->setProperty ("mime", resource->mimeType);
        answer.getDynamicObject()->setProperty ("base64", juce::Base64::toBase64 (resource->data.data(), resource->data.size()));
    }
    else
    {
        ++stats.resourcesMissing;
        WebViewLog::write ("the page asked for a file that is not there: " + path.toString().substring (0, 300));
    }
    sendLine (makeObject ({ { "resource", answer } }));
}

void LinuxWebView::answerNavigation (const juce::var& question)
{
    const auto url = question.getProperty ("url", {});
    const bool allow = url.isString() && browser.pageAboutToLoad (url.toString());
    if (allow)
        ++stats.navigationsAllowed;
    else
    {
        ++stats.navigationsRefused;
        WebViewLog::write ("refused to navigate to " + url.toString().substring (0, 300));
    }
    sendLine (makeObject ({ { "navigation", makeObject ({ { "id", question.getProperty ("id", {}) }, { "allow", allow } }) } }));
}

void LinuxWebView::embed (const juce::var& readyInfo)
{
    // Only the helper's own window: whatever else a line names (another program's window) is
    // not the plug-in's to take.
    const auto window = (juce::int64) readyInfo.getProperty ("window", 0);
    const auto takenByAnother = [window, this] {
        for (auto* view : liveViews())
            if (view != this && view->ready && view->container.getPlug() == (Window) window)
                return true;
        return false;
    };
    if (window <= 0 || window > 0xffffffff || container.getOwnerProcess ((Window) window) != stats.helperPid || takenByAnother())
    {
        fail ("the web view helper named a window that is not its own");
        return;
    }
    if (! container.embed ((Window) window))
    {
        fail ("the web view helper's window could not be embedded");
        return;
    }
    ready = true;
    stats.embedded = true;
    helper->viewShown();
    WebViewLog::write ("web view window embedded (WebKitGTK " + readyInfo.getProperty ("webkit", {}).toString()
                       + ", hardware acceleration " + readyInfo.getProperty ("acceleration", "default").toString() + ")");
    updatePlacement();
}

//==============================================================================================
void LinuxWebView::componentPeerChanged()
{
    auto* peer = browser.getPeer();
    const auto window = peer != nullptr ? (Window) peer->getNativeHandle() : (Window) 0;
    if (window != 0 && window != peerWindow)
    {
        peerWindow = window;
        container.attachTo (peerWindow);
        container.setBackground (background);
    }
    updatePlacement();
}

void LinuxWebView::componentMovedOrResized (bool, bool) { updatePlacement(); }

void LinuxWebView::componentVisibilityChanged() { updatePlacement(); }

void LinuxWebView::updatePlacement()
{
    auto* peer = browser.getPeer();
    if (peer == nullptr)
    {
        container.setVisible (false);
        return;
    }

    const auto area = (peer->getAreaCoveredBy (browser).toDouble() * peer->getPlatformScaleFactor()).getSmallestIntegerContainer();
    if (area != placement)
    {
        placement = area;
        container.setBounds (area);
        sendLine (makeObject ({ { "size", juce::Array<juce::var> { area.getWidth(), area.getHeight() } } }));
    }
    container.setVisible (browser.isShowing() && problem.isEmpty());
}

//==============================================================================================
bool LinuxWebView::isBelow (Window window) { return container.getContainer() != 0 && container.isInside (container.getContainer(), window); }

void LinuxWebView::setBackground (juce::Colour colour)
{
    background = colour;
    container.setBackground (colour);
    sendLine (makeObject ({ { "background", hexColour (colour) } }));
}

//==============================================================================================
// The user clicked into the page: like a click into any other view, it takes the keyboard (as of
// the click, not of now), also when the page had it before the click, since a window manager
// focuses the host's window at every click into it; every later move follows this click. The
// page gives the keyboard back when it does not need it.
void LinuxWebView::clickedIntoPage (unsigned long time)
{
    endClickHold();
    lastClickTime = time;
    const auto plug = container.getPlug();
    if (! container.isViewable (plug))
        return;
    if (! container.isInside (container.getInputFocus(), plug))
    {
        if (! container.focusPlug (time))
            return; // the focus went elsewhere after the click
        ++stats.clicksThatTookTheKeyboard;
    }
    // Without the click's time a move back would be one as of now, which takes from anyone.
    if (time != 0)
    {
        clickHoldUntilMs = now() + clickHoldMs;
        startTimer (clickHoldCheckMs);
    }
}

// The host may move the focus to its own window as of the same click after the page took it: the
// page takes it back as of that click. X refuses that once anyone has moved the focus as of a
// later moment (the user chose another window since), and the hold ends.
void LinuxWebView::holdClickedKeyboard()
{
    if (clickHoldUntilMs == 0)
        return;
    const auto plug = container.getPlug();
    if (now() > clickHoldUntilMs || ! container.isViewable (plug))
        endClickHold();
    else if (! container.isInside (container.getInputFocus(), plug) && ! container.focusPlug (lastClickTime))
        endClickHold();
}

void LinuxWebView::endClickHold()
{
    if (std::exchange (clickHoldUntilMs, 0.0) != 0)
        startTimer (housekeepingMs);
}

bool LinuxWebView::setKeyboardOwner (Window view, bool webViewOwns)
{
    if (! container.isViewable (view))
        return false;
    if (! webViewOwns)
        endClickHold();

    // Every move is made as of the user's last click in the page, so that X carries it out only
    // if nobody has moved the focus since: the page may take the keyboard back from the host's
    // window it was handed to after that click (a text field that appears a moment later), but
    // never from a window the user (or a program) has given it to since. Before any click only a
    // focus inside the plug-in's window moves.
    const auto focus = container.getInputFocus();
    const bool ours = container.isInside (focus, view);
    if (webViewOwns)
    {
        const auto plug = container.getPlug();
        if (plug == 0 || ! container.isViewable (plug))
            return false;
        if (focus != plug && (ours || lastClickTime != 0))
            container.focusPlug (lastClickTime);
        return true;
    }

    if (! ours)
        return true;
    const auto home = keyboardHome (view);
    return home != 0 && (focus == home || container.focusWindow (home, lastClickTime));
}

LinuxWebView::Window LinuxWebView::keyboardHome (Window view)
{
    // The plug-in's own windows pass no keys on to the host, so the keyboard goes back to the
    // window that had it before the page took it, or else to the window the host handles its
    // keys in.
    const auto before = container.getFocusBeforePlug();
    if (before != 0 && container.isViewable (before) && ! container.isInside (before, view))
        return before;
    return container.topLevelOf (view);
}
} // namespace tarvo
