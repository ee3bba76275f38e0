#pragma once

#include "WebRelay.h"

namespace tarvo
{
// A switch on the page. The value travels as a boolean.
class WebToggleButtonRelay : public WebRelay
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void toggleStateChanged (WebToggleButtonRelay& relay) = 0;
    };

    explicit WebToggleButtonRelay (juce::StringRef name);

    // Sends the state to the page when it differs from the one the relay holds.
    void setToggleState (bool newState) { sendIfChanged (state, newState); }
    bool getToggleState() const { return state; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    juce::var getValueForPage() const override { return state; }
    void valueChangedByPage (const juce::var& newValue) override;

    bool state = false;
    RelayListeners<Listener> listeners;
};
} // namespace tarvo
