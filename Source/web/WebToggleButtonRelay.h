#pragma once

#include "WebRelay.h"

#include <algorithm>
#include <vector>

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
    void setToggleState (bool newState);
    bool getToggleState() const { return state; }

    void addListener (Listener* listener) { listeners.push_back (listener); }
    void removeListener (Listener* listener) { listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end()); }

private:
    juce::var getValueForPage() const override { return state; }
    void valueChangedByPage (const juce::var& newValue) override;

    bool state = false;
    std::vector<Listener*> listeners;
};
} // namespace tarvo
