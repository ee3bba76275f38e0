#pragma once

#include <juce_core/juce_core.h>

namespace tarvo
{
// The wire between the bridge and one page: a web view, or the page host's standard streams.
// Page to native, every message is one line of JSON, {"eventId": ..., "payload": ...}, handed to
// WebBrowserComponent::handlePageMessage on the message thread. Native to page, every event
// must end in the page's window.__JUCE__.backend.emitByBackend (eventId, JSON text of payload);
// a transport that talks to a script engine sends the line makeEmitScript gives, others may
// send the event in their own line format.
class WebPageTransport
{
public:
    virtual ~WebPageTransport() = default;

    // Called on the message thread.
    virtual void sendEvent (const juce::String& eventId, const juce::var& payload) = 0;

    // The browser was told to show this address; a transport without navigation ignores it.
    virtual void navigate (const juce::String& url) { juce::ignoreUnused (url); }

    // One line of script that delivers the event: the payload travels as JSON text inside a
    // string literal, because the page's backend parses it.
    static juce::String makeEmitScript (const juce::String& eventId, const juce::var& payload);

    // One line of JSON in the page's own message shape, {"eventId": ..., "payload": ...}.
    static juce::String makeMessage (const juce::String& eventId, const juce::var& payload);
};
} // namespace tarvo
