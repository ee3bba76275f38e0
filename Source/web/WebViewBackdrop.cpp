#include "WebViewBackdrop.h"

#include "LinuxWebView.h"

namespace tarvo
{
namespace
{
LinuxWebView::Window windowOf (void* view) { return (LinuxWebView::Window) reinterpret_cast<juce::pointer_sized_uint> (view); }
} // namespace

LinuxWebView* findWebView (void* view)
{
    if (view == nullptr)
        return nullptr;
    for (auto* webView : LinuxWebView::getLiveViews())
        if (webView->isBelow (windowOf (view)))
            return webView;
    return nullptr;
}

bool tintWebViewBackground (void* view, bool white)
{
    auto* webView = findWebView (view);
    if (webView == nullptr)
        return false;
    webView->setBackground (white ? juce::Colour ((juce::uint32) whiteThemeBackground) : juce::Colours::black);
    return true;
}

bool setWebViewKeyboardOwner (void* view, bool webViewOwns)
{
    if (view == nullptr)
        return false;

    // Without a web view below the view nothing there can hold the keyboard but the view
    // itself: giving the keyboard back needs nothing, taking it must wait for the web view.
    auto* webView = findWebView (view);
    if (webView == nullptr)
        return ! webViewOwns;
    return webView->setKeyboardOwner (windowOf (view), webViewOwns);
}

bool getHostAreaSize (void* view, int& width, int& height)
{
    auto* webView = findWebView (view);
    const auto area = webView != nullptr ? webView->getContainer().parentAreaOf (windowOf (view)) : juce::Rectangle<int>();
    width = area.getWidth();
    height = area.getHeight();
    return ! area.isEmpty();
}
} // namespace tarvo
