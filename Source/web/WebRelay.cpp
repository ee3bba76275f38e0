/*
 * Carries one page control's traffic. buildOptions registers handlePageEvent under the relay's
 * event id, publishes the relay's name as start-up data under its key, and makes the relay watch
 * the browser's lifetime so updates reach the current browser. Events from the page are dispatched
 * by their "eventType"; events to the page are built as objects and dropped while no browser is
 * known.
 */
#include "WebRelay.h"

#include <cmath>

namespace tarvo
{
WebRelay::WebRelay (juce::StringRef relayName, const char* eventIdPrefix, const char* key)
    : name (relayName), eventId (juce::String (eventIdPrefix) + name), initialisationKey (key)
{
}

WebRelay::~WebRelay() = default;

std::optional<float> WebRelay::finiteFloat (const juce::var& value)
{
    // A NaN or infinity is refused here, so listeners never see one.
    const auto v = (float) (double) value;
    if (! std::isfinite (v))
        return std::nullopt;
    return v;
}

void WebRelay::setProperties (const juce::NamedValueSet& newProperties)
{
    properties = newProperties;
    sendProperties();
}

WebBrowserComponent::Options WebRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (eventId, [this] (const juce::var& payload) { handlePageEvent (payload); })
        .withInitialisationData (initialisationKey, name)
        .withWebViewLifetimeListener (this);
}

void WebRelay::webViewConstructed (WebBrowserComponent& newBrowser) { browser = &newBrowser; }

void WebRelay::webViewDestructed (WebBrowserComponent& oldBrowser)
{
    // A different browser ending leaves the current one in place.
    if (browser == &oldBrowser)
        browser = nullptr;
}

void WebRelay::handlePageEvent (const juce::var& payload)
{
    const auto eventType = payload.getProperty ("eventType", {});
    if (! eventType.isString())
        return;

    const auto& type = eventType.toString();
    if (type == "requestInitialUpdate")
    {
        sendProperties();
        sendValue();
    }
    else if (type == "valueChanged")
    {
        // A "valueChanged" carrying no "value" field is ignored rather than read as an empty
        // value.
        if (auto* object = payload.getDynamicObject(); object != nullptr && object->hasProperty ("value"))
            valueChangedByPage (object->getProperty ("value"));
    }
    else
        otherEventFromPage (type);
}

void WebRelay::sendProperties()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "propertiesChanged");
    for (const auto& property : properties)
        object->setProperty (property.name, property.value);
    emit (juce::var (object));
}

void WebRelay::sendValue()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", getValueForPage());
    emit (juce::var (object));
}

void WebRelay::emit (const juce::var& payload)
{
    // With no browser the update is lost; the page gets the state again when it sends
    // "requestInitialUpdate".
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, payload);
}
} // namespace tarvo
