#pragma once

#include <X11/Xlib.h>

namespace tarvo
{
// Catches the X errors of one connection for the length of a call, so a window that went away
// in between makes the call fail instead of ending the host (Xlib's default handler exits).
//
// Xlib has one error handler per process. While traps are set, theirs is installed: it gives an
// error to the innermost trap on the error's connection, and any other to the handler that was
// installed before the outermost trap (the framework's, for its own connection). Traps nest, on
// one connection or several, and the handler before them is back once the outermost ends.
// Create and destroy them in the same order on one thread (as objects on the stack are).
class XErrorTrap
{
public:
    explicit XErrorTrap (Display* display);
    ~XErrorTrap();

    // Waits for the server's answers so far; false when any of them was an error.
    bool ok();

private:
    static int handler (Display* display, XErrorEvent* event);

    Display* display;
    XErrorTrap* outer;
    XErrorHandler previous;
    bool failed = false;

    XErrorTrap (const XErrorTrap&) = delete;
    XErrorTrap& operator= (const XErrorTrap&) = delete;
};
} // namespace tarvo
