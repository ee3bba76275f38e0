#include "XWindowOwner.h"

#include <cstring>
#include <unistd.h>
#include <vector>

// The library's internals for writing a request of an extension; they define min and max.
#include <X11/Xatom.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#undef min
#undef max

namespace tarvo
{
namespace
{
constexpr size_t maxReplyBytes = 1u << 16; // one client's ids take a few dozen

// The X-Resource extension's QueryClientIds request (version 1.2), asking for the local process
// of the client that owns id; the library for it is not always installed, the request is small.
std::optional<int> queryClientProcess (Display* dpy, int opcode, unsigned long id)
{
    std::optional<int> pid;
    LockDisplay (dpy);
    auto* req = static_cast<xXResQueryClientIdsReq*> (_XGetRequest (dpy, X_XResQueryClientIds, sz_xXResQueryClientIdsReq + sz_xXResClientIdSpec));
    if (req == nullptr)
    {
        UnlockDisplay (dpy);
        return std::nullopt;
    }
    req->reqType = (CARD8) opcode;
    req->XResReqType = X_XResQueryClientIds;
    req->numSpecs = 1;
    auto* spec = reinterpret_cast<xXResClientIdSpec*> (req + 1);
    spec->client = (CARD32) id;
    spec->mask = X_XResLocalClientPIDMask;

    xXResQueryClientIdsReply reply {};
    if (_XReply (dpy, reinterpret_cast<xReply*> (&reply), 0, xFalse) != 0)
    {
        const size_t bytes = (size_t) reply.length * 4;
        if (bytes > maxReplyBytes)
            _XEatDataWords (dpy, reply.length);
        else
        {
            std::vector<char> data (bytes);
            _XRead (dpy, data.data(), (long) bytes);
            // Each value: its spec, a count of 32-bit words, the words.
            for (size_t at = 0, i = 0; i < reply.numIds && at + sz_xResClientIdValue <= bytes; ++i)
            {
                xXResClientIdValue value;
                std::memcpy (&value, data.data() + at, sz_xResClientIdValue);
                at += sz_xResClientIdValue;
                if ((value.spec.mask & X_XResLocalClientPIDMask) != 0 && value.length == 4 && at + 4 <= bytes)
                {
                    CARD32 process = 0;
                    std::memcpy (&process, data.data() + at, 4);
                    pid = (int) process;
                }
                at += (size_t) value.length;
            }
        }
    }
    UnlockDisplay (dpy);
    SyncHandle();
    return pid;
}

std::optional<int> declaredProcess (Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<int> pid;
    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                            &count, &remaining, &data)
            == Success
        && type == XA_CARDINAL && format == 32 && count == 1 && data != nullptr)
        pid = (int) *reinterpret_cast<unsigned long*> (data); // format 32 arrives as longs
    if (data != nullptr)
        XFree (data);
    return pid;
}
} // namespace

std::optional<int> processOfClient (::_XDisplay* display, unsigned long id)
{
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (display == nullptr || ! XQueryExtension (display, XRES_NAME, &opcode, &firstEvent, &firstError))
        return std::nullopt;
    return queryClientProcess (display, opcode, id);
}

std::optional<int> processOwningWindow (::_XDisplay* display, unsigned long window)
{
    if (display == nullptr || window == 0)
        return std::nullopt;
    // An id of our own range names our own connection.
    if (processOfClient (display, XAllocID (display)) == (int) getpid())
        return processOfClient (display, window);
    return declaredProcess (display, window);
}
} // namespace tarvo
