/*
 * Keeps one helper process per program path and display in a static map and carries every view's
 * lines over that one process, wrapped as {"view":N,"line":LINE}. open starts the helper on first
 * use, gives the view the next id and sends an unwrapped open command; close sends a close command
 * and removes the helper once no view is left. lineRead hands wrapped lines to their view and
 * treats the rest as helper-wide error or log lines. ended takes the helper out of the map before
 * it tells the views, so a view that opens again starts a fresh helper. After a view has shown its
 * window, timerCallback pings the helper and ends it by force when no line arrives in time.
 */
#include "SharedWebViewHelper.h"

#include "WebJson.h"
#include "WebViewLog.h"

#include <limits>
#include <unistd.h>
#include <utility>

namespace tarvo
{
namespace
{
double now() { return juce::Time::getMillisecondCounterHiRes(); }

constexpr int housekeepingMs = 100;
// Shared by unwrap and send, so the wrapping written and the wrapping read always match.
constexpr const char* viewPrefix = "{\"view\":";
constexpr const char* linePrefix = ",\"line\":";

// A view's line as the helper writes it, {"view":N,"line":LINE}: the id and LINE, or id 0.
std::pair<int, juce::String> unwrap (const juce::String& line)
{
    // Any line not shaped as a wrapped view line gives id 0, which lineRead takes as a helper-wide
    // line.
    if (! line.startsWith (viewPrefix) || ! line.endsWithChar ('}'))
        return { 0, {} };
    const int digitsStart = juce::String (viewPrefix).length();
    int digitsEnd = digitsStart;
    // At most 10 digits are read, so the value fits in getLargeIntValue before the range check
    // below.
    while (digitsEnd < line.length() && digitsEnd - digitsStart < 10 && juce::CharacterFunctions::isDigit (line[digitsEnd]))
        ++digitsEnd;
    // Needs at least one digit, followed at once by the line prefix; "{"view":x" or "{"view":12}"
    // fail here.
    if (digitsEnd == digitsStart || line.substring (digitsEnd, digitsEnd + juce::String (linePrefix).length()) != linePrefix)
        return { 0, {} };
    const auto id = line.substring (digitsStart, digitsEnd).getLargeIntValue();
    const int innerStart = digitsEnd + juce::String (linePrefix).length();
    // Example: for {"view":12,"line":X} the digits run from 8 to 10, innerStart is 18 and LINE is
    // X. An id of 0, one above the int range, or an empty LINE gives id 0.
    if (id < 1 || id > std::numeric_limits<int>::max() || innerStart >= line.length() - 1)
        return { 0, {} };
    return { (int) id, line.substring (innerStart, line.length() - 1) };
}
} // namespace

// Keyed by "program path, newline, display"; this map owns every helper.
std::map<juce::String, std::unique_ptr<SharedWebViewHelper>>& SharedWebViewHelper::running()
{
    static std::map<juce::String, std::unique_ptr<SharedWebViewHelper>> helpers;
    return helpers;
}

SharedWebViewHelper::SharedWebViewHelper (juce::String k) : key (std::move (k)) {}

SharedWebViewHelper::~SharedWebViewHelper() { stopTimer(); }

SharedWebViewHelper* SharedWebViewHelper::open (View& view, const Open& settings, int& viewId, juce::String& error)
{
    const auto key = settings.program.getFullPathName() + "\n" + settings.display;
    auto& helpers = running();
    auto found = helpers.find (key);
    if (found == helpers.end())
    {
        // The helper enters the map only after it has started, so a failed start leaves nothing
        // behind and returns null with the reason in error.
        std::unique_ptr<SharedWebViewHelper> helper (new SharedWebViewHelper (key));
        if (! helper->start (settings, error))
            return nullptr;
        found = helpers.emplace (key, std::move (helper)).first;
    }

    auto& helper = *found->second;
    // Ids start at 1 and only grow within one helper, so a closed view's id is not handed out
    // again there; 0 stays free to mean a helper-wide line.
    viewId = helper.nextViewId++;
    helper.views[viewId] = &view;
    helper.send (0, WebJson::toCompactString (WebJson::makeObject (
                        { { "open", WebJson::makeObject ({ { "view", viewId },
                                                           { "background", settings.background },
                                                           { "size", juce::Array<juce::var> { settings.width, settings.height } } }) } })));
    return &helper;
}

bool SharedWebViewHelper::start (const Open& settings, juce::String& error)
{
    process = std::make_unique<WebViewHelperProcess> ([this] (const juce::String& line) { lineRead (line); },
                                                      [this] (const juce::String& why) { ended (why); });
    const juce::StringArray arguments { "--display", settings.display, "--parent", juce::String ((int) getpid()), "--multi" };
    if (! process->start (settings.program, arguments, error))
    {
        process.reset();
        return false;
    }
    WebViewLog::write ("started " + settings.program.getFullPathName() + " (pid " + juce::String ((int) process->getProcessId()) + ")");
    lastAnswerMs = now();
    startTimer (housekeepingMs);
    return true;
}

void SharedWebViewHelper::close (View& view)
{
    // A view that is not registered sends nothing, but an empty view map still removes the helper.
    for (auto it = views.begin(); it != views.end(); ++it)
        if (it->second == &view)
        {
            send (0, "{\"close\":" + juce::String (it->first) + "}");
            views.erase (it);
            break;
        }
    if (views.empty())
        remove(); // ends the helper; this object is gone
}

void SharedWebViewHelper::remove()
{
    auto& helpers = running();
    // Only erases the entry if it is still this object, so a newer helper started under the same
    // key is left alone.
    if (const auto found = helpers.find (key); found != helpers.end() && found->second.get() == this)
        helpers.erase (found);
}

void SharedWebViewHelper::send (int viewId, const juce::String& line)
{
    if (process == nullptr)
        return;
    // Example: view 3 and line X are sent as {"view":3,"line":X}; view 0 sends the line unchanged.
    process->send (viewId == 0 ? line : viewPrefix + juce::String (viewId) + linePrefix + line + "}");
}

//==============================================================================================
void SharedWebViewHelper::lineRead (const juce::String& line)
{
    const auto [viewId, inner] = unwrap (line);
    if (viewId != 0)
    {
        // Lines for a view that has already closed are dropped.
        if (const auto found = views.find (viewId); found != views.end())
            found->second->helperLine (inner);
        return;
    }

    const auto parsed = WebJson::parse (line);
    auto* object = parsed ? parsed->getDynamicObject() : nullptr;
    if (object == nullptr)
        WebViewLog::write ("ignored a line from the helper that is not a JSON object");
    else if (object->hasProperty ("error"))
    {
        // Kept so that views can be told the helper's last error if it ends.
        helperError = object->getProperty ("error").toString();
        WebViewLog::write ("helper error: " + helperError);
    }
    else if (object->hasProperty ("log"))
        WebViewLog::write ("helper: " + object->getProperty ("log").toString());
    // A pong counts by its arrival (timerCallback); anything else is not for the plug-in.
}

void SharedWebViewHelper::ended (const juce::String& why)
{
    WebViewLog::write ("the web view helper " + why);
    // Every view hears of it and may open again, in a helper started anew: this one goes first.
    auto ending = std::move (views);
    views.clear();
    const auto error = helperError;
    const bool hadShownAView = shown;
    // self keeps this object alive until the loop below returns, while the map no longer finds it.
    std::unique_ptr<SharedWebViewHelper> self;
    auto& helpers = running();
    if (const auto found = helpers.find (key); found != helpers.end() && found->second.get() == this)
    {
        self = std::move (found->second);
        helpers.erase (found);
    }
    for (auto& [id, view] : ending)
        view->helperEnded (why, error, hadShownAView);
}

// A helper whose main loop hangs keeps its pipes open and would leave frozen pages behind: ended,
// it takes the path of a helper that died. Any line read after a ping answers it, taken or not:
// a message thread that was held up itself (a host busy loading) must not take its own delay for
// the helper's.
void SharedWebViewHelper::timerCallback()
{
    // Nothing is checked until some view has shown its window.
    if (process == nullptr || ! shown)
        return;
    const auto t = now();
    // Any line read since the ping counts as its answer, whatever it says.
    if (pingSentMs > 0 && process->getLastLineMs() >= pingSentMs)
    {
        pingSentMs = 0;
        lastAnswerMs = t;
    }
    // Example: a ping sent at 50000 ms with no line by 60001 ms ends the helper.
    if (pingSentMs > 0 && t - pingSentMs > hungAfterMs)
    {
        WebViewLog::write ("the web view helper has not answered for " + juce::String (hungAfterMs / 1000) + " s; it is ended");
        pingSentMs = 0;
        process->endByForce();
    }
    else if (pingSentMs == 0 && t - lastAnswerMs >= pingPeriodMs)
    {
        pingSentMs = t;
        send (0, "{\"ping\":" + juce::String (++pingsSent) + "}");
    }
}
} // namespace tarvo
