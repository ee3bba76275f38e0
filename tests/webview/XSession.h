#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

// What the tests of the plug-in window need from the X display (the one in DISPLAY, a virtual
// one started by the test script) and from /proc, behind an interface free of Xlib's names
// (they clash with the framework's). Every X call goes over a connection of the tests' own: to
// the plug-in it is another program.
namespace xsession
{
using Window = unsigned long;

bool available();

// The screen's pixels in that area (root coordinates).
juce::Image grab (juce::Rectangle<int> area);
// The share of the most common colour in an image: near 1 for an empty area.
double dominantShare (const juce::Image& image);
juce::Rectangle<int> screenBoundsOf (Window window);
bool savePng (const juce::Image& image, const juce::String& name); // into the test artefacts folder

// The first top-level window with that name, or 0; a window's children, bottom first.
Window findTopLevel (const juce::String& name);
std::vector<Window> childrenOf (Window window);

Window inputFocus();
bool isInside (Window window, Window ancestor);
void setInputFocus (Window window);

// A mapped top-level window of this connection: another program's window to the plug-in.
Window createForeignWindow (juce::Rectangle<int> area);
void destroyWindow (Window window);
// Asks a top-level window to close, as a window manager's close button does (WM_DELETE_WINDOW);
// heard by programs started after available() was first called.
void requestClose (Window window);

// Real input through the XTEST extension (xdotool), to whatever has the focus or the pointer.
bool pressKey (const juce::String& keysym);
bool clickAt (juce::Point<int> screenPosition);
bool movePointerTo (juce::Point<int> screenPosition);

// Processes
std::vector<int> descendantsOf (int pid);
bool isAlive (int pid); // a zombie counts as ended
juce::String commandOf (int pid);
long pssKilobytes (int pid);
int openFileDescriptors(); // of this process

// Runs the framework's messages (and X events) until the condition holds or the time is up.
bool pumpUntil (const std::function<bool()>& condition, double seconds);
void pumpFor (double seconds);
} // namespace xsession
