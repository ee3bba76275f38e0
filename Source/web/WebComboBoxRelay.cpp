#include "WebComboBoxRelay.h"

#include <cmath>

namespace tarvo
{
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef name) : WebRelay (name, "__juce__comboBox", "__juce__comboBoxes") {}

void WebComboBoxRelay::setValue (float newNormalisedValue)
{
    if (newNormalisedValue == value)
        return;
    value = newNormalisedValue;
    sendValue();
}

void WebComboBoxRelay::valueChangedByPage (const juce::var& newValue)
{
    const auto v = (float) (double) newValue;
    if (! std::isfinite (v))
        return;
    value = juce::jlimit (0.0f, 1.0f, v);
    for (auto* l : std::vector<Listener*> (listeners))
        l->comboBoxChanged (*this);
}
} // namespace tarvo
