/*
 * Registers the page-callable functions that deal with the window, the stored UI settings,
 * keyboard ownership and undo. Size and theme changes reach the window through callAsync with a
 * weak reference to the bridge, so they run after the call returns and are dropped if the bridge
 * no longer exists. Settings are written at once, and the keyboard hook is called directly. Every
 * function calls its completion exactly once, with an empty var when it has nothing to return.
 */
#include "EditorNativeFunctions.h"

#include "EditorBridge.h"
#include "UiSettings.h"
#include "processor/PluginProcessor.h"
#include "shared/Version.h"
#include "web/WebJson.h"

namespace EditorNativeFunctions
{
namespace
{
using Args = const juce::Array<juce::var>&;
using Completion = tarvo::WebBrowserComponent::NativeFunctionCompletion;

void setEditorSize (EditorBridge& bridge, Args args)
{
    // With fewer than two arguments nothing changes, but the completion still resolves.
    if (args.size() < 2)
        return;

    // Both sides are passed the bridge's limits before any use, so the window and the settings
    // only ever receive bounded sizes.
    const int width = WebJson::clampedInt (args[0], EditorBridge::minEditorSize, EditorBridge::maxEditorSize);
    const int height = WebJson::clampedInt (args[1], EditorBridge::minEditorSize, EditorBridge::maxEditorSize);

    // Deferred, so a call made while the editor closes does nothing.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<EditorBridge> (&bridge), width, height] {
        auto* self = weak.get();
        if (self == nullptr)
            return;

        // The window is resized before the setting is written, and the write happens even when no
        // hook is set.
        if (self->onEditorSize)
            self->onEditorSize (width, height);

        UiSettings::update ([width, height] (juce::DynamicObject& settings) {
            // Returns false when both stored values already match and true after changing them.
            // For example, a stored 800 by 600 with a call of 800 by 600 gives false.
            if (settings.getProperty ("editorW") == juce::var (width) && settings.getProperty ("editorH") == juce::var (height))
                return false;
            settings.setProperty ("editorW", width);
            settings.setProperty ("editorH", height);
            return true;
        });
    });
}

void setUiSetting (EditorBridge& bridge, Args args)
{
    // A key is a property name of a small JSON object; an empty or absurd one is not stored.
    constexpr int maxKeyLength = 256;

    if (args.size() < 2)
        return;

    const auto key = args[0].toString();
    // An empty key or one of 257 or more characters is ignored. The value itself is stored as
    // given.
    if (key.isEmpty() || key.length() > maxKeyLength)
        return;

    const auto value = args[1];
    // Every accepted key is written, unlike the size path, which skips equal values.
    UiSettings::update ([&key, &value] (juce::DynamicObject& settings) {
        settings.setProperty (key, value);
        return true;
    });

    // Only "theme" also reaches the window. Exactly "white" gives the white theme and anything
    // else gives dark, matching how the editor reads the setting at start.
    if (key == "theme")
    {
        const bool white = value.toString() == "white";
        juce::MessageManager::callAsync ([weak = juce::WeakReference<EditorBridge> (&bridge), white] {
            if (auto* self = weak.get(); self != nullptr && self->onThemeChange)
                self->onThemeChange (white);
        });
    }
}
} // namespace

void addWindowFunctions (tarvo::WebBrowserComponent::Options& options, EditorBridge& bridge)
{
    options = options
                  .withNativeFunction ("setEditorSize",
                                       [&bridge] (Args args, Completion done) {
                                           setEditorSize (bridge, args);
                                           done ({});
                                       })
                  .withNativeFunction ("getBuildInfo",
                                       [] (Args, Completion done) {
                                           done (WebJson::makeObject ({ { "version", Version::version() }, { "stamp", Version::stamp() } }));
                                       })
                  .withNativeFunction ("getUiSettings", [] (Args, Completion done) { done (UiSettings::loadUiSettings()); })
                  .withNativeFunction ("setUiSetting", [&bridge] (Args args, Completion done) {
                      setUiSetting (bridge, args);
                      done ({});
                  });
}

void addKeyboardFunction (tarvo::WebBrowserComponent::Options& options, EditorBridge& bridge)
{
    options = options.withNativeFunction ("setKeyboardOwner", [&bridge] (Args args, Completion done) {
        // A missing argument gives the keyboard to the host. Otherwise the var's bool conversion
        // decides, so true or 1 hands it to the page.
        const bool pageOwns = args.size() > 0 && (bool) args[0];
        // This hook is called at once, unlike the size and theme hooks, which are queued.
        if (bridge.onKeyboardOwner)
            bridge.onKeyboardOwner (pageOwns);
        done ({});
    });
}

void addUndoFunctions (tarvo::WebBrowserComponent::Options& options, GrumboltLiteAudioProcessor& processor)
{
    options = options
                  .withNativeFunction ("undoMark",
                                       [&processor] (Args, Completion done) {
                                           processor.undoMark(); // tells the page through the callback
                                           done ({});
                                       })
                  .withNativeFunction ("undo", [&processor] (Args, Completion done) { done (processor.undo()); })
                  .withNativeFunction ("redo", [&processor] (Args, Completion done) { done (processor.redo()); })
                  .withNativeFunction ("getUndoState", [&processor] (Args, Completion done) { done (processor.getUndoState()); });
}
} // namespace EditorNativeFunctions
