#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A host that embeds the plug-in's editor the way DAWs do on X11, talking to the bundle through
// the plug-in interfaces alone (no framework on the host side): it owns a top-level window with
// a strip of its own above the plug-in's area, hands that area to the view as its parent
// (IPlugView::attached with an X11 window id), keeps the X focus on its top-level window and
// records the keys that window receives. Under a window manager it takes the focus the way GTK
// windows do: it asks to be told (WM_TAKE_FOCUS) and then focuses a window of its own outside
// the plug-in's area, as of the time the manager names (that of the click that led to it). Its
// plug frame is also the run loop the plug-in's
// timers and file descriptors run on, so nothing of the plug-in runs unless the host pumps.
// How it answers the view's resize requests is the test's choice. Interface free of Xlib's
// and the plug-in interfaces' names.
namespace embeddinghost
{
using Window = unsigned long;

struct Position
{
    int x = 0, y = 0;
};

struct Size
{
    int width = 0, height = 0;
    bool operator== (const Size& other) const { return width == other.width && height == other.height; }
    bool operator!= (const Size& other) const { return ! operator== (other); }
};

enum class ResizeAnswer
{
    atOnce, // resizes its window and calls onSize inside resizeView (as Ardour does)
    later,  // resizes its window on a later turn of its loop and calls onSize only when the
            // view's getSize differs from the new size (as Qtractor does)
    late,   // the same, but long after the plug-in has given up waiting (a host on a loaded machine)
    never,  // answers true and never resizes
    refuse  // answers false and keeps its size
};

class Host
{
public:
    static constexpr int stripHeight = 40;                         // the host's own area above the plug-in's
    static constexpr int laterAnswerMs = 200, lateAnswerMs = 2000; // how long those answers take
    static constexpr unsigned long stripColour = 0x404850, areaColour = 0xff00ff;

    explicit Host (const std::string& bundlePath);
    ~Host();

    // Empty once the plug-in is loaded; else why it is not.
    const std::string& getError() const;

    // Opens the editor in a new top-level window at that screen position; false (with the
    // reason in getError) when it cannot.
    bool openEditor (int x, int y);
    // Removes the view; the host's window stays until the next editor or the host goes.
    void closeEditor();

    void setResizeAnswer (ResizeAnswer answer);
    // A resize by the user that the host hands on without asking the view (onSize only).
    void resizeAsUser (Size size);

    // What the view answers.
    bool canResize();
    Size checkSizeConstraint (Size size);
    Size getSize();

    Window getTopLevel() const;
    // The X focus is on the host's window (its top-level or the window a manager's hand-over put
    // it on).
    bool hasInputFocus() const;
    Window getPluginArea() const; // the window the view was attached to
    Size sizeOf (Window window) const;
    Position screenPositionOf (Window window) const; // of its top-left corner
    std::vector<Window> childrenOf (Window window) const;

    const std::vector<Size>& getResizeRequests() const;
    const std::vector<std::string>& getKeys() const; // key presses on the host's window, as keysym names
    void clearKeys();

    void focusTopLevel();
    // Whether a window manager has framed the host's window, and how many times it has told the
    // host to take the focus (at every click into it).
    bool isManaged() const;
    int getFocusOffers() const;

    // Runs the host's loop: its X events, the plug-in's descriptors and timers, its own tasks.
    bool pumpUntil (const std::function<bool()>& condition, double seconds);
    void pumpFor (double seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace embeddinghost
