/*
 * Maps the page's slider events to listener calls, holding the last value received.
 */
#include "WebSliderRelay.h"

namespace tarvo
{
WebSliderRelay::WebSliderRelay (juce::StringRef name) : WebRelay (name, "__juce__slider", "__juce__sliders") {}

void WebSliderRelay::valueChangedByPage (const juce::var& newValue)
{
    const auto v = finiteFloat (newValue);
    // A value that is not a finite number is ignored; listeners are not told.
    if (! v)
        return;
    // Held before listeners run, so getValue already returns it to them.
    value = *v;
    listeners.call ([this] (Listener& l) { l.sliderValueChanged (*this); });
}

void WebSliderRelay::otherEventFromPage (const juce::String& eventType)
{
    if (eventType == "sliderDragStarted")
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (*this); });
    else if (eventType == "sliderDragEnded")
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (*this); });
}
} // namespace tarvo
