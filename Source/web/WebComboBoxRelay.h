#pragma once

#include "WebRelay.h"

namespace tarvo
{
// A choice on the page. The value travels normalised, index / (number of choices - 1).
class WebComboBoxRelay : public WebRelay
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void comboBoxChanged (WebComboBoxRelay& relay) = 0;
    };

    explicit WebComboBoxRelay (juce::StringRef name);

    // Sends the value to the page when it differs from the one the relay holds.
    void setValue (float newNormalisedValue) { sendIfChanged (value, newNormalisedValue); }
    float getValue() const { return value; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    juce::var getValueForPage() const override { return value; }
    void valueChangedByPage (const juce::var& newValue) override;

    float value = 0.0f;
    RelayListeners<Listener> listeners;
};
} // namespace tarvo
