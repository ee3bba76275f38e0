#pragma once

// Two things the browser component does not offer, done against the platform's web view: a
// background in the theme's colour while the page is not painted, and handing the keyboard
// between the web view and the host. Each searches the web view afresh below the editor's
// native view (ComponentPeer::getNativeHandle()), since it may appear late or be replaced.
// Message thread only. Both report failure until the Linux web view exists; the editor then
// retries on every timer tick.
namespace tarvo
{
// True when a web view was found and tinted: #E3E5E8 for the white theme, else black.
bool tintWebViewBackground (void* view, bool white);

// True when the request could be carried out or needed nothing. A control outside the
// plug-in's own views that has the focus never loses it.
bool setWebViewKeyboardOwner (void* view, bool webViewOwns);
} // namespace tarvo
