// libFuzzer target: page input into the editor bridge of a real processor.
//
// An input is what the page host reads from its standard input: every line one message, taken
// as UTF-8 and handed to the bridge's browser exactly as the page host and the web view hand it
// over, with the bridge's native functions, listeners and relays behind it. The processor, its
// preset library and the bridge are built once. Each input starts from a fresh instance on an
// empty data folder, so it replays alone: whatever the one before changed is put back (the data
// folder emptied, a fresh instance's state loaded, the bridge's streams switched back), and that
// nothing is left over is checked before every input. Checked after every line:
//  - a message is either handled or counted as ignored, never both;
//  - a native call with a numeric result id settles exactly once with that id, whatever its
//    name; no other message settles anything;
//  - a line the bridge reads as JSON is JSON to the web view helper's strict reader too;
//  - every event the bridge sends is JSON the page can read, in a line the helper takes;
//  (the two readers' verdicts depend on the line alone, so a line already checked in this
//  process, an input line or an event such as the preset list sent again, is not read again;
//  a call's settlement is read every time, since its promise id is checked)
//  - the parameters stay finite and within their ranges;
//  - a settings file, once written, stays within its size limit and reads back as an object;
//  - a size the page asks for reaches the window within the editor's limits.
// After each input: nothing was written outside the plug-in's data folder.

#include "FuzzChecks.h"
#include "FuzzHome.h"
#include "editor/EditorBridge.h"
#include "editor/UiSettings.h"
#include "processor/PluginProcessor.h"
#include "storage/DataFolder.h"
#include "tools/webview/LineJson.h"
#include "web/WebJson.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace juce
{
// The framework's own dispatch step (defined in its Linux message loop): posted work runs here,
// since the plug-in's code is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Lines whose checks passed, kept so a line seen again (the bridge sends the same preset list
// after most calls, and the fuzzer repeats most of an input's lines) is not read twice more:
// the checks depend on nothing but the line. Bounded: past its limit it starts again empty.
class CheckedLines
{
public:
    bool contains (const std::string& line) const { return lines.count (line) > 0; }

    void add (std::string line)
    {
        if (bytes + line.size() > maxBytes)
        {
            lines.clear();
            bytes = 0;
        }
        bytes += line.size();
        lines.insert (std::move (line));
    }

private:
    static constexpr std::size_t maxBytes = 64 << 20;
    std::unordered_set<std::string> lines;
    std::size_t bytes = 0;
};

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
        if (eventId.isEmpty())
            __builtin_trap();
        // The bridge tells the page after every undo mark: the history is no longer empty.
        undoTouched = undoTouched || eventId == "undoState";

        // Only a call's settlement is looked at after the line; any other event needs reading
        // once per distinct line.
        const auto line = makeMessage (eventId, payload);
        const bool settles = eventId == tarvo::WebBrowserComponent::completeEventId;
        auto text = line.toStdString();
        if (! settles && checked.contains (text))
        {
            events.push_back ({ eventId, {} });
            return;
        }
        const auto parsed = WebJson::parse (line);
        if (! parsed || parsed->getDynamicObject() == nullptr || ! linejson::parse (text))
            __builtin_trap();
        events.push_back ({ eventId, parsed->getProperty ("payload", {}) });
        if (! settles)
            checked.add (std::move (text));
    }

    std::vector<Event> events;
    bool undoTouched = false;

private:
    CheckedLines checked;
};

CheckedLines checkedInputLines; // the input lines both readers agreed on

juce::File home, dataFolder, settingsFile, presetFolder;
GrumboltLiteAudioProcessor* processor = nullptr;
EditorBridge* bridge = nullptr;
PageEnd* page = nullptr;
juce::MemoryBlock freshState;
std::vector<float> freshValues;
size_t freshPresetCount = 0;

void runPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

std::unique_ptr<FuzzChecks::ParameterTable> parameters;

void checkSettingsFile()
{
    if (! settingsFile.existsAsFile())
        return;
    if (settingsFile.getSize() > UiSettings::maxFileBytes)
        __builtin_trap();
    const auto parsed = WebJson::parse (settingsFile.loadFileAsString());
    if (! parsed || parsed->getDynamicObject() == nullptr)
        __builtin_trap();
}

// The result id of a native call in this message (as the bridge reads it), as JSON text; empty
// when it is no such call.
juce::String resultIdOf (const std::optional<juce::var>& parsed)
{
    if (! parsed || parsed->getProperty ("eventId", {}) != juce::var (tarvo::WebBrowserComponent::invokeEventId))
        return {};
    const auto id = parsed->getProperty ("payload", {}).getProperty ("resultId", {});
    return id.isInt() || id.isInt64() || id.isDouble() ? WebJson::toCompactString (juce::Array<juce::var> { id }) : juce::String();
}

void handleLine (const char* bytes, int size)
{
    auto& browser = bridge->getBrowser();
    const auto message = juce::String::fromUTF8 (bytes, size);
    const auto parsed = WebJson::parse (message);
    const auto resultId = resultIdOf (parsed);
    if (parsed)
    {
        auto text = message.toStdString();
        if (! checkedInputLines.contains (text))
        {
            if (! linejson::parse (text))
                __builtin_trap();
            checkedInputLines.add (std::move (text));
        }
    }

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

    parameters->checkInRange();
    checkSettingsFile();
}

// The user preset folder holds nothing but the migration marker.
bool presetFolderIsEmpty()
{
    for (const auto& entry : juce::RangedDirectoryIterator (presetFolder, false, "*", juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName() != tarvo::PresetManager::migratedMarkerName)
            return false;
    return true;
}

// Everything an input can change is as a fresh instance on an empty data folder has it: the
// parameters, the settings file, the preset folder, the preset list, current preset and filter,
// the undo history and the bridge's streams.
bool isFresh()
{
    const auto& presets = *processor->getPresetManager();
    const auto filter = presets.getCycleFilter();
    return parameters->values() == freshValues && ! settingsFile.exists() && presetFolderIsEmpty() && presets.getCurrentUuid().isEmpty()
           && ! presets.isModified() && ! filter.fav && filter.cat.isEmpty() && filter.source.isEmpty() && filter.tags.isEmpty()
           && presets.getPresets().size() == freshPresetCount && ! page->undoTouched && bridge->isSpectrumStreamOn()
           && ! bridge->isScopeStreamOn();
}

// Back to a fresh instance on an empty data folder, with the page not looking: the preset state
// event (the whole list) would be built for nothing.
void reset()
{
    auto& browser = bridge->getBrowser();
    browser.setVisible (false);
    settingsFile.deleteFile();
    for (const auto& child : presetFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (child.getFileName() != tarvo::PresetManager::migratedMarkerName)
            child.deleteRecursively();
    processor->getPresetManager()->refreshIfChanged();
    processor->setStateInformation (freshState.getData(), (int) freshState.getSize());
    browser.handlePageMessage (R"({"eventId":"fftView","payload":{"on":true}})");
    browser.handlePageMessage (R"({"eventId":"scopeView","payload":{"on":false}})");
    runPendingMessages();
    page->undoTouched = false; // the state load emptied the history
    browser.setVisible (true);
}

// A file somewhere in the folder but in the data folder and the desktop libraries' own cache in
// the home (dconf), which is not ours to check.
bool fileOutsideTheDataFolder (const juce::File& folder)
{
    for (const auto& child : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        if (child != dataFolder && child != home.getChildFile (".cache") && (! child.isDirectory() || fileOutsideTheDataFolder (child)))
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The bridge's browser is a component, for which the framework opens the X display (":0"
    // when DISPLAY is empty) and ends the process should that display go away. The target needs
    // none: a display name that cannot be opened keeps it headless.
    setenv ("DISPLAY", ":-1", 1);
    home = FuzzHome::create();
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance(); // this thread is the message thread

    processor = new GrumboltLiteAudioProcessor();
    processor->getStateInformation (freshState);
    parameters = std::make_unique<FuzzChecks::ParameterTable> (*processor);
    freshValues = parameters->values();
    freshPresetCount = processor->getPresetManager()->getPresets().size();
    dataFolder = DataFolder::get();
    settingsFile = UiSettings::uiSettingsFile();
    presetFolder = processor->getPresetManager()->getUserPresetDir();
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
        parameters.reset();
        delete processor;
        juce::shutdownJuce_GUI();
        home.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (! isFresh())
    {
        reset();
        if (! isFresh())
            __builtin_trap();
    }
    page->events.clear();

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
    if (fileOutsideTheDataFolder (home))
        __builtin_trap();
    return 0;
}
