#include "WebToggleButtonRelay.h"

namespace tarvo
{
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef name) : WebRelay (name, "__juce__toggle", "__juce__toggles") {}

void WebToggleButtonRelay::valueChangedByPage (const juce::var& newValue)
{
    // Listeners are told even when the state is unchanged.
    state = (bool) newValue;
    listeners.call ([this] (Listener& l) { l.toggleStateChanged (*this); });
}
} // namespace tarvo
