#include "PageWindow.h"

#include <gtk/gtkx.h>

#include <algorithm>

PageWindow::PageWindow (PageView::Links links, std::function<void()> onClosed, const Settings& settings, WebKitWebContext* context,
                        WebKitWebView* related)
    : closed (std::move (onClosed)), embedded (settings.embedded)
{
    auto status = links.status;
    links.resize = [this] (int w, int h) {
        // The plug-in counts device pixels; the toolkit counts in its own scaled units.
        const int scale = std::max (1, gtk_widget_get_scale_factor (top));
        gtk_window_resize (GTK_WINDOW (top), std::max (1, w / scale), std::max (1, h / scale));
    };
    view = std::make_unique<PageView> (std::move (links), settings.background, settings.acceleration, context, related);

    top = embedded ? gtk_plug_new (0) : gtk_window_new (GTK_WINDOW_TOPLEVEL);
    if (! embedded)
        gtk_window_set_title (GTK_WINDOW (top), "Grumbolt Lite");
    const int scale = std::max (1, gtk_widget_get_scale_factor (top));
    gtk_window_set_default_size (GTK_WINDOW (top), std::max (1, settings.width / scale), std::max (1, settings.height / scale));
    gtk_container_add (GTK_CONTAINER (top), view->getWidget());
    view->attachTo (top);
    g_signal_connect (top, "delete-event", G_CALLBACK (onDelete), this);
    g_signal_connect (top, "destroy", G_CALLBACK (onDestroy), this);

    // An unembedded plug is realised but not mapped: it appears when the plug-in maps it inside
    // its own window.
    gtk_widget_show_all (top);
    if (embedded)
        keyboard = std::make_unique<KeyboardGate> (top, view->getWidget(), [status] (guint32 time) {
            status ("{\"focus\":\"request\",\"time\":" + std::to_string (time) + "}");
        });
}

PageWindow::~PageWindow()
{
    keyboard.reset();
    view.reset();
    if (top != nullptr)
    {
        g_signal_handlers_disconnect_by_data (top, this);
        gtk_widget_destroy (top);
    }
}

unsigned long PageWindow::plugWindow() const
{
    return embedded && top != nullptr ? (unsigned long) gtk_plug_get_id (GTK_PLUG (top)) : 0ul;
}

gboolean PageWindow::onDelete (GtkWidget*, GdkEvent*, gpointer self)
{
    // Also what a plug receives when the plug-in hands it back to the root window.
    static_cast<PageWindow*> (self)->closed();
    return TRUE;
}

void PageWindow::onDestroy (GtkWidget*, gpointer self)
{
    auto& me = *static_cast<PageWindow*> (self);
    me.top = nullptr;
    me.closed();
}
