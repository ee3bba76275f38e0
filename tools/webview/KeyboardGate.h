#pragma once

// The keyboard of an embedded page belongs to the plug-in's window unless the plug-in has handed
// it to the page (with the XEmbed focus-in message; focus-out takes it back). X sends key events
// to the window under the pointer when the focus is on one of its ancestors, so a page that was
// merely hovered would otherwise take them: while the page does not own the keyboard, its keys
// go on to the plug-in's window, as if the page were not there. A click into the page asks the
// plug-in for the keyboard (an embedded window cannot take it by itself).

#include <gtk/gtk.h>

#include <functional>

class KeyboardGate
{
public:
    // The plug must be realised.
    KeyboardGate (GtkWidget* plug, GtkWidget* page, std::function<void()> askForKeyboard);
    ~KeyboardGate();

    bool pageOwnsKeyboard() const { return owned; }

private:
    static GdkFilterReturn filter (GdkXEvent* xevent, GdkEvent*, gpointer self);
    static gboolean onKey (GtkWidget*, GdkEventKey* key, gpointer self);
    static gboolean onButtonPress (GtkWidget*, GdkEventButton*, gpointer self);
    void passOn (const GdkEventKey& key);

    GtkWidget* plug;
    std::function<void()> ask;
    unsigned long xembedAtom = 0, plugWindow = 0;
    bool owned = false;
};
