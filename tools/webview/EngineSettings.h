#pragma once

// What the engine may spend on the page: how it draws, what it caches, when it frees memory.
//
// With a GPU, WebKitGTK composites the page's layers on it and the processor does little. On a
// machine without one (a virtual machine, a server, a virtual display) the same compositing runs
// on Mesa's software rasteriser, and every frame of the page, however small its change, costs
// a full frame of emulated GPU work: most of a processor core while anything moves. Without a
// GPU the web view therefore paints without its compositor, only what changed, straight into
// the window's image.
//
// GRUMBOLT_WEBVIEW_ACCELERATION=always|never in the environment overrides the choice.

#include <webkit2/webkit2.h>

namespace enginesettings
{
enum class Acceleration
{
    automatic, // by the machine: with a hardware GPU as the engine decides, without none
    always,
    never
};

// The choice the environment variable asks for; anything else is automatic.
Acceleration requested (const char* environmentValue);

// Whether the machine has a graphics device that is not a software rasteriser. When this cannot
// be told (no device enumeration), it answers true, which leaves the engine's own choice.
bool hasHardwareGpu();

// The policy for this machine: "never" when it has no hardware GPU, otherwise the engine's.
Acceleration decide (Acceleration asked, bool hardwareGpu);

// A web context for the page: ephemeral (nothing written to disk), no caches beyond the page
// itself, and the memory settings below.
WebKitWebContext* newContext();

// Applies the drawing policy and the memory-lean settings to a new web view's settings.
void applyTo (WebKitWebView* view, Acceleration acceleration);

// "default", "always" or "never", for the helper's ready report and the plug-in's log.
const char* describe (Acceleration acceleration);
} // namespace enginesettings
