#pragma once

// The keyboard of an embedded page belongs to the host unless the plug-in has handed
// it to the page (with the XEmbed focus-in message; focus-out takes it back). X sends key events
// to the window under the pointer when the focus is on one of its ancestors, so a page that was
// merely hovered would otherwise take them: while the page does not own the keyboard, its keys
// go on to the window that has the input focus (the host's, which handles them), as if the page
// were not there. Every click into the page asks the plug-in for the keyboard (an embedded window
// cannot take it by itself), with the click's X server time, also while the page owns it: a
// window manager gives the host's window the focus at every click into it, before or after the
// page sees the click, so what the page last held says nothing about what it holds after the
// click, and only that click's time lets the plug-in take the keyboard back from that move.

#include <gtk/gtk.h>

#include <functional>

class KeyboardGate
{
public:
    using Request = std::function<void (guint32 clickTime)>;

    // The plug must be realised.
    KeyboardGate (GtkWidget* plug, GtkWidget* page, Request askForKeyboard);
    ~KeyboardGate();

    bool pageOwnsKeyboard() const { return owned; }

private:
    static GdkFilterReturn filter (GdkXEvent* xevent, GdkEvent*, gpointer self);
    static gboolean onKey (GtkWidget*, GdkEventKey* key, gpointer self);
    static gboolean onButtonPress (GtkWidget*, GdkEventButton*, gpointer self);
    void passOn (const GdkEventKey& key);

    GtkWidget* plug;
    Request ask;
    unsigned long xembedAtom = 0, plugWindow = 0;
    bool owned = false;
};
