#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

struct _XDisplay; // Xlib's Display

namespace tarvo
{
// A window of ours inside the plug-in's X11 window that holds another process's window (the web
// view helper's XEmbed plug): it places and shows it, paints the theme colour where the plug
// has not painted yet, and moves the keyboard focus between the plug and the plug-in's window
// with the XEmbed focus messages the plug's toolkit listens to. It talks to the X server over
// a connection of its own, so it never touches the framework's; X errors on it (a window that
// has just gone) are caught and reported as a failed call. Message thread only.
class XEmbedContainer
{
public:
    using Window = unsigned long;

    XEmbedContainer();
    ~XEmbedContainer(); // hands the plug back to the root window (unmapped), then cleans up

    bool isConnected() const { return display != nullptr; }
    juce::String getDisplayName() const;

    // Creates the container (unmapped) inside parent, or moves it there.
    bool attachTo (Window parent);
    void setBounds (juce::Rectangle<int> physicalPixels);
    void setVisible (bool shouldShow);
    void setBackground (juce::Colour colour);

    // Takes the plug into the container, filling it, and maps it.
    bool embed (Window plug);
    // Gives the plug back to the root window, unmapped; its toolkit then closes it.
    void releasePlug();
    void forgetPlug() { plug = 0; } // the plug has gone with its process

    Window getContainer() const { return container; }
    Window getPlug() const { return plug; }

    // Input focus to the plug (with the XEmbed activate and focus-in messages) or to another
    // window (the plug is told it lost the focus). False when X refused. The focus moves as of
    // an X server time (0: now), that of the user's click the move follows: X ignores a move
    // made as of a time before the focus last changed, so a request carried out late cannot
    // take the keyboard from a window the user or another program has chosen since (the plug
    // is then told nothing). A window gets the focus back in any case.
    bool focusPlug (unsigned long time = 0);
    bool focusWindow (Window window, unsigned long time = 0);
    // The window that had the input focus when the plug last took it; 0 before that.
    Window getFocusBeforePlug() const { return focusBeforePlug; }

    // Questions about any window on the display; false or 0 when it has gone.
    std::optional<int> getOwnerProcess (Window window); // see XWindowOwner.h
    Window getInputFocus();
    bool isViewable (Window window);
    bool isInside (Window window, Window ancestor); // true for the ancestor itself
    // The application window that holds this one: the outermost a window manager manages, else
    // the outermost below the root (the window itself when it is one); 0 when it has gone.
    Window topLevelOf (Window window);
    // The size of the window that holds this one (physical pixels); empty for a top-level one.
    juce::Rectangle<int> parentAreaOf (Window window);

    // Events the server sends to our windows (the plug's XEmbed requests) are not needed:
    // they are read and dropped, so they never pile up.
    void discardEvents();

private:
    bool sendXEmbed (Window target, unsigned long time, long message, long detail = 0, long data1 = 0, long data2 = 0);
    unsigned long pixelFor (juce::Colour colour);

    ::_XDisplay* display = nullptr;
    Window container = 0, plug = 0, focusBeforePlug = 0;
    juce::Rectangle<int> bounds { 0, 0, 1, 1 };
    bool visible = false;
    unsigned long xembedAtom = 0, wmStateAtom = 0;

    JUCE_DECLARE_NON_COPYABLE (XEmbedContainer)
};
} // namespace tarvo
