#pragma once

#include "WebBrowserComponent.h"

namespace tarvo
{
// Remembers which parameter's control the page says is under the mouse, for hosts that ask the
// editor (getControlParameterIndex). The page sends the index as text or the number -1.
class WebControlParameterIndexReceiver : public WebBrowserComponent::OptionsBuilder
{
public:
    static constexpr const char* eventId = "__juce__controlParameterIndexChanged";

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

    int getControlParameterIndex() const { return controlParameterIndex; }

private:
    void handle (const juce::var& payload);

    int controlParameterIndex = -1;
};
} // namespace tarvo
