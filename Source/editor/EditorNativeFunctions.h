#pragma once

#include "web/WebBrowserComponent.h"

class EditorBridge;
class GrumboltLiteAudioProcessor;

// The page's native functions besides the preset calls. Each resolves whatever its arguments;
// what reaches the window goes through the bridge's hooks, later, and only while the bridge lives.
namespace EditorNativeFunctions
{
// setEditorSize, getBuildInfo, getUiSettings and setUiSetting.
void addWindowFunctions (tarvo::WebBrowserComponent::Options& options, EditorBridge& bridge);

// setKeyboardOwner: true hands the keyboard to the page, anything else to the host.
void addKeyboardFunction (tarvo::WebBrowserComponent::Options& options, EditorBridge& bridge);

// undoMark, undo, redo and getUndoState.
void addUndoFunctions (tarvo::WebBrowserComponent::Options& options, GrumboltLiteAudioProcessor& processor);
} // namespace EditorNativeFunctions
