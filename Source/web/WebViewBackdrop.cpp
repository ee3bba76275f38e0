#include "WebViewBackdrop.h"

#include <juce_core/juce_core.h>

namespace tarvo
{
// No web view is embedded on this platform yet, so there is never one to find.
bool tintWebViewBackground (void* view, bool white)
{
    juce::ignoreUnused (view, white);
    return false;
}

bool setWebViewKeyboardOwner (void* view, bool webViewOwns)
{
    juce::ignoreUnused (view, webViewOwns);
    return false;
}
} // namespace tarvo
