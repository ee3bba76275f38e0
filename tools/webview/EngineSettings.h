#pragma once

// What the engine may spend on the page: how it draws and what it caches.
//
// With a GPU, WebKitGTK composites the page's layers on it and the processor does little. On a
// machine without one (a virtual machine, a server, a virtual display) the same compositing runs
// on Mesa's software rasteriser, and every frame of the page, however small its change, costs
// a full frame of emulated GPU work: most of a processor core while anything moves. Without a
// GPU the web view therefore paints without its compositor, only what changed, straight into
// the window's image.
//
// GRUMBOLT_WEBVIEW_ACCELERATION=always|never in the environment overrides the choice.
//
// Painting in software, the helper itself needs no GL at all (only the web process does), yet
// the toolkit and the engine's UI side would each open a GL display at start-up, and that loads
// Mesa's rasteriser with its compiler library: about 12 MB of relocated data private to every
// helper. So without acceleration the helper keeps GL out of its own process.

#include <webkit2/webkit2.h>

namespace enginesettings
{
enum class Acceleration
{
    automatic, // the engine's own choice
    always,
    never
};

// The policy for this machine: the environment variable's choice when it names one (anything else
// counts as automatic); automatic keeps the engine's own choice with a hardware GPU and is
// "never" without one. The device query runs in a short-lived child process, so that the
// helper loads no GL vendor library: call it before the toolkit starts any thread.
Acceleration choose (const char* environmentValue);

// Sets up the process's environment for the policy; call it before the toolkit starts.
void prepareProcess (Acceleration acceleration);

// Whether the machine has a graphics device that is not a software rasteriser. When this cannot
// be told (no device enumeration), it answers true, which leaves the engine's own choice.
bool hasHardwareGpu();

// A web context for the page: ephemeral (nothing written to disk) and with no caches beyond the
// page itself; without acceleration, made without opening a GL display in the helper.
WebKitWebContext* newContext (Acceleration acceleration);

// Applies the drawing policy to a new web view's settings.
void applyTo (WebKitWebView* view, Acceleration acceleration);

// "default", "always" or "never", for the helper's ready report and the plug-in's log.
const char* describe (Acceleration acceleration);
} // namespace enginesettings
