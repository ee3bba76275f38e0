// The X error trap on a real display: traps nest, each error goes to the trap of its own
// connection, and the handler that was there before (the framework's) gets its own back.

#include <gtest/gtest.h>

#include <cstdlib>

// After the test framework: Xlib's macros (None, Bool, Status) would rename its names.
#include "web/XErrorTrap.h"

namespace
{
int othersErrors = 0;

int countingHandler (Display*, XErrorEvent*)
{
    ++othersErrors;
    return 0;
}

// A request about a window that no longer exists: the server answers with an error.
void causeError (Display* display)
{
    const auto gone = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow (display, gone);
    XMapWindow (display, gone);
    XSync (display, False);
}

struct Connections : ::testing::Test
{
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr || (a = XOpenDisplay (nullptr)) == nullptr || (b = XOpenDisplay (nullptr)) == nullptr)
            GTEST_SKIP() << "no X display (the test script starts one)";
        othersErrors = 0;
        before = XSetErrorHandler (countingHandler);
    }

    void TearDown() override
    {
        if (b != nullptr)
        {
            XSetErrorHandler (before);
            XCloseDisplay (b);
        }
        if (a != nullptr)
            XCloseDisplay (a);
    }

    Display* a = nullptr;
    Display* b = nullptr;
    XErrorHandler before = nullptr;
};
} // namespace

TEST_F (Connections, NestedTrapsHandBackTheHandlerTheyReplaced)
{
    for (auto* inner : { a, b })
    {
        {
            tarvo::XErrorTrap outerTrap (a);
            tarvo::XErrorTrap innerTrap (inner);
            EXPECT_TRUE (innerTrap.ok());
            EXPECT_TRUE (outerTrap.ok());
        }
        EXPECT_EQ (XSetErrorHandler (countingHandler), countingHandler);
    }
}

TEST_F (Connections, EachErrorGoesToTheTrapOfItsConnection)
{
    tarvo::XErrorTrap outerTrap (a);
    {
        tarvo::XErrorTrap innerTrap (b);
        causeError (b);
        EXPECT_FALSE (innerTrap.ok());
    }
    EXPECT_TRUE (outerTrap.ok());
    causeError (a);
    EXPECT_FALSE (outerTrap.ok());
    // No trap watches b any more: its errors are the previous handler's.
    causeError (b);
    EXPECT_EQ (othersErrors, 1);
}
