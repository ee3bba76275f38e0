#include "WebToggleButtonRelay.h"

namespace tarvo
{
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef name) : WebRelay (name, "__juce__toggle", "__juce__toggles") {}

void WebToggleButtonRelay::setToggleState (bool newState)
{
    if (newState == state)
        return;
    state = newState;
    sendValue();
}

void WebToggleButtonRelay::valueChangedByPage (const juce::var& newValue)
{
    state = (bool) newValue;
    for (auto* l : std::vector<Listener*> (listeners))
        l->toggleStateChanged (*this);
}
} // namespace tarvo
