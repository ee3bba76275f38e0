/*
 * Builds the two text forms of a native-to-page event: a script call for script-engine transports,
 * and a one-line JSON message.
 */
#include "WebPageTransport.h"

#include "WebJson.h"

namespace tarvo
{
juce::String WebPageTransport::makeEmitScript (const juce::String& eventId, const juce::var& payload)
{
    // The payload is quoted twice: first as compact JSON text, then as a string literal for the
    // page's backend to parse.
    return "window.__JUCE__.backend.emitByBackend(" + WebJson::quote (eventId) + ","
           + WebJson::quote (WebJson::toCompactString (payload)) + ");";
}

juce::String WebPageTransport::makeMessage (const juce::String& eventId, const juce::var& payload)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventId", eventId);
    object->setProperty ("payload", payload);
    return WebJson::toCompactString (juce::var (object));
}
} // namespace tarvo
