// libFuzzer target: page input into the editor bridge of a real processor.
//
// An input is what the page host reads from its standard input: every line one message, taken
// as UTF-8 and handed to the bridge's browser exactly as the page host and the web view hand it
// over, with the bridge's native functions, listeners and relays behind it. The processor, its
// preset library and the bridge are built once; before each input the data folder is emptied
// and a fresh instance's state is loaded, so an input replays alone. Checked after every line:
//  - a message is either handled or counted as ignored, never both;
//  - a native call with a numeric result id settles exactly once with that id, whatever its
//    name; no other message settles anything;
//  - a line the bridge reads as JSON is JSON to the web view helper's strict reader too;
//  - every event the bridge sends is JSON the page can read, in a line the helper takes;
//  - the parameters stay finite and within their ranges;
//  - a settings file, once written, stays within its size limit and reads back as an object;
//  - a size the page asks for reaches the window within the editor's limits.
// After each input: nothing was written outside the plug-in's data folder.

#include "DataFolder.h"
#include "EditorBridge.h"
#include "FuzzHome.h"
#include "PluginProcessor.h"
#include "UiSettings.h"
#include "tools/webview/LineJson.h"
#include "web/WebJson.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace juce
{
// The framework's own dispatch step (defined in its Linux message loop): posted work runs here,
// since the plug-in's code is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
struct Event
{
    juce::String eventId;
    juce::var payload;
};

// The page end: keeps every event after a round trip through the JSON text the page parses.
class PageEnd : public tarvo::WebPageTransport
{
public:
    void sendEvent (const juce::String& eventId, const juce::var& payload) override
    {
        const auto line = makeMessage (eventId, payload);
        const auto parsed = WebJson::parse (line);
        if (eventId.isEmpty() || ! parsed || parsed->getDynamicObject() == nullptr || ! linejson::parse (line.toStdString()))
            __builtin_trap();
        events.push_back ({ eventId, parsed->getProperty ("payload", {}) });
    }

    std::vector<Event> events;
};

juce::File home;
GrumboltLiteAudioProcessor* processor = nullptr;
EditorBridge* bridge = nullptr;
PageEnd* page = nullptr;
juce::MemoryBlock freshState;

void runPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void checkParameters()
{
    for (auto* p : processor->getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
        const auto value = processor->getState().getRawParameterValue (param->getParameterID())->load();
        const auto& range = param->getNormalisableRange();
        if (! std::isfinite (value) || value < range.start || value > range.end)
            __builtin_trap();
    }
}

void checkSettingsFile()
{
    const auto file = UiSettings::uiSettingsFile();
    if (! file.existsAsFile())
        return;
    if (file.getSize() > UiSettings::maxFileBytes)
        __builtin_trap();
    const auto parsed = WebJson::parse (file.loadFileAsString());
    if (! parsed || parsed->getDynamicObject() == nullptr)
        __builtin_trap();
}

// The result id of a native call in this message, as JSON text; empty when it is no such call.
juce::String resultIdOf (const juce::String& message)
{
    const auto parsed = WebJson::parse (message);
    if (! parsed || parsed->getProperty ("eventId", {}) != juce::var (tarvo::WebBrowserComponent::invokeEventId))
        return {};
    const auto id = parsed->getProperty ("payload", {}).getProperty ("resultId", {});
    return id.isInt() || id.isInt64() || id.isDouble() ? WebJson::toCompactString (juce::Array<juce::var> { id }) : juce::String();
}

void handleLine (const char* bytes, int size)
{
    auto& browser = bridge->getBrowser();
    const auto message = juce::String::fromUTF8 (bytes, size);
    const auto resultId = resultIdOf (message);
    if (WebJson::parse (message) && ! linejson::parse (message.toStdString()))
        __builtin_trap();

    page->events.clear();
    const int ignoredBefore = browser.getIgnoredMessageCount();
    const bool handled = browser.handlePageMessage (message);
    runPendingMessages();

    if (handled == (browser.getIgnoredMessageCount() != ignoredBefore))
        __builtin_trap();

    int settled = 0;
    for (const auto& e : page->events)
    {
        if (e.eventId != tarvo::WebBrowserComponent::completeEventId)
            continue;
        ++settled;
        if (WebJson::toCompactString (juce::Array<juce::var> { e.payload.getProperty ("promiseId", {}) }) != resultId)
            __builtin_trap();
    }
    if (settled != (resultId.isNotEmpty() ? 1 : 0))
        __builtin_trap();

    checkParameters();
    checkSettingsFile();
}

// Back to a fresh instance on an empty data folder, with the page not looking: the preset state
// event (the whole list) would be built for nothing.
void reset()
{
    bridge->getBrowser().setVisible (false);
    UiSettings::uiSettingsFile().deleteFile();
    auto& presets = *processor->getPresetManager();
    for (const auto& child : presets.getUserPresetDir().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (child.getFileName() != tarvo::PresetManager::migratedMarkerName)
            child.deleteRecursively();
    presets.refreshIfChanged();
    processor->setStateInformation (freshState.getData(), (int) freshState.getSize());
    runPendingMessages();
    bridge->getBrowser().setVisible (true);
    page->events.clear();
}

// The desktop libraries keep their own cache in the home (dconf); that is not ours to check.
void checkNothingOutsideTheDataFolder()
{
    const auto data = DataFolder::get();
    const auto cache = home.getChildFile (".cache");
    for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFiles))
        if (! entry.getFile().isAChildOf (data) && ! entry.getFile().isAChildOf (cache))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    home = FuzzHome::create();
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance(); // this thread is the message thread

    processor = new GrumboltLiteAudioProcessor();
    processor->getStateInformation (freshState);
    // "revealPresetFolder" must not start a file browser.
    processor->getPresetManager()->folderOpener = [] (const juce::File&) { return true; };

    bridge = new EditorBridge (*processor);
    bridge->onEditorSize = [] (int width, int height) {
        for (const int side : { width, height })
            if (side < EditorBridge::minEditorSize || side > EditorBridge::maxEditorSize)
                __builtin_trap();
    };
    bridge->onThemeChange = [] (bool) {};
    bridge->onKeyboardOwner = [] (bool) {};
    page = new PageEnd();
    bridge->getBrowser().setPageTransport (page);
    bridge->getBrowser().setVisible (true);

    std::atexit ([] {
        bridge->getBrowser().setPageTransport (nullptr);
        delete bridge;
        delete page;
        delete processor;
        juce::shutdownJuce_GUI();
        home.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    reset();

    const auto* text = reinterpret_cast<const char*> (data);
    for (std::size_t start = 0; start <= size;)
    {
        auto end = start;
        while (end < size && text[end] != '\n')
            ++end;
        if (end > start || end < size)
            handleLine (text + start, (int) (end - start));
        start = end + 1;
    }

    bridge->tick();
    runPendingMessages();
    checkNothingOutsideTheDataFolder();
    return 0;
}
