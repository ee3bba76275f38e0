/*
 * Takes a choice value sent by the page, clamps it to 0..1 and tells every listener.
 */
#include "WebComboBoxRelay.h"

namespace tarvo
{
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef name) : WebRelay (name, "__juce__comboBox", "__juce__comboBoxes") {}

void WebComboBoxRelay::valueChangedByPage (const juce::var& newValue)
{
    const auto v = finiteFloat (newValue);
    if (! v)
        return;
    // A page value such as 1.7 is held as 1.
    value = juce::jlimit (0.0f, 1.0f, *v);
    listeners.call ([this] (Listener& l) { l.comboBoxChanged (*this); });
}
} // namespace tarvo
