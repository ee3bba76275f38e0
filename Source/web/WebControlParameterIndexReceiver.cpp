#include "WebControlParameterIndexReceiver.h"

namespace tarvo
{
WebBrowserComponent::Options WebControlParameterIndexReceiver::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (eventId, [this] (const juce::var& payload) { handle (payload); });
}

void WebControlParameterIndexReceiver::handle (const juce::var& payload)
{
    // Anything that is not a whole number, as text or as a number, means no control.
    if (payload.isInt() || payload.isInt64())
        controlParameterIndex = juce::jmax (-1, (int) payload);
    else if (payload.isString() && payload.toString().trim().containsOnly ("0123456789")
             && payload.toString().trim().length() > 0 && payload.toString().trim().length() < 10)
        controlParameterIndex = payload.toString().trim().getIntValue();
    else
        controlParameterIndex = -1;
}
} // namespace tarvo
