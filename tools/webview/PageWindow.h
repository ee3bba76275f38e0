#pragma once

// One page in a top-level window of its own: an XEmbed plug that the plug-in reparents into its
// editor (embedded), or an ordinary window on the desktop. The window takes the page's
// background; an embedded one has a keyboard gate (KeyboardGate.h), whose request for the
// keyboard goes out as {"focus": "request", "time": T} on the status stream. When the window is
// closed (a plug that the plug-in hands back to the root window is asked to close too), or is
// destroyed, the closed link is called: the owner destroys this object later, never from that
// call.

#include "EngineSettings.h"
#include "KeyboardGate.h"
#include "PageView.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

class PageWindow
{
public:
    struct Settings
    {
        bool embedded = true;
        std::string background = "#000000";
        int width = 984, height = 554; // device pixels
        enginesettings::Acceleration acceleration = enginesettings::Acceleration::automatic;
    };

    // The page's links, but for resize, which the window takes; closed as described above.
    PageWindow (PageView::Links links, std::function<void()> closed, const Settings& settings, WebKitWebContext* context,
                WebKitWebView* related);
    ~PageWindow();

    PageView& page() { return *view; }
    // The plug's X window (embedded), 0 otherwise.
    unsigned long plugWindow() const;

private:
    static gboolean onDelete (GtkWidget*, GdkEvent*, gpointer self);
    static void onDestroy (GtkWidget*, gpointer self);

    std::function<void()> closed;
    std::unique_ptr<PageView> view;
    std::unique_ptr<KeyboardGate> keyboard;
    GtkWidget* top = nullptr;
    bool embedded;
};
