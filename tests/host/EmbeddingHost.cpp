/*
 * Implements the X11 embedding test host behind the Host interface, with all state kept in Impl.
 * Impl is the editor view's IPlugFrame and also the Linux run loop the plug-in registers
 * descriptors and timers with. load gets the module's factory, creates the plug-in and opens the
 * display. open creates the view, builds a top-level window with the plug-in's area and an
 * input-only focus window inside it, waits until the window is viewable and then attaches the
 * view. close, destroyWindows and unload undo those steps. Nothing of the plug-in runs except
 * through pumpUntil and pumpFor, which drive pumpOnce: X events, then ready descriptors, due
 * timers and deferred resize answers.
 */
#include "EmbeddingHost.h"
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

// Xlib after the plug-in interfaces: its macros (None, Bool, Status) would clash with them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <poll.h>

namespace embeddinghost
{
namespace
{
using namespace Steinberg;
using Clock = std::chrono::steady_clock;

// COM objects the host owns for its whole life: counting references is the plug-in's business.
#define EMBEDDING_HOST_FIXED_REFCOUNT              \
 uint32 PLUGIN_API addRef() override { return 1; } \
 uint32 PLUGIN_API release() override { return 1; }

// Gives the plug-in a host name and creates no objects for it: createInstance answers
// kNotImplemented for every class.
class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "embedding test host";
        // sizeof counts the terminating NUL, so the copied name ends in a zero TChar: 19
        // characters plus the NUL, well inside String128.
        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = (Vst::TChar) text[i];
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    // QUERY_INTERFACE returns on a match, so only unknown ids reach the null-and-kNoInterface
    // tail.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IHostApplication)
        QUERY_INTERFACE (iid, obj, Vst::IHostApplication::iid, Vst::IHostApplication)
        *obj = nullptr;
        return kNoInterface;
    }
    EMBEDDING_HOST_FIXED_REFCOUNT
};

// Accepts every edit and restart request without acting on it; load hands it to the controller so
// a controller that calls its handler finds one.
class ComponentHandler final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, Vst::IComponentHandler)
        QUERY_INTERFACE (iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
        *obj = nullptr;
        return kNoInterface;
    }
    EMBEDDING_HOST_FIXED_REFCOUNT
};

// Puts a size at the origin: {300, 200} becomes the rect (0, 0, 300, 200). sizeOf below drops the
// position again.
ViewRect rectOf (Size size) { return ViewRect (0, 0, size.width, size.height); }
Size sizeOf (const ViewRect& rect) { return { rect.getWidth(), rect.getHeight() }; }
} // namespace

//==============================================================================================
struct Host::Impl final : public IPlugFrame, public Linux::IRunLoop, private vst3module::Instance
{
    // IPlugFrame
    tresult PLUGIN_API resizeView (IPlugView* requester, ViewRect* newSize) override
    {
        // Refuses requests from any view but the open one, and every request once close has set
        // view to null.
        if (requester != view || newSize == nullptr)
            return kInvalidArgument;
        const auto size = embeddinghost::sizeOf (*newSize);
        // Each valid request is recorded before the answer is chosen, so getResizeRequests also
        // lists requests the host refused or ignored.
        requests.push_back (size);
        switch (answer)
        {
            case ResizeAnswer::atOnce:
                resizeWindows (size);
                view->onSize (newSize);
                return kResultTrue;
            case ResizeAnswer::later:
            case ResizeAnswer::late:
                // Deferred answers wait 200 ms (later) or 2000 ms (late). pumpOnce shortens its
                // wait so that it wakes when the task falls due.
                tasks.push_back ({ Clock::now() + std::chrono::milliseconds (answer == ResizeAnswer::later ? laterAnswerMs : lateAnswerMs),
                                   [this, size] {
                                       // The task does nothing if no view is open when it runs.
                                       if (view == nullptr)
                                           return;
                                       resizeWindows (size);
                                       ViewRect current;
                                       // onSize is only called when the view's reported size
                                       // differs. If the view already reports the 400x300 it asked
                                       // for, only the windows change.
                                       if (view->getSize (&current) == kResultOk && embeddinghost::sizeOf (current) == size)
                                           return;
                                       auto rect = rectOf (size);
                                       view->onSize (&rect);
                                   } });
                return kResultTrue;
            // Tells the view the resize was granted but changes neither the windows nor the view.
            case ResizeAnswer::never:
                return kResultTrue;
            case ResizeAnswer::refuse:
                break;
        }
        return kResultFalse;
    }

    // Linux::IRunLoop
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // Registration can come from another thread. pumpOnce copies the list under this same
        // lock.
        const std::lock_guard<std::mutex> lock (mutex);
        // Duplicates are kept, so a handler registered twice is called twice; unregistering
        // removes every entry for that handler.
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultTrue;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A 0 ms interval becomes 1 ms. last starts at now, so the first onTimer comes one
        // interval after registration.
        timers.push_back ({ handler, std::chrono::milliseconds (std::max<Linux::TimerInterval> (1, milliseconds)), Clock::now() });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }),
                      timers.end());
        return kResultTrue;
    }

    // The view asks its frame for the run loop, so both interfaces are answered from this one
    // object.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        QUERY_INTERFACE (iid, obj, FUnknown::iid, IPlugFrame)
        QUERY_INTERFACE (iid, obj, IPlugFrame::iid, IPlugFrame)
        QUERY_INTERFACE (iid, obj, Linux::IRunLoop::iid, Linux::IRunLoop)
        *obj = nullptr;
        return kNoInterface;
    }
    EMBEDDING_HOST_FIXED_REFCOUNT

    //==========================================================================================
    void load (const std::string& bundle);
    void unload();
    bool open (int x, int y);
    void close();
    void destroyWindows();
    void resizeWindows (Size size);
    void pumpOnce (Clock::time_point deadline);
    void handleXEvent (XEvent& event);
    void announceToWindowManager (int x, int y, Size size);
    bool waitUntilViewable();

    // One registered timer; last is when it last fired, checked against interval in pumpOnce.
    struct Timer
    {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point last;
    };
    // A deferred resize answer, run by pumpOnce once due has passed.
    struct Task
    {
        Clock::time_point due;
        std::function<void()> run;
    };

    // Empty while everything is loaded; openEditor refuses to open while it holds a reason.
    std::string error;
    HostApplication application;
    ComponentHandler componentHandler;
    IPlugView* view = nullptr;

    Display* display = nullptr;
    ::Window topLevel = 0, area = 0, focusWindow = 0;
    // Filled by announceToWindowManager; handleXEvent compares client messages against them.
    Atom protocolsAtom = 0, takeFocusAtom = 0;
    int focusOffers = 0;
    ResizeAnswer answer = ResizeAnswer::atOnce;
    std::vector<Size> requests;
    std::vector<std::string> keys;
    std::vector<Task> tasks;

    std::mutex mutex; // the plug-in may register from a thread of its own before it is attached
    std::vector<std::pair<Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;
};

// The display is only opened when the factory is found and the plug-in is created; error is passed
// along to both calls.
void Host::Impl::load (const std::string& bundle)
{
    auto* factory = vst3module::moduleFactory (bundle, error);
    if (factory == nullptr || ! create (*factory, &application, error))
        return;
    controller->setComponentHandler (&componentHandler);

    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        error = "no X display";
}

// The view is removed before its windows are destroyed, and the plug-in is destroyed before the
// display closes.
void Host::Impl::unload()
{
    close();
    destroyWindows();
    destroy();
    if (display != nullptr)
        XCloseDisplay (display);
}

bool Host::Impl::open (int x, int y)
{
    auto* created = controller != nullptr ? controller->createView (Vst::ViewType::kEditor) : nullptr;
    // Only views that embed into an X11 window id are accepted; a rejected view is released here.
    if (created == nullptr || created->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        error = "the controller has no X11 editor view";
        if (created != nullptr)
            created->release();
        return false;
    }
    // A window left by an earlier closeEditor is destroyed before new ones are built.
    destroyWindows();
    view = created;
    // The frame is set before getSize and attach, so the view can already reach resizeView and the
    // run loop.
    view->setFrame (this);
    ViewRect rect;
    view->getSize (&rect);
    const auto size = embeddinghost::sizeOf (rect);

    const auto root = DefaultRootWindow (display);
    // The top-level is stripHeight taller than the view: a 600x400 view gives a 600x440 window,
    // with the area at y 40.
    topLevel = XCreateSimpleWindow (display, root, x, y, (unsigned) size.width, (unsigned) (size.height + stripHeight), 0, 0, stripColour);
    area = XCreateSimpleWindow (display, topLevel, 0, stripHeight, (unsigned) size.width, (unsigned) size.height, 0, 0, areaColour);
    XStoreName (display, topLevel, "Embedding test host");
    XSelectInput (display, topLevel, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    // Where a toolkit keeps the keyboard when the window manager hands it over: a window of its
    // own off the visible area, so keys reach it wherever the pointer is.
    focusWindow = XCreateWindow (display, topLevel, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    XSelectInput (display, focusWindow, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapWindow (display, focusWindow);
    // The hints are set before mapping, because a window manager reads them when the window is
    // mapped.
    announceToWindowManager (x, y, size);
    XMapWindow (display, area);
    XMapWindow (display, topLevel);
    if (! waitUntilViewable())
    {
        error = "the host's window did not appear";
        // The view was never attached here, so it is released without removed().
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
        destroyWindows();
        return false;
    }

    // The area's X window id is passed as the view's parent.
    if (view->attached (reinterpret_cast<void*> (area), kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        error = "the view refused the host's window";
        close();
        destroyWindows();
        return false;
    }
    // The keyboard goes to the top-level so that its key presses are recorded in keys.
    XSetInputFocus (display, topLevel, RevertToParent, CurrentTime);
    XSync (display, False);
    return true;
}

// What toolkit windows tell a window manager: where they want to be, that they take the
// keyboard, and that they want to hear when to take it.
void Host::Impl::announceToWindowManager (int x, int y, Size size)
{
    // USPosition and PPosition ask the window manager to honour the requested x and y.
    XSizeHints position {};
    position.flags = USPosition | PPosition;
    position.x = x;
    position.y = y;
    position.width = size.width;
    position.height = size.height + stripHeight;
    XSetWMNormalHints (display, topLevel, &position);

    XWMHints hints {};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints (display, topLevel, &hints);

    // False creates the atoms if the server does not have them yet.
    protocolsAtom = XInternAtom (display, "WM_PROTOCOLS", False);
    takeFocusAtom = XInternAtom (display, "WM_TAKE_FOCUS", False);
    Atom protocols[] { takeFocusAtom };
    XSetWMProtocols (display, topLevel, protocols, 1);
}

// Mapped and all its ancestors too (a window manager maps its frame around it on its own turn):
// only then can it take the focus.
bool Host::Impl::waitUntilViewable()
{
    // Polls every 10 ms for up to 10 s; poll with no descriptors serves only as a sleep.
    const auto deadline = Clock::now() + std::chrono::seconds (10);
    for (;;)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, topLevel, &attributes) != 0 && attributes.map_state == IsViewable)
            return true;
        if (Clock::now() >= deadline)
            return false;
        poll (nullptr, 0, 10);
    }
}

// Does nothing to a missing view. Tasks are cleared so that a deferred answer cannot reach a later
// view.
void Host::Impl::close()
{
    if (view != nullptr)
    {
        view->removed();
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
    }
    tasks.clear();
}

// Destroying the top-level also destroys area and focusWindow, its children, so all three ids are
// zeroed together.
void Host::Impl::destroyWindows()
{
    if (topLevel != 0)
    {
        XDestroyWindow (display, topLevel);
        XSync (display, False);
        topLevel = area = focusWindow = 0;
    }
}

void Host::Impl::resizeWindows (Size size)
{
    // Keeps the strip: the top-level is always stripHeight taller than the area.
    XResizeWindow (display, topLevel, (unsigned) size.width, (unsigned) (size.height + stripHeight));
    XResizeWindow (display, area, (unsigned) size.width, (unsigned) size.height);
    XSync (display, False);
}

void Host::Impl::handleXEvent (XEvent& event)
{
    // As GTK does: the manager names the time of the user's action, and the focus moves to the
    // focus window as of then (so a later choice of the user's is never overridden).
    if (event.type == ClientMessage && event.xclient.window == topLevel && event.xclient.message_type == protocolsAtom
        && (Atom) event.xclient.data.l[0] == takeFocusAtom)
    {
        // data.l[1] carries the timestamp the manager names, used in place of CurrentTime.
        XSetInputFocus (display, focusWindow, RevertToParent, (Time) event.xclient.data.l[1]);
        ++focusOffers;
    }
    if (event.type == KeyPress && (event.xkey.window == topLevel || event.xkey.window == focusWindow))
    {
        // Index 0 gives the unshifted keysym; a key without a name is recorded as "?".
        const auto keysym = XLookupKeysym (&event.xkey, 0);
        const char* name = keysym != NoSymbol ? XKeysymToString (keysym) : nullptr;
        keys.push_back (name != nullptr ? name : "?");
    }
}

void Host::Impl::pumpOnce (Clock::time_point deadline)
{
    std::vector<std::pair<Linux::IEventHandler*, int>> ready;
    // fds[0] is the X connection. Handler descriptors follow in the order of ready, so fds[i]
    // belongs to ready[i - 1].
    std::vector<pollfd> fds { { ConnectionNumber (display), POLLIN, 0 } };
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (const auto& h : handlers)
            fds.push_back ({ h.second, POLLIN, 0 });
        // Callbacks are made from this copy, outside the lock.
        ready = handlers;
    }

    // Wakes at the earliest of the deadline, 10 ms from now and any task's due time. Example: with
    // a 2 s deadline and a task due in 150 ms, the poll waits 10 ms.
    auto wakeAt = std::min (deadline, Clock::now() + std::chrono::milliseconds (10));
    for (const auto& t : tasks)
        wakeAt = std::min (wakeAt, t.due);
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds> (wakeAt - Clock::now()).count();
    // Events already read into Xlib's queue would not show on the socket, so the poll is skipped
    // when some are pending.
    if (XPending (display) == 0)
        poll (fds.data(), (nfds_t) fds.size(), (int) std::max<long long> (0, timeout));

    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
        handleXEvent (event);
    }
    for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            ready[i - 1].first->onFDIsSet (ready[i - 1].second);

    // Due timers are collected under the lock and called after it is released.
    std::vector<Linux::ITimerHandler*> dueTimers;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto& t : timers)
            if (Clock::now() - t.last >= t.interval)
            {
                // last is reset to now, not advanced by the interval, so a late pump postpones
                // later ticks instead of firing them in a burst.
                t.last = Clock::now();
                dueTimers.push_back (t.handler);
            }
    }
    for (auto* handler : dueTimers)
        handler->onTimer();

    // Each task is moved out and erased before it runs, so a task that makes the view ask for a
    // new resize can append to tasks safely.
    for (size_t i = 0; i < tasks.size();)
        if (tasks[i].due <= Clock::now())
        {
            auto run = std::move (tasks[i].run);
            tasks.erase (tasks.begin() + (long) i);
            run();
        }
        else
            ++i;
}

//==============================================================================================
Host::Host (const std::string& bundlePath) : impl (std::make_unique<Impl>()) { impl->load (bundlePath); }

Host::~Host() { impl->unload(); }

const std::string& Host::getError() const { return impl->error; }

// A failed load makes every open fail, without touching the view or the windows.
bool Host::openEditor (int x, int y) { return impl->error.empty() && impl->open (x, y); }

void Host::closeEditor() { impl->close(); }

void Host::setResizeAnswer (ResizeAnswer answer) { impl->answer = answer; }

// Skips checkSizeConstraint and resizeView, and records nothing in requests.
void Host::resizeAsUser (Size size)
{
    if (impl->view == nullptr)
        return;
    impl->resizeWindows (size);
    auto rect = rectOf (size);
    impl->view->onSize (&rect);
}

bool Host::canResize() { return impl->view != nullptr && impl->view->canResize() == kResultTrue; }

// Returns {0, 0} when no view is open or the view rejects the size; otherwise returns the size as
// the view adjusted it.
Size Host::checkSizeConstraint (Size size)
{
    auto rect = rectOf (size);
    if (impl->view == nullptr || impl->view->checkSizeConstraint (&rect) != kResultTrue)
        return {};
    return embeddinghost::sizeOf (rect);
}

Size Host::getSize()
{
    ViewRect rect;
    if (impl->view == nullptr || impl->view->getSize (&rect) != kResultTrue)
        return {};
    return embeddinghost::sizeOf (rect);
}

Window Host::getTopLevel() const { return impl->topLevel; }

bool Host::hasInputFocus() const
{
    ::Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (impl->display, &focus, &revertTo);
    // A focus of 0 is X's None, which never counts as the host's.
    return focus != 0 && (focus == impl->topLevel || focus == impl->focusWindow);
}

Window Host::getPluginArea() const { return impl->area; }

Size Host::sizeOf (Window window) const
{
    XWindowAttributes attributes {};
    // Window 0, or a window X no longer knows, gives {0, 0}.
    if (window == 0 || XGetWindowAttributes (impl->display, window, &attributes) == 0)
        return {};
    return { attributes.width, attributes.height };
}

Position Host::screenPositionOf (Window window) const
{
    int x = 0, y = 0;
    ::Window child = 0;
    // Translates the window's origin (0, 0) into root coordinates.
    if (window == 0 || ! XTranslateCoordinates (impl->display, window, DefaultRootWindow (impl->display), 0, 0, &x, &y, &child))
        return {};
    return { x, y };
}

std::vector<Window> Host::childrenOf (Window window) const
{
    std::vector<Window> found;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (window == 0 || XQueryTree (impl->display, window, &root, &parent, &children, &count) == 0)
        return found;
    // The X-allocated list is copied before it is freed.
    found.assign (children, children + count);
    if (children != nullptr)
        XFree (children);
    return found;
}

const std::vector<Size>& Host::getResizeRequests() const { return impl->requests; }

const std::vector<std::string>& Host::getKeys() const { return impl->keys; }

void Host::clearKeys() { impl->keys.clear(); }

void Host::focusTopLevel()
{
    XSetInputFocus (impl->display, impl->topLevel, RevertToParent, CurrentTime);
    XSync (impl->display, False);
}

bool Host::isManaged() const
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (impl->topLevel == 0 || XQueryTree (impl->display, impl->topLevel, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree (children);
    // A window manager reparents a managed window into its frame, so a parent other than the root
    // means the window is framed.
    return parent != root;
}

int Host::getFocusOffers() const { return impl->focusOffers; }

bool Host::pumpUntil (const std::function<bool()>& condition, double seconds)
{
    // Fractional seconds are kept: 0.25 gives a 250 ms deadline.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
    for (;;)
    {
        // Pumps at least once, even with zero seconds, and checks the condition after each pump. A
        // condition met on the pump that passes the deadline still returns true.
        impl->pumpOnce (deadline);
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
    }
}

void Host::pumpFor (double seconds)
{
    // Runs the loop for the whole time; the condition is never met.
    pumpUntil ([] { return false; }, seconds);
}
} // namespace embeddinghost
