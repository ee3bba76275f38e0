#pragma once

// What the page may do besides talking to the plug-in: load its own files, nothing more. Nothing
// it does may reach the network or the desktop's devices; the bridge to the plug-in (script
// messages and evaluated script) is not subject to any of this.

typedef struct _WebKitSettings WebKitSettings;

namespace pagepolicy
{
// The Content-Security-Policy every page file is served with. The page's own files come from
// its origin (juce://juce.backend; 'self' for the browser tests, which serve the same files over
// loopback HTTP). 'unsafe-inline' is what the page itself needs: index.html starts with an inline
// script (the boot guard, which must run before any file loads) and holds style attributes;
// data: images are its empty favicon. Every way to send or fetch anything else (fetch, XHR,
// WebSocket, EventSource, beacons, hyperlink pings, workers, frames, objects, media, forms,
// a base address) is closed.
constexpr const char* contentSecurityPolicy = "default-src 'none'; script-src 'self' juce: 'unsafe-inline'; "
                                              "style-src 'self' juce: 'unsafe-inline'; img-src 'self' juce: data:; "
                                              "font-src 'self' juce:; connect-src 'none'; frame-src 'none'; "
                                              "child-src 'none'; worker-src 'none'; object-src 'none'; media-src 'none'; "
                                              "manifest-src 'none'; form-action 'none'; base-uri 'none'";

// Switches off what the page does not use: graphics, sound and media it never plays, device and
// desktop access, and whatever connects on its own ahead of the policy and of the navigation
// gate (preconnecting to a link's target while the gate is asked, prefetching, beacons,
// sockets, service and shared workers, attribution reports).
void restrictFeatures (WebKitSettings* settings);
} // namespace pagepolicy
