#pragma once

#include "WebRelay.h"

namespace tarvo
{
// A slider on the page. Values travel in the parameter's own units (the page snaps them to the
// interval); the page reports the start and end of a drag.
class WebSliderRelay : public WebRelay
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay& relay) = 0;
        virtual void sliderDragStarted (WebSliderRelay& relay) = 0;
        virtual void sliderDragEnded (WebSliderRelay& relay) = 0;
    };

    explicit WebSliderRelay (juce::StringRef name);

    // Sends the value to the page when it differs from the one the relay holds.
    void setValue (float newValue) { sendIfChanged (value, newValue); }
    float getValue() const { return value; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    juce::var getValueForPage() const override { return value; }
    void valueChangedByPage (const juce::var& newValue) override;
    void otherEventFromPage (const juce::String& eventType) override;

    float value = 0.0f;
    RelayListeners<Listener> listeners;
};
} // namespace tarvo
