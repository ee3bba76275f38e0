#pragma once

#include <optional>

struct _XDisplay; // Xlib's Display

namespace tarvo
{
// Which process an X window belongs to, for the plug-in to embed only its own helper's window.
//
// The X server knows the process of every local client from its socket and tells it through the
// X-Resource extension; a window belongs to the client whose resource range its id is in. That
// answer is trusted only where the server names this process for this connection: over a
// forwarded display (ssh -X) the server sees the forwarding program, not ours, or no process at
// all. There the window's own _NET_WM_PID is taken, which the toolkit sets on the helper's plug
// and which other programs set to their own process.
//
// Empty when neither says. X errors are the caller's to catch.
std::optional<int> processOwningWindow (::_XDisplay* display, unsigned long window);

// The server's answer alone (X-Resource), for the client whose resource range holds id.
std::optional<int> processOfClient (::_XDisplay* display, unsigned long id);
} // namespace tarvo
