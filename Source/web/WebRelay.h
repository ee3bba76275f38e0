#pragma once

#include "WebBrowserComponent.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tarvo
{
// A relay's listeners. A listener may remove itself or another while it is told: every listener
// registered when the call began is told.
template <typename Listener>
class RelayListeners
{
public:
    void add (Listener* listener) { list.push_back (listener); }
    void remove (Listener* listener) { list.erase (std::remove (list.begin(), list.end(), listener), list.end()); }

    template <typename Tell>
    void call (Tell&& tell) const
    {
        for (auto* listener : std::vector<Listener*> (list))
            tell (*listener);
    }

private:
    std::vector<Listener*> list;
};

// What the slider, combo box and toggle relays share: the event id under which the page's
// "juce.js" and the native side talk about one control ("__juce__slider" + name and so on), the
// relay's entry in the page's start-up data, the browser its updates go to, and the control's
// properties. The page asks for the current state with "requestInitialUpdate" and is answered
// with "propertiesChanged" first, then "valueChanged".
class WebRelay : public WebBrowserComponent::OptionsBuilder,
                 private WebBrowserComponent::LifetimeListener
{
public:
    ~WebRelay() override;

    const juce::String& getName() const { return name; }

    // Replaces the properties the page sees; sent at once while the browser is visible.
    void setProperties (const juce::NamedValueSet& newProperties);

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

protected:
    WebRelay (juce::StringRef relayName, const char* eventIdPrefix, const char* initialisationKey);

    // The value as the page receives it.
    virtual juce::var getValueForPage() const = 0;
    // A "valueChanged" from the page; the value as it came.
    virtual void valueChangedByPage (const juce::var& value) = 0;
    // Any other event type of this relay's protocol.
    virtual void otherEventFromPage (const juce::String& eventType) { juce::ignoreUnused (eventType); }

    void sendValue();

    // Holds and sends a new value; an equal one changes nothing.
    template <typename T>
    void sendIfChanged (T& held, T newValue)
    {
        if (newValue == held)
            return;
        held = newValue;
        sendValue();
    }

    // A number from the page as a float, or nothing when it is none or not finite.
    static std::optional<float> finiteFloat (const juce::var& value);

private:
    void webViewConstructed (WebBrowserComponent& browser) override;
    void webViewDestructed (WebBrowserComponent& browser) override;
    void handlePageEvent (const juce::var& payload);
    void sendProperties();
    void emit (const juce::var& payload);

    const juce::String name, eventId, initialisationKey;
    juce::NamedValueSet properties;
    WebBrowserComponent* browser = nullptr;

    JUCE_DECLARE_NON_COPYABLE (WebRelay)
};
} // namespace tarvo
