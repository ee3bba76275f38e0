#pragma once

#include "WebViewHelperProcess.h"

#include <juce_events/juce_events.h>

#include <map>
#include <memory>

namespace tarvo
{
// One web view helper process for every page on screen of this plug-in binary in its host (per
// helper program and X display), in the helper's multi-view mode: each page is a view of its own
// in it, with its own window, and they share the engine's processes. The first view that opens
// starts the helper, the last that closes ends it (closing waits for that as the process object
// does). Lines are routed by view; the helper's liveness is checked here, for all its views: one
// that does not answer is ended, and its end reaches every view, which then starts again on its
// own terms. Message thread only.
class SharedWebViewHelper : private juce::Timer
{
public:
    class View
    {
    public:
        virtual ~View() = default;
        // One of this view's lines, unwrapped.
        virtual void helperLine (const juce::String& line) = 0;
        // The helper ended (why, and its last error line if it gave one); the view is gone.
        // hadShownAView: it had worked (some view had shown its window) before it ended.
        virtual void helperEnded (const juce::String& why, const juce::String& helperError, bool hadShownAView) = 0;
    };

    struct Open
    {
        juce::File program;
        juce::String display, background;
        int width = 1, height = 1;
    };

    // Opens a view in the helper for this program and display, starting the helper when there is
    // none. Null (with the reason) when it cannot start. The view's id is set.
    static SharedWebViewHelper* open (View& view, const Open& settings, int& viewId, juce::String& error);

    // Closes the view; the last one ends the helper. The view hears nothing more.
    void close (View& view);

    // Queues one of the view's lines. Never blocks.
    void send (int viewId, const juce::String& line);

    // A view has shown its window: from now on the helper is asked for signs of life.
    void viewShown() { shown = true; }

    pid_t getProcessId() const { return process != nullptr ? process->getProcessId() : 0; }

    static constexpr int pingPeriodMs = 2000;
    static constexpr int hungAfterMs = 10000;

private:
    SharedWebViewHelper (juce::String key);
    ~SharedWebViewHelper() override;

    bool start (const Open& settings, juce::String& error);
    void lineRead (const juce::String& line);
    void ended (const juce::String& why);
    void timerCallback() override;
    void remove();

    static std::map<juce::String, std::unique_ptr<SharedWebViewHelper>>& running();

    const juce::String key;
    std::unique_ptr<WebViewHelperProcess> process;
    std::map<int, View*> views;
    int nextViewId = 1;
    juce::String helperError;
    bool shown = false;
    double pingSentMs = 0, lastAnswerMs = 0; // pingSentMs is 0 while no question is open
    int pingsSent = 0;

    friend struct std::default_delete<SharedWebViewHelper>;
    JUCE_DECLARE_NON_COPYABLE (SharedWebViewHelper)
};
} // namespace tarvo
