// libFuzzer target: page input into the editor bridge of a real processor.
//
// An input is what the page host reads from its standard input: every line one message, taken
// as UTF-8, read once and handed to the bridge's browser exactly as the page host and the web
// view hand it over, with the bridge's native functions, listeners and relays behind it. The processor, its
// preset library and the bridge are built once. Each input starts from a fresh instance on an
// empty data folder, so it replays alone: whatever it changed is put back after it (the data
// folder emptied, a fresh instance's state tree restored, the bridge's streams switched back),
// and that nothing is left over is checked after every input; on the first input and every 32nd
// after it, that covers the whole state chunk the processor saves and its undo history. Checked
// after every line:
//  - a message is either handled or counted as ignored, never both;
//  - a native call with a numeric result id settles exactly once with that id, whatever its
//    name; no other message settles anything;
//  - a line the bridge reads as JSON is JSON to the web view helper's strict reader too;
//  - every event the bridge sends is JSON the page can read, in a line the helper takes;
//  (the two readers' verdicts depend on the line alone, so a line already checked in this
//  process, an input line or an event such as the preset list sent again, is not read again;
//  nor is a call's settlement, whose promise id the page reads as its payload holds it, which
//  is checked on the settlement's first reading)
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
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
// the checks depend on nothing but the line. Kept as 64-bit hashes in a table made once, which
// starts again empty when half full: adding a line allocates nothing, so an input whose lines
// are new (a preset list holding a new preset's random uuid) does not look to libFuzzer like an
// input that keeps memory, which it would run again and leak-check. A new line is taken for one
// of the at most half a million kept by its hash with one chance in about 3 * 10^13.
class CheckedLines
{
public:
    CheckedLines() : slots (capacity, 0) {}

    bool contains (std::string_view line) const
    {
        const auto hash = hashOf (line);
        for (auto i = hash % capacity; slots[i] != 0; i = (i + 1) % capacity)
            if (slots[i] == hash)
                return true;
        return false;
    }

    void add (std::string_view line)
    {
        if (used >= capacity / 2)
        {
            std::fill (slots.begin(), slots.end(), 0);
            used = 0;
        }
        const auto hash = hashOf (line);
        auto i = hash % capacity;
        for (; slots[i] != 0; i = (i + 1) % capacity)
            if (slots[i] == hash)
                return;
        slots[i] = hash;
        ++used;
    }

private:
    static constexpr std::size_t capacity = 1 << 20;

    static std::uint64_t hashOf (std::string_view line)
    {
        const auto hash = (std::uint64_t) std::hash<std::string_view>() (line);
        return hash != 0 ? hash : 1; // 0 marks an empty slot
    }

    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
};

// A promise or result id as JSON text: what the page compares.
juce::String idText (const juce::var& id) { return WebJson::toCompactString (juce::Array<juce::var> { id }); }

// The page end: reads every event through the JSON text the page parses, and keeps the promise
// id of every call it settles, which the line's check reads and then clears: whatever an input
// allocates is gone again at its end.
class PageEnd : public tarvo::WebPageTransport
{
public:
    void sendEvent (const juce::String& eventId, const juce::var& payload) override
    {
        if (eventId.isEmpty())
            __builtin_trap();
        // The bridge tells the page after every undo mark: the history is no longer empty.
        undoTouched = undoTouched || eventId == "undoState";

        // An event needs reading once per distinct line. A settlement's line holds its promise
        // id as written from the payload's, so the id the page reads back from a line that
        // passed is the payload's.
        const auto line = makeMessage (eventId, payload);
        const bool settles = eventId == tarvo::WebBrowserComponent::completeEventId;
        const auto promiseId = settles ? payload.getProperty ("promiseId", {}) : juce::var();
        const std::string_view text (line.toRawUTF8()); // a framework string holds no NUL
        if (! checked.contains (text))
        {
            const auto parsed = WebJson::parse (line);
            if (! parsed || parsed->getDynamicObject() == nullptr || ! linejson::parse (text))
                __builtin_trap();
            if (settles && idText (parsed->getProperty ("payload", {}).getProperty ("promiseId", {})) != idText (promiseId))
                __builtin_trap();
            checked.add (text);
        }
        if (settles)
            settledIds.push_back (promiseId);
    }

    std::vector<juce::var> settledIds;
    bool undoTouched = false;

private:
    CheckedLines checked;
};

CheckedLines checkedInputLines; // the input lines both readers agreed on

constexpr int wholeStateCheckEvery = 32;
int inputCount = 0;

juce::File home, dataFolder, settingsFile, presetFolder;
GrumboltLiteAudioProcessor* processor = nullptr;
EditorBridge* bridge = nullptr;
PageEnd* page = nullptr;
juce::MemoryBlock freshState;
juce::ValueTree freshTree; // freshState as the processor reads a state chunk
std::vector<float> freshValues;
size_t freshPresetCount = 0;

void runPendingMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

std::unique_ptr<FuzzChecks::ParameterTable> parameters;

// Read again only once it changed: a write replaces the file (a new inode) and stamps it.
void checkSettingsFile()
{
    static const auto path = settingsFile.getFullPathName().toStdString();
    static struct stat checked
    {
    };
    struct stat now;
    if (stat (path.c_str(), &now) != 0 || ! S_ISREG (now.st_mode))
        return;
    if (now.st_ino == checked.st_ino && now.st_size == checked.st_size && now.st_mtim.tv_sec == checked.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == checked.st_mtim.tv_nsec)
        return;
    checked = now;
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
    return id.isInt() || id.isInt64() || id.isDouble() ? idText (id) : juce::String();
}

void handleLine (const char* bytes, int size)
{
    auto& browser = bridge->getBrowser();
    const auto message = juce::String::fromUTF8 (bytes, size);
    const auto parsed = WebJson::parse (message);
    const auto resultId = resultIdOf (parsed);
    if (parsed)
    {
        const std::string_view text (message.toRawUTF8());
        if (! checkedInputLines.contains (text))
        {
            if (! linejson::parse (text))
                __builtin_trap();
            checkedInputLines.add (text);
        }
    }

    const int ignoredBefore = browser.getIgnoredMessageCount();
    const bool handled = browser.handleParsedPageMessage (parsed);
    runPendingMessages();

    if (handled == (browser.getIgnoredMessageCount() != ignoredBefore))
        __builtin_trap();

    for (const auto& id : page->settledIds)
        if (idText (id) != resultId)
            __builtin_trap();
    if (page->settledIds.size() != (resultId.isNotEmpty() ? 1u : 0u))
        __builtin_trap();
    page->settledIds.clear();

    parameters->checkInRange();
    checkSettingsFile();
}

// Calls visit (path, isFolder) for every entry of the folder (not "." and ".."), read with the
// system's own calls: the framework's iterator, run twice for every input, cost as much as
// some whole inputs. True as soon as visit returns true.
template <typename Visit>
bool anyEntry (const std::string& folder, Visit&& visit)
{
    DIR* dir = opendir (folder.c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const auto* entry = readdir (dir))
    {
        const std::string_view name (entry->d_name);
        if (name == "." || name == "..")
            continue;
        const auto path = folder + "/" + entry->d_name;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN)
        {
            struct stat info;
            isFolder = lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
        }
        if (visit (path, isFolder))
        {
            found = true;
            break;
        }
    }
    closedir (dir);
    return found;
}

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

// The user preset folder holds nothing but the migration marker.
bool presetFolderIsEmpty()
{
    static const auto folder = pathOf (presetFolder), marker = folder + "/" + tarvo::PresetManager::migratedMarkerName;
    return ! anyEntry (folder, [] (const std::string& path, bool) { return path != marker; });
}

// The files an input can write and the preset list read from them: no settings file, no preset.
bool filesAreFresh()
{
    return ! settingsFile.exists() && presetFolderIsEmpty() && processor->getPresetManager()->getPresets().size() == freshPresetCount;
}

// The parameters, the current preset and filter and the undo history.
bool stateIsFresh()
{
    const auto& presets = *processor->getPresetManager();
    const auto filter = presets.getCycleFilter();
    return parameters->values() == freshValues && presets.getCurrentUuid().isEmpty() && ! presets.isModified() && ! filter.fav
           && filter.cat.isEmpty() && filter.source.isEmpty() && filter.tags.isEmpty() && ! page->undoTouched;
}

bool streamsAreFresh() { return bridge->isSpectrumStreamOn() && ! bridge->isScopeStreamOn(); }

// Everything an input can change is as a fresh instance on an empty data folder has it.
bool isFresh() { return filesAreFresh() && stateIsFresh() && streamsAreFresh(); }

// Back to a fresh instance on an empty data folder, putting back only what differs, with the
// page not looking: the preset state event (the whole list) would be built for nothing.
void reset()
{
    auto& browser = bridge->getBrowser();
    browser.setVisible (false);
    const bool filesChanged = ! filesAreFresh();
    if (filesChanged)
    {
        settingsFile.deleteFile();
        for (const auto& child : presetFolder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (child.getFileName() != tarvo::PresetManager::migratedMarkerName)
                child.deleteRecursively();
        processor->getPresetManager()->refreshIfChanged();
        // The page's list as the input's start had it kept, rather than the last one sent.
        processor->getPresetManager()->getPageList();
    }
    // A fresh instance's state as the host would load it, from the tree read once. A saved
    // preset leaves its save count in the preset manager, which a state load (emptying the undo
    // history) drops as well.
    const bool restore = filesChanged || ! stateIsFresh();
    if (restore)
        processor->restoreStateTree (freshTree.createCopy());
    if (! bridge->isSpectrumStreamOn())
        browser.handlePageMessage (R"({"eventId":"fftView","payload":{"on":true}})");
    if (bridge->isScopeStreamOn())
        browser.handlePageMessage (R"({"eventId":"scopeView","payload":{"on":false}})");
    runPendingMessages();
    if (restore)
        page->undoTouched = false; // the state load emptied the history
    browser.setVisible (true);
    runPendingMessages(); // showing the browser posts a mouse update, which would outlive the input
}

// The checks of isFresh cover what inputs are known to change; this one covers the whole
// state a host would save, and the undo history.
void checkWholeStateIsFresh()
{
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    const auto undo = processor->getUndoState();
    if (chunk != freshState || (bool) undo["canUndo"] || (bool) undo["canRedo"])
    {
        std::fprintf (stderr, "the reset between inputs left state behind: an input before this one changed it\n");
        __builtin_trap();
    }
}

// A file somewhere in the folder but in the data folder and the desktop libraries' own cache in
// the home (dconf), which is not ours to check.
bool fileOutsideTheDataFolder (const std::string& folder)
{
    static const auto data = pathOf (dataFolder), cache = pathOf (home.getChildFile (".cache"));
    return anyEntry (folder, [] (const std::string& path, bool isFolder) {
        return path != data && path != cache && (! isFolder || fileOutsideTheDataFolder (path));
    });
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
    freshTree = GrumboltLiteAudioProcessor::readStateChunk (freshState.getData(), (int) freshState.getSize());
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
        freshTree = {};
        delete processor;
        juce::shutdownJuce_GUI();
        home.deleteRecursively();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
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
    if (! page->settledIds.empty()) // no call is pending past its line
        __builtin_trap();
    if (fileOutsideTheDataFolder (pathOf (home)))
        __builtin_trap();

    // Reset here, not before the next input: an input that keeps memory it did not have at its
    // start is run again and leak-checked.
    if (! isFresh())
    {
        reset();
        if (! isFresh())
            __builtin_trap();
    }
    // Names the input made up (its JSON keys) stay in the framework's string pool after the
    // last identifier holding them is gone, until the pool sweeps itself half a minute later:
    // an input that only read new keys would look to libFuzzer like one that keeps memory.
    juce::StringPool::getGlobalPool().garbageCollect();
    if (inputCount++ % wholeStateCheckEvery == 0)
        checkWholeStateIsFresh();
    return 0;
}
