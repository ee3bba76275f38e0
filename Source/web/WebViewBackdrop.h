#pragma once

// What the browser component does not offer, done against the platform's web view: a
// background in the theme's colour while the page is not painted, handing the keyboard
// between the web view and the host, and the size of the area the host gives the editor. Each searches the web view afresh below the editor's
// native view (ComponentPeer::getNativeHandle(), an X11 window), since it may appear late or be
// replaced. Message thread only. Until a web view exists below the view they report failure,
// and the editor retries on every timer tick.
namespace tarvo
{
class LinuxWebView;

// The white theme's background (ARGB); the dark theme's is black.
inline constexpr unsigned int whiteThemeBackground = 0xffe3e5e8;

// The first web view whose window lies below the view's window, or null.
LinuxWebView* findWebView (void* view);

// True when a web view was found and tinted: #E3E5E8 for the white theme, else black.
bool tintWebViewBackground (void* view, bool white);

// True when the request could be carried out or needed nothing. A window outside the
// plug-in's own that has the focus (a control of the host or of another program) never loses it.
bool setWebViewKeyboardOwner (void* view, bool webViewOwns);

// The size (physical pixels) of the host's window that holds the view's window; false when the
// view's window is a top-level one or no web view is there to ask.
bool getHostAreaSize (void* view, int& width, int& height);
} // namespace tarvo
