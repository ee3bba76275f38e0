#pragma once

#include "web/WebBrowserComponent.h"
#include "web/WebJson.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace juce
{
// The framework's own dispatch step (defined in its Linux message loop); tests run posted
// messages with it, since modal loops are not compiled into the plug-in's code.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Runs every message posted so far (and those they post in turn).
inline void runPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// The page end of a bridge in tests: it posts messages exactly as "juce.js" does and keeps
// every event the bridge sends, after a round trip through the JSON text the page would parse.
class PageRecorder : public tarvo::WebPageTransport
{
public:
    struct Event
    {
        juce::String eventId;
        juce::var payload;
    };

    explicit PageRecorder (tarvo::WebBrowserComponent& b) : browser (&b) { browser->setPageTransport (this); }

    // The editor, and its browser with it, may close before the page does.
    ~PageRecorder() override
    {
        if (browser != nullptr)
            browser->setPageTransport (nullptr);
    }

    void sendEvent (const juce::String& eventId, const juce::var& payload) override
    {
        const auto text = tarvo::WebPageTransport::makeMessage (eventId, payload);
        const auto parsed = WebJson::parse (text);
        events.push_back ({ eventId, parsed ? parsed->getProperty ("payload", {}) : juce::var ("<not JSON: " + text + ">") });
    }

    bool post (const juce::String& eventId, const juce::var& payload)
    {
        return browser != nullptr && browser->handlePageMessage (tarvo::WebPageTransport::makeMessage (eventId, payload));
    }

    // Calls a native function as getNativeFunction(name)(...args) does; the result, or a void
    // var with `settled` false when the call has not completed (yet).
    struct Result
    {
        bool settled = false;
        juce::var value;
    };

    Result call (const juce::String& name, const std::vector<juce::var>& args = {})
    {
        const int id = nextResultId++;
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("name", name);
        payload->setProperty ("params", juce::Array<juce::var> (args.data(), (int) args.size()));
        payload->setProperty ("resultId", id);
        post ("__juce__invoke", juce::var (payload));
        return resultOf (id);
    }

    Result resultOf (int resultId) const
    {
        for (const auto& e : events)
            if (e.eventId == "__juce__complete" && (int) e.payload.getProperty ("promiseId", -1) == resultId)
                return { true, e.payload.getProperty ("result", {}) };
        return {};
    }

    std::vector<Event> named (const juce::String& eventId) const
    {
        std::vector<Event> found;
        for (const auto& e : events)
            if (e.eventId == eventId)
                found.push_back (e);
        return found;
    }

    void clear() { events.clear(); }

    juce::Component::SafePointer<tarvo::WebBrowserComponent> browser;
    std::vector<Event> events;
    int nextResultId = 0;
};
