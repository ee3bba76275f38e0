// The UI settings file on disk in the test home, read and rewritten as the editor and the page
// do: through the settings functions and through the bridge's "setUiSetting".

#include "editor/EditorBridge.h"
#include "editor/UiSettings.h"
#include "processor/PluginProcessor.h"
#include "tests/support/PageRecorder.h"

#include <gtest/gtest.h>

namespace
{
struct SettingsFile
{
    SettingsFile() { file.deleteRecursively(); }
    ~SettingsFile() { file.deleteRecursively(); }
    juce::File file = UiSettings::uiSettingsFile();
};

bool holdsNull (const juce::var& object, const char* key)
{
    const auto* o = object.getDynamicObject();
    return o != nullptr && o->hasProperty (key) && o->getProperty (key).isVoid();
}
} // namespace

// A key whose value is null keeps it through every rewrite, nested ones included, and the page
// can store a null itself.
TEST (UiSettings, NullValuesSurviveEveryRewrite)
{
    SettingsFile settings;
    settings.file.getParentDirectory().createDirectory();
    settings.file.replaceWithText (R"({"theme": "white", "accent": null, "nested": {"x": null, "list": [null, 1]}})");

    ASSERT_TRUE (UiSettings::update ([] (juce::DynamicObject& s) {
        s.setProperty ("contrast", "high");
        return true;
    }));
    auto loaded = UiSettings::loadUiSettings();
    EXPECT_TRUE (holdsNull (loaded, "accent")) << settings.file.loadFileAsString();
    EXPECT_TRUE (holdsNull (loaded["nested"], "x")) << settings.file.loadFileAsString();
    EXPECT_TRUE (loaded["nested"]["list"][0].isVoid());
    EXPECT_EQ (loaded["theme"], juce::var ("white"));
    EXPECT_EQ (loaded["contrast"], juce::var ("high"));

    // The page stores a null as JSON.stringify writes it: a null in the argument list.
    GrumboltLiteAudioProcessor processor;
    EditorBridge bridge (processor);
    PageRecorder page (bridge.getBrowser());
    EXPECT_TRUE (page.call ("setUiSetting", { "presetAuthor", juce::var() }).settled);
    loaded = UiSettings::loadUiSettings();
    EXPECT_TRUE (holdsNull (loaded, "presetAuthor")) << settings.file.loadFileAsString();
    EXPECT_TRUE (holdsNull (loaded, "accent")) << settings.file.loadFileAsString();
    EXPECT_TRUE (settings.file.loadFileAsString().contains ("\"presetAuthor\": null"));
}
