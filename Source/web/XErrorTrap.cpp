/*
 * Keeps the live traps as a stack through innermost and each trap's outer link. The constructor
 * pushes a trap and installs the shared handler. The destructor syncs, so late errors still reach
 * its trap, then pops it and restores the handler it replaced.
 */
#include "XErrorTrap.h"

namespace tarvo
{
namespace
{
XErrorTrap* innermost = nullptr;
} // namespace

XErrorTrap::XErrorTrap (Display* d) : display (d), outer (innermost)
{
    previous = XSetErrorHandler (handler);
    innermost = this;
}

XErrorTrap::~XErrorTrap()
{
    XSync (display, False);
    innermost = outer;
    XSetErrorHandler (previous);
}

bool XErrorTrap::ok()
{
    XSync (display, False);
    return ! failed;
}

int XErrorTrap::handler (Display* d, XErrorEvent* event)
{
    XErrorTrap* outermost = nullptr;
    for (auto* trap = innermost; trap != nullptr; trap = trap->outer)
    {
        if (trap->display == d)
        {
            trap->failed = true;
            return 0;
        }
        outermost = trap;
    }
    const auto before = outermost != nullptr ? outermost->previous : nullptr;
    // Skipping handler itself keeps the shared handler from calling itself.
    return before != nullptr && before != handler ? before (d, event) : 0;
}
} // namespace tarvo
