#include "KeyboardGate.h"

#include <gdk/gdkx.h>

namespace
{
constexpr long xembedFocusIn = 4, xembedFocusOut = 5;

// The window that holds this one, or 0 below the root.
Window parentOf (Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree (children);
    return parent == root ? 0 : parent;
}

bool isInside (Display* display, Window window, Window ancestor)
{
    for (auto current = window; current > PointerRoot; current = parentOf (display, current))
        if (current == ancestor)
            return true;
    return false;
}

// Where keys the page does not own belong: to the window that has the input focus (the host
// keeps it on one of its own), or, when the focus follows the pointer, to the outermost window
// that holds the plug, which is the host's.
Window keyTarget (Display* display, Window plug)
{
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (display, &focus, &revertTo);
    if (focus > PointerRoot && ! isInside (display, focus, plug))
        return focus;

    Window outermost = 0;
    for (auto current = parentOf (display, plug); current != 0; current = parentOf (display, current))
        outermost = current;
    return outermost;
}
} // namespace

KeyboardGate::KeyboardGate (GtkWidget* p, GtkWidget* page, Request askForKeyboard) : plug (p), ask (std::move (askForKeyboard))
{
    auto* window = gtk_widget_get_window (plug);
    xembedAtom = gdk_x11_get_xatom_by_name_for_display (gdk_window_get_display (window), "_XEMBED");
    plugWindow = GDK_WINDOW_XID (window);
    // A filter for all windows: it runs before the plug's own, which consumes the XEmbed messages.
    gdk_window_add_filter (nullptr, filter, this);
    g_signal_connect (plug, "key-press-event", G_CALLBACK (onKey), this);
    g_signal_connect (plug, "key-release-event", G_CALLBACK (onKey), this);
    g_signal_connect (page, "button-press-event", G_CALLBACK (onButtonPress), this);

    // The page is where the keys go once the plug has the keyboard.
    gtk_widget_set_can_focus (page, TRUE);
    gtk_window_set_focus (GTK_WINDOW (plug), page);
}

KeyboardGate::~KeyboardGate()
{
    gdk_window_remove_filter (nullptr, filter, this);
    g_signal_handlers_disconnect_by_data (plug, this);
}

GdkFilterReturn KeyboardGate::filter (GdkXEvent* xevent, GdkEvent*, gpointer self)
{
    auto& me = *static_cast<KeyboardGate*> (self);
    const auto& event = *static_cast<XEvent*> (xevent);
    if (event.xany.window != me.plugWindow)
        return GDK_FILTER_CONTINUE;
    if (event.type == ClientMessage && event.xclient.message_type == me.xembedAtom)
    {
        if (event.xclient.data.l[1] == xembedFocusIn)
            me.owned = true;
        else if (event.xclient.data.l[1] == xembedFocusOut)
            me.owned = false;
    }
    // The focus went elsewhere (the host's window was clicked, say), not just into one of the
    // plug's own windows: the keyboard is no longer the page's.
    else if (event.type == FocusOut && event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyInferior
             && event.xfocus.detail != NotifyPointer)
        me.owned = false;
    return GDK_FILTER_CONTINUE; // the plug's own handling follows
}

gboolean KeyboardGate::onKey (GtkWidget*, GdkEventKey* key, gpointer self)
{
    auto& me = *static_cast<KeyboardGate*> (self);
    if (me.owned)
        return FALSE;
    me.passOn (*key);
    return TRUE;
}

void KeyboardGate::passOn (const GdkEventKey& key)
{
    auto* gdkDisplay = gdk_window_get_display (key.window);
    auto* display = GDK_DISPLAY_XDISPLAY (gdkDisplay);

    gdk_x11_display_error_trap_push (gdkDisplay);
    const auto target = keyTarget (display, GDK_WINDOW_XID (gtk_widget_get_window (plug)));
    if (target != 0)
    {
        gdouble rootX = 0, rootY = 0;
        gdk_event_get_root_coords (reinterpret_cast<const GdkEvent*> (&key), &rootX, &rootY);

        XEvent event {};
        event.xkey.type = key.type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
        event.xkey.display = display;
        event.xkey.window = target;
        event.xkey.root = DefaultRootWindow (display);
        event.xkey.time = key.time;
        event.xkey.x_root = (int) rootX;
        event.xkey.y_root = (int) rootY;
        event.xkey.state = key.state & 0x1fffu; // the core modifier and button bits
        event.xkey.keycode = key.hardware_keycode;
        event.xkey.same_screen = True;
        // Propagated: if that window takes no keys, the nearest ancestor that does gets them.
        XSendEvent (display, target, True, key.type == GDK_KEY_PRESS ? KeyPressMask : KeyReleaseMask, &event);
    }
    gdk_x11_display_error_trap_pop_ignored (gdkDisplay);
}

gboolean KeyboardGate::onButtonPress (GtkWidget*, GdkEventButton* button, gpointer self)
{
    auto& me = *static_cast<KeyboardGate*> (self);
    // A double click's extra event repeats the press that came just before it.
    if (me.ask && button->type == GDK_BUTTON_PRESS)
        me.ask (button->time);
    return FALSE;
}
