/*
 * Test helpers that drive a real X display and read /proc for the webview tests. Every X call goes
 * through one connection that display() opens lazily on first use, after installing an error
 * handler that swallows X errors. Functions that may touch windows which no longer exist hold a
 * QuietErrors, so their errors arrive before they return. Keyboard and pointer input go through
 * xdotool child processes, and pumpUntil() runs the framework's message loop while a test waits
 * for a result.
 */
#include "XSession.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace juce
{
// Only pumpUntil() uses this; it stops its inner loop as soon as this returns false.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace xsession
{
namespace
{
// Swallows every error so the process keeps running; Xlib ignores the return value.
int ignoreErrors (Display*, XErrorEvent*) { return 0; }

// Like a host, the tests keep X errors from ending the process: outside a Standalone app the
// framework installs no handler of its own, and Xlib's default one exits on the harmless errors
// a window manager's missing atoms cause on a bare virtual display.
Display* display()
{
    // The lambda runs once, on the first call. The handler is set before the display opens, so
    // errors from the atom requests below are swallowed too. If no display can be opened this
    // stays null, which available() reports.
    static Display* connection = [] {
        XSetErrorHandler (ignoreErrors);
        auto* opened = XOpenDisplay (nullptr);
        // A desktop's window manager creates these; the framework only looks them up, so on a
        // bare virtual display a program started later would ignore requestClose().
        if (opened != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW" })
                XInternAtom (opened, name, False);
        return opened;
    }();
    return connection;
}

// XSync in the destructor makes the server answer every request queued in the scope. Errors those
// requests cause, and requests still sitting in the output buffer such as requestClose()'s event,
// are handled before the scope ends rather than at some later X call.
struct QuietErrors
{
    ~QuietErrors() { XSync (display(), False); }
};

bool runTool (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    // False if xdotool cannot be started, runs longer than 10 s, or exits with a nonzero code.
    return tool.start (arguments) && tool.waitForProcessToFinish (10000) && tool.getExitCode() == 0;
}
} // namespace

bool available() { return display() != nullptr; }

// Fraction of pixels that share the most common ARGB value. For example, 90 white pixels in a
// 10×10 image give 0.9. The max(1, …) makes an empty image return 0 instead of dividing by zero.
double dominantShare (const juce::Image& image)
{
    std::map<juce::uint32, int> counts;
    int most = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            most = std::max (most, ++counts[image.getPixelAt (x, y).getARGB()]);
    return (double) most / std::max (1, image.getWidth() * image.getHeight());
}

juce::Image grab (juce::Rectangle<int> area)
{
    // A cleared image of the requested size is what every failure path returns.
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    if (display() == nullptr)
        return image;

    QuietErrors quiet;
    auto* shot = XGetImage (display(), DefaultRootWindow (display()), area.getX(), area.getY(), (unsigned) area.getWidth(),
                            (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    // A null shot means the request failed, for example because the area reaches past the root
    // window.
    if (shot == nullptr)
        return image;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (shot, x, y);
            // Red, green and blue come from bits 16–23, 8–15 and 0–7, so pixel 0x336699 becomes
            // (0x33, 0x66, 0x99).
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff)));
        }
    XDestroyImage (shot);
    return image;
}

juce::Rectangle<int> screenBoundsOf (Window window)
{
    QuietErrors quiet;
    XWindowAttributes attributes {};
    ::Window child = 0;
    int x = 0, y = 0;
    // Translating the window's own origin (0, 0) into root coordinates gives its position on
    // screen. An empty rectangle means the window could not be queried.
    if (XGetWindowAttributes (display(), window, &attributes) == 0
        || ! XTranslateCoordinates (display(), window, DefaultRootWindow (display()), 0, 0, &x, &y, &child))
        return {};
    return { x, y, attributes.width, attributes.height };
}

bool savePng (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (GRUMBOLT_ARTEFACTS_DIR).getChildFile ("webview");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // A JUCE FileOutputStream appends to an existing file, so an older PNG is deleted first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

std::vector<Window> childrenOf (Window window)
{
    QuietErrors quiet;
    std::vector<Window> found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // A failed query, such as for a window that is gone, yields an empty list.
    if (XQueryTree (display(), window, &root, &parent, &children, &count) == 0)
        return found;
    found.assign (children, children + count);
    if (children != nullptr)
        XFree (children);
    return found;
}

Window findTopLevel (const juce::String& name)
{
    QuietErrors quiet;
    // WM_NAME as the framework writes it: UTF-8 text, which XFetchName does not return.
    const auto wmName = XInternAtom (display(), "WM_NAME", False);
    // Only direct children of the root are searched, not their descendants.
    for (auto window : childrenOf (DefaultRootWindow (display())))
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        // Reads up to 256 32-bit units (1024 bytes) of the property. Only 8-bit data is treated as
        // text, and it must equal the whole name.
        const bool found = XGetWindowProperty (display(), window, wmName, 0, 256, False, AnyPropertyType, &type, &format, &count,
                                               &remaining, &data)
                               == Success
                           && data != nullptr && format == 8;
        const bool match = found && name == juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
        if (data != nullptr)
            XFree (data);
        if (match)
            return window;
    }
    return 0;
}

Window inputFocus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (display(), &focus, &revert);
    return focus;
}

bool isInside (Window window, Window ancestor)
{
    QuietErrors quiet;
    // None is 0 and PointerRoot is 1, so the walk stops at once if it is given either value.
    // Otherwise it climbs parent by parent until it reaches the ancestor, the root, or a window it
    // cannot query.
    for (::Window current = window; current > PointerRoot;)
    {
        if (current == ancestor)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display(), current, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        if (current == root)
            return false;
        current = parent;
    }
    return false;
}

void setInputFocus (Window window)
{
    QuietErrors quiet;
    // With RevertToParent, the focus moves to the parent if this window becomes unviewable.
    XSetInputFocus (display(), window, RevertToParent, CurrentTime);
}

Window createForeignWindow (juce::Rectangle<int> area)
{
    const auto window = XCreateSimpleWindow (display(), DefaultRootWindow (display()), area.getX(), area.getY(),
                                             (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, 0, 0xffffff);
    // The server delivers key presses on this window to this connection.
    XSelectInput (display(), window, KeyPressMask);
    XMapWindow (display(), window);
    XSync (display(), False);
    // A window manager maps it (framed) on its own turn; until then it cannot take the focus.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    // Waits until the window is viewable, until 10 s pass, or until the window cannot be queried.
    // The window is returned in every case.
    for (XWindowAttributes attributes {};
         XGetWindowAttributes (display(), window, &attributes) != 0 && attributes.map_state != IsViewable
         && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return window;
}

void destroyWindow (Window window)
{
    QuietErrors quiet;
    XDestroyWindow (display(), window);
}

// Sends the same WM_DELETE_WINDOW client message a window manager sends. With an empty event mask
// the event goes to the client that created the window.
void requestClose (Window window)
{
    QuietErrors quiet;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display(), "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display(), window, False, NoEventMask, &event);
}

// xdotool waits 20 ms between keystrokes. In movePointerTo and clickAt, --sync makes it wait until
// the pointer has actually moved.
bool pressKey (const juce::String& keysym) { return runTool ({ "xdotool", "key", "--delay", "20", keysym }); }

bool movePointerTo (juce::Point<int> p) { return runTool ({ "xdotool", "mousemove", "--sync", juce::String (p.x), juce::String (p.y) }); }

bool clickAt (juce::Point<int> p)
{
    return runTool ({ "xdotool", "mousemove", "--sync", juce::String (p.x), juce::String (p.y), "click", "1" });
}

// fields[0] is the process state and fields[1] its parent pid. The split uses the last ")" because
// a command name may itself contain ")" or spaces. Zombies are left out.
std::vector<int> descendantsOf (int pid)
{
    // Parent of every process, from /proc/<pid>/stat (the field after the command's closing
    // parenthesis, then the state).
    std::vector<std::pair<int, int>> parents;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const int child = entry.getFile().getFileName().getIntValue();
        if (child <= 0)
            continue;
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() > 1 && fields[0] != "Z")
            parents.emplace_back (child, fields[1].getIntValue());
    }

    // Depth-first over the parent table; pid itself is not included. If 10 is the parent of 11 and
    // 11 of 12, descendantsOf(10) gives {11, 12}.
    std::vector<int> found, frontier { pid };
    while (! frontier.empty())
    {
        const int parent = frontier.back();
        frontier.pop_back();
        for (const auto& [child, itsParent] : parents)
            if (itsParent == parent)
            {
                found.push_back (child);
                frontier.push_back (child);
            }
    }
    return found;
}

bool isAlive (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // An unreadable or empty stat counts as dead, and so does a zombie.
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z");
}

juce::String commandOf (int pid) { return juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim(); }

long pssKilobytes (int pid)
{
    juce::StringArray lines;
    // Pss is given in kB. A missing file or line yields 0.
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith ("Pss:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return 0;
}

int openFileDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
}

bool pumpUntil (const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    for (;;)
    {
        // At most 1000 messages per round, so a steady stream of messages cannot keep the
        // condition from being checked.
        for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
        // The condition is checked at least once, even when seconds is 0 or less.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

void pumpFor (double seconds)
{
    // The condition is never true, so the loop keeps pumping until the deadline.
    pumpUntil ([] { return false; }, seconds);
}
} // namespace xsession
