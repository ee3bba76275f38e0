/*
 * Implements the container over a private Xlib connection opened at construction. Each call that
 * names a window the server may have destroyed runs under an XErrorTrap and reports failure
 * through trap.ok(). Until attachTo has created the window, setBounds and setVisible only record
 * their state, which attachTo then applies; setBackground and embed do nothing before that. Focus
 * moves are followed by XSync and a re-read of the focus, since XSetInputFocus gives no answer of
 * its own. The helpers walk the window tree upward with XQueryTree.
 */
#include "XEmbedContainer.h"

#include "XErrorTrap.h"
#include "XWindowOwner.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarvo
{
namespace
{
// The XEmbed protocol's messages and details.
constexpr long xembedEmbeddedNotify = 0, xembedWindowActivate = 1, xembedWindowDeactivate = 2, xembedFocusIn = 4,
               xembedFocusOut = 5;
constexpr long xembedFocusCurrent = 0, xembedVersion = 0;

::Window currentFocus (Display* display)
{
    ::Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (display, &focus, &revertTo);
    return focus;
}

// The window and its parent, or false when it has gone. Call inside an XErrorTrap.
bool parentOf (Display* display, ::Window window, ::Window& root, ::Window& parent)
{
    ::Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree returns 0 for a window that no longer exists. The child list is not needed but
    // must be freed.
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree (children);
    return true;
}

// Call inside an XErrorTrap.
bool liesInside (Display* display, ::Window window, ::Window ancestor)
{
    // The focus can only be a real window here: None and PointerRoot (0 and 1) are no ids.
    for (::Window current = window; current > PointerRoot;)
    {
        // A window counts as inside itself.
        if (current == ancestor)
            return true;
        ::Window root = 0, parent = 0;
        // A walk that reaches the root without meeting ancestor ends false, and so does one that
        // hits a vanished window.
        if (! parentOf (display, current, root, parent) || current == root)
            return false;
        current = parent;
    }
    return false;
}

// Scales an 8-bit channel to the width of a mask, rounding to nearest, and shifts it into place.
// For the red mask 0xf800, shift is 11 and maximum 31, so 128 gives (128*31+127)/255 = 16, which
// is bits 0x8000. A full 8-bit mask gives the value back unchanged.
unsigned long scaleToMask (juce::uint8 value, unsigned long mask)
{
    // An empty mask has no set bit, so the search loop below would not end.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const unsigned long maximum = mask >> shift;
    return ((value * maximum + 127) / 255) << shift;
}
} // namespace

XEmbedContainer::XEmbedContainer()
{
    // nullptr opens the display named by DISPLAY. If that fails, every method returns early.
    display = XOpenDisplay (nullptr);
    if (display != nullptr)
    {
        // False lets the server create the atoms if they do not exist yet.
        xembedAtom = XInternAtom (display, "_XEMBED", False);
        wmStateAtom = XInternAtom (display, "WM_STATE", False);
    }
}

XEmbedContainer::~XEmbedContainer()
{
    if (display == nullptr)
        return;
    // The plug is handed back first, because destroying the container destroys its child windows
    // with it.
    releasePlug();
    if (container != 0)
    {
        XErrorTrap trap (display);
        XDestroyWindow (display, container);
    }
    XCloseDisplay (display);
}

juce::String XEmbedContainer::getDisplayName() const
{
    return display != nullptr ? juce::String (XDisplayString (display)) : juce::String();
}

bool XEmbedContainer::attachTo (Window parent)
{
    if (display == nullptr || parent == 0)
        return false;

    XErrorTrap trap (display);
    if (container == 0)
    {
        // With no background pixmap the server does not paint the new window's area until
        // setBackground gives it a colour.
        XSetWindowAttributes attributes {};
        attributes.background_pixmap = None;
        container = XCreateWindow (display, parent, bounds.getX(), bounds.getY(), (unsigned) bounds.getWidth(),
                                   (unsigned) bounds.getHeight(), 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap,
                                   &attributes);
    }
    else
        XReparentWindow (display, container, parent, bounds.getX(), bounds.getY());

    // Applies the visibility recorded by setVisible before the window existed.
    if (visible)
        XMapWindow (display, container);
    // ok() syncs, so errors from the create, reparent or map show up here. On failure container is
    // cleared, so later calls skip it.
    const bool ok = trap.ok();
    if (! ok)
        container = 0;
    return ok;
}

void XEmbedContainer::setBounds (juce::Rectangle<int> physicalPixels)
{
    // X rejects windows with zero size, so each side is kept at least 1: a 0×300 request becomes
    // 1×300.
    bounds = physicalPixels.withSize (juce::jmax (1, physicalPixels.getWidth()), juce::jmax (1, physicalPixels.getHeight()));
    if (display == nullptr || container == 0)
        return;

    XErrorTrap trap (display);
    XMoveResizeWindow (display, container, bounds.getX(), bounds.getY(), (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());
    // Keeps the plug filling the container from its top-left corner.
    if (plug != 0)
        XMoveResizeWindow (display, plug, 0, 0, (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());
}

void XEmbedContainer::setVisible (bool shouldShow)
{
    // Recorded even without a container, so attachTo can apply it later.
    visible = shouldShow;
    if (display == nullptr || container == 0)
        return;

    XErrorTrap trap (display);
    if (visible)
        XMapWindow (display, container);
    else
        XUnmapWindow (display, container);
}

void XEmbedContainer::setBackground (juce::Colour colour)
{
    if (display == nullptr || container == 0)
        return;

    XErrorTrap trap (display);
    // XClearWindow repaints the container's visible area with the new colour at once.
    XSetWindowBackground (display, container, pixelFor (colour));
    XClearWindow (display, container);
}

unsigned long XEmbedContainer::pixelFor (juce::Colour colour)
{
    // The container has its parent's visual; on a direct-colour visual the pixel is the channels
    // put where its masks say (with the alpha byte set on 32-bit ones).
    XWindowAttributes attributes {};
    // A failed query yields pixel 0.
    if (XGetWindowAttributes (display, container, &attributes) == 0 || attributes.visual == nullptr)
        return 0;
    const auto* visual = attributes.visual;
    auto pixel = scaleToMask (colour.getRed(), visual->red_mask) | scaleToMask (colour.getGreen(), visual->green_mask)
                 | scaleToMask (colour.getBlue(), visual->blue_mask);
    if (attributes.depth == 32)
        pixel |= 0xff000000ul;
    return pixel;
}

bool XEmbedContainer::embed (Window newPlug)
{
    if (display == nullptr || container == 0 || newPlug == 0)
        return false;

    XErrorTrap trap (display);
    // Reparents, sizes and maps the plug, then sends the embedded-notify message with the
    // container's id and the protocol version.
    XReparentWindow (display, newPlug, container, 0, 0);
    XResizeWindow (display, newPlug, (unsigned) bounds.getWidth(), (unsigned) bounds.getHeight());
    XMapWindow (display, newPlug);
    sendXEmbed (newPlug, CurrentTime, xembedEmbeddedNotify, 0, (long) container, xembedVersion);
    // plug is recorded only when the server accepted every step, so a plug that vanished part-way
    // leaves the container empty.
    if (! trap.ok())
        return false;
    plug = newPlug;
    return true;
}

void XEmbedContainer::releasePlug()
{
    if (display == nullptr || plug == 0)
        return;

    XErrorTrap trap (display);
    XUnmapWindow (display, plug);
    // plug is cleared even when the server reports an error, since the window may already be gone.
    XReparentWindow (display, plug, DefaultRootWindow (display), 0, 0);
    plug = 0;
}

bool XEmbedContainer::focusPlug (unsigned long time)
{
    if (display == nullptr || plug == 0)
        return false;

    XErrorTrap trap (display);
    // The focus is read before the move so it can be handed back later through getFocusBeforePlug.
    const auto before = currentFocus (display);
    XSetInputFocus (display, plug, RevertToParent, time);
    // XSync makes the server act on the request before the focus is read back. A request with a
    // stale time is ignored, and the plug is then told nothing.
    XSync (display, False);
    if (! liesInside (display, currentFocus (display), plug))
        return false;
    // When the focus was already inside the plug, focusBeforePlug keeps the earlier outside window
    // rather than pointing into the plug.
    if (! liesInside (display, before, plug))
        focusBeforePlug = before;
    sendXEmbed (plug, time, xembedWindowActivate);
    sendXEmbed (plug, time, xembedFocusIn, xembedFocusCurrent);
    return trap.ok();
}

bool XEmbedContainer::focusWindow (Window window, unsigned long time)
{
    if (display == nullptr || window == 0)
        return false;

    XErrorTrap trap (display);
    XSetInputFocus (display, window, RevertToParent, time);
    XSync (display, False);
    // A move dated with a real time may be dropped as stale, so it is repeated as of now, which X
    // does not drop.
    if (time != CurrentTime && currentFocus (display) != window)
        XSetInputFocus (display, window, RevertToParent, CurrentTime);
    if (plug != 0)
    {
        // The plug is told it lost the focus whether or not it had it.
        sendXEmbed (plug, CurrentTime, xembedFocusOut);
        sendXEmbed (plug, CurrentTime, xembedWindowDeactivate);
    }
    return trap.ok();
}

bool XEmbedContainer::sendXEmbed (Window target, unsigned long time, long message, long detail, long data1, long data2)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = xembedAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) time;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    // With an empty event mask the server delivers the message to the client that created target.
    return XSendEvent (display, target, False, NoEventMask, &event) != 0;
}

std::optional<int> XEmbedContainer::getOwnerProcess (Window window)
{
    if (display == nullptr || window == 0)
        return std::nullopt;
    XErrorTrap trap (display);
    // An error during the lookup makes the answer unknown rather than possibly wrong.
    const auto process = processOwningWindow (display, window);
    return trap.ok() ? process : std::nullopt;
}

XEmbedContainer::Window XEmbedContainer::getInputFocus() { return display != nullptr ? currentFocus (display) : 0; }

bool XEmbedContainer::isViewable (Window window)
{
    if (display == nullptr || window == 0)
        return false;
    XErrorTrap trap (display);
    XWindowAttributes attributes {};
    const bool found = XGetWindowAttributes (display, window, &attributes) != 0;
    return trap.ok() && found && attributes.map_state == IsViewable;
}

bool XEmbedContainer::isInside (Window window, Window ancestor)
{
    if (display == nullptr || window == 0 || ancestor == 0)
        return false;
    XErrorTrap trap (display);
    return liesInside (display, window, ancestor);
}

XEmbedContainer::Window XEmbedContainer::topLevelOf (Window window)
{
    // None and PointerRoot (0 and 1) name no window, so focus values of 0 or 1 give 0.
    if (display == nullptr || window <= PointerRoot)
        return 0;

    XErrorTrap trap (display);
    ::Window outermost = 0, managed = 0;
    for (::Window current = window;;)
    {
        ::Window root = 0, parent = 0;
        if (! parentOf (display, current, root, parent))
            return 0;
        // The walk stops at the root, so outermost is left as the last window below it.
        if (current == root)
            break;
        outermost = current;

        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Asking for 0 bytes only checks whether WM_STATE is present; type 0 (None) means it is
        // absent. Higher windows overwrite managed, so the outermost window that has it wins.
        if (XGetWindowProperty (display, current, wmStateAtom, 0, 0, False, AnyPropertyType, &type, &format, &count, &remaining, &data) == Success
            && type != 0)
            managed = current;
        if (data != nullptr)
            XFree (data);
        current = parent;
    }
    // With no WM_STATE anywhere, as when no window manager runs, this is the child of the root
    // that holds window.
    return managed != 0 ? managed : outermost;
}

juce::Rectangle<int> XEmbedContainer::parentAreaOf (Window window)
{
    if (display == nullptr || window == 0)
        return {};

    XErrorTrap trap (display);
    ::Window root = 0, parent = 0;
    XWindowAttributes attributes {};
    // A window right under the root, or one that has gone, has no holding window and gets an empty
    // rectangle.
    if (! parentOf (display, window, root, parent) || parent == root || XGetWindowAttributes (display, parent, &attributes) == 0)
        return {};
    return { attributes.width, attributes.height };
}

void XEmbedContainer::discardEvents()
{
    if (display == nullptr)
        return;
    // XPending flushes output and counts the events already received. XNextEvent then only takes
    // queued events, so the loop never waits on the server.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
    }
}
} // namespace tarvo
