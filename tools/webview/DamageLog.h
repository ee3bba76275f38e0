#pragma once

// A diagnostic for what the engine repaints: with GRUMBOLT_WEBVIEW_DAMAGE_LOG set to a file
// name, every draw of the web view appends one line to that file: the time in ms, the number of
// rectangles drawn, their area in pixels and each rectangle as x,y,w,h. Without it nothing is
// connected.

#include <gtk/gtk.h>

namespace damagelog
{
void attachIfAsked (GtkWidget* view);
}
