#include "WebSliderRelay.h"

#include <cmath>

namespace tarvo
{
WebSliderRelay::WebSliderRelay (juce::StringRef name) : WebRelay (name, "__juce__slider", "__juce__sliders") {}

void WebSliderRelay::setValue (float newValue)
{
    if (newValue == value)
        return;
    value = newValue;
    sendValue();
}

void WebSliderRelay::valueChangedByPage (const juce::var& newValue)
{
    const auto v = (float) (double) newValue;
    if (! std::isfinite (v))
        return;
    value = v;
    for (auto* l : std::vector<Listener*> (listeners))
        l->sliderValueChanged (*this);
}

void WebSliderRelay::otherEventFromPage (const juce::String& eventType)
{
    if (eventType == "sliderDragStarted")
        for (auto* l : std::vector<Listener*> (listeners))
            l->sliderDragStarted (*this);
    else if (eventType == "sliderDragEnded")
        for (auto* l : std::vector<Listener*> (listeners))
            l->sliderDragEnded (*this);
}
} // namespace tarvo
