// The editor with its bridge, as the page sees it through the real browser: the options it
// offers, its native functions and listeners, the settings file, the served page files and
// the timer's streams. No window is needed: the editor is never put on the desktop.

#include "editor/PageResources.h"
#include "editor/PluginEditor.h"
#include "editor/UiSettings.h"
#include "processor/PluginProcessor.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/UserPresetFolder.h"

#include <gtest/gtest.h>

namespace
{
// Members are built in declaration order: the preset folder before the processor, the processor
// before the editor, and the editor before the recorder attached to its browser.
struct EditorRig
{
    EditorRig() : editor (std::make_unique<GrumboltLiteAudioProcessorEditor> (processor)), page (editor->getBridge().getBrowser())
    {
        // "revealPresetFolder" opens no file browser on the test machine.
        processor.getPresetManager()->folderOpener = [this] (const juce::File& folder) {
            // Records each folder the manager asks to open and reports success, which is what
            // revealPresetFolder passes back to the page.
            revealed.add (folder);
            return true;
        };
    }

    // Destroys the editor while page still exists; member order alone would destroy page first.
    ~EditorRig() { editor.reset(); }

    EditorBridge& bridge() { return editor->getBridge(); }
    MeterState& meter() { return processor.getMeterState(); }

    // One timer tick; the events it sent.
    std::vector<PageRecorder::Event> tick()
    {
        // Clears first, so the returned events are only those sent during this tick.
        page.clear();
        editor->timerCallback();
        return page.events;
    }

    UserPresetFolder userPresets; // first in, last out: the processor finds it empty
    GrumboltLiteAudioProcessor processor;
    std::unique_ptr<GrumboltLiteAudioProcessorEditor> editor;
    PageRecorder page;
    // The folders handed to folderOpener, in call order.
    juce::Array<juce::File> revealed;
};

// Deletes whatever is at the settings path, a file or a folder, both before and after each use.
// Each test therefore starts with no settings and leaves none behind.
struct SettingsFile
{
    SettingsFile() { file.deleteRecursively(); }
    ~SettingsFile() { file.deleteRecursively(); }
    void write (const juce::String& text)
    {
        // Creates the settings folder before writing the text.
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
    }
    // Parses the file afresh on each call, so it sees writes the editor made since the last read.
    juce::var read() const { return juce::JSON::parse (file); }
    juce::File file = UiSettings::uiSettingsFile();
};

juce::var object (const char* json) { return juce::JSON::parse (json); }

// A value as JSON text, so objects compare by content and key order.
juce::String asJson (const juce::var& value) { return juce::JSON::toString (value, true); }
// Parsing and writing back on one line makes the comparison ignore whitespace in the expected
// text.
juce::String asJson (const juce::String& json) { return asJson (juce::JSON::parse (json)); }
juce::String asJson (const char* json) { return asJson (juce::String (json)); }
} // namespace

TEST (Editor, OffersRelaysListenersAndFunctionsInOrder)
{
    EditorRig rig;
    const auto& options = rig.bridge().getBrowser().getOptions();

    juce::StringArray functions;
    for (const auto& f : options.getNativeFunctions())
        functions.add (f.first.toString());
    EXPECT_EQ (functions.joinIntoString (","),
               "setEditorSize,getBuildInfo,getUiSettings,setUiSetting,getPresetList,refreshPresets,loadPreset,loadAdjacent,"
               "savePreset,deletePreset,renamePreset,setFavorite,revealPresetFolder,setPresetFilter,setKeyboardOwner,"
               "undoMark,undo,redo,getUndoState");

    juce::StringArray listeners;
    for (const auto& l : options.getEventListeners())
        listeners.add (l.first.toString());
    // The 42 parameter relays are 31 sliders, 9 combo boxes and 2 toggles, followed by one
    // control-index listener and three page listeners.
    ASSERT_EQ (listeners.size(), 42 + 1 + 3);
    // Listeners follow the relay order: sliders from index 0, combo boxes from 31, toggles from
    // 40.
    EXPECT_EQ (listeners[0], "__juce__sliderenv_thresh");
    EXPECT_EQ (listeners[31], "__juce__comboBoxtrig_source");
    EXPECT_EQ (listeners[40], "__juce__togglekick_clip_on");
    EXPECT_EQ (listeners.joinIntoString (",", 42), "__juce__controlParameterIndexChanged,msegPull,scopeView,fftView");

    // Maps each initialisation key to the parameter IDs listed under it, in order.
    std::map<juce::String, juce::StringArray> relays;
    for (const auto& [key, values] : options.getInitialisationData())
        for (const auto& v : values)
            relays[key].add (v.toString());
    EXPECT_EQ (relays["__juce__sliders"].joinIntoString (","),
               "env_thresh,rmb_size,rmb_mix,rmb_motion,vb_focus,rmb_width,flt_cutoff,flt_res,flt_locut,flt_lores,flt_drive,"
               "mix_lvl,kick_clip_ceil,kick_out,nz_move,nz_grain,nz_crunch,nz_center,nz_bed,nz_density,nz_size,nz_click,"
               "nz_stereo,env2_depth,env_start,env_atk,env_hold,env_rel,env_curve,kick_trim,auto_hold_db");
    EXPECT_EQ (relays["__juce__comboBoxes"].joinIntoString (","),
               "trig_source,env1_div,src_type,verb_type,nz_type,nz_mode,flt_char,kick_clip_os,auto_meas");
    EXPECT_EQ (relays["__juce__toggles"].joinIntoString (","), "kick_clip_on,rmb_auto");

    // Every relay is bound: its initial update answers with the parameter's index.
    for (const auto& [key, prefix] : { std::pair { "__juce__sliders", "__juce__slider" },
                                       std::pair { "__juce__comboBoxes", "__juce__comboBox" },
                                       std::pair { "__juce__toggles", "__juce__toggle" } })
        for (const auto& id : relays[key])
        {
            rig.page.clear();
            // A bound relay answers requestInitialUpdate with exactly two events, the first
            // carrying the parameter's own index.
            rig.page.post (prefix + id, object (R"({"eventType":"requestInitialUpdate"})"));
            ASSERT_EQ (rig.page.events.size(), 2u) << id;
            EXPECT_EQ ((int) rig.page.events[0].payload["parameterIndex"],
                       rig.processor.getState().getParameter (id)->getParameterIndex());
        }
    // post returns false for these IDs, since no relay is registered under them.
    for (const auto* unbound : { "host_bypass", "rmb_trim" })
        EXPECT_FALSE (rig.page.post (juce::String ("__juce__slider") + unbound, object (R"({"eventType":"requestInitialUpdate"})")));
}

TEST (Editor, StartupScriptDescribesTheNativeSide)
{
    EditorRig rig;
    const auto script = rig.bridge().getBrowser().getStartupScript();
    for (const auto* expected : { "\"__juce__platform\":[\"linux\"]", "\"__juce__functions\":[\"setEditorSize\",",
                                  "\"__juce__sliders\":[\"env_thresh\",", "\"__juce__registeredGlobalEventIds\":[",
                                  "juce.backend = {", "emitByBackend" })
        EXPECT_TRUE (script.contains (expected)) << expected;
}

TEST (Editor, OpensAtTheStoredSizeAndTheme)
{
    struct Case
    {
        const char* file; // null: no file
        int width, height;
        bool white;
    };
    // Width and height are clamped to 320..2400 here, and fractional and string numbers are read
    // as integers. A theme counts as white only when spelled exactly "white". A JSON array,
    // truncated JSON or an empty file all give the default 984 × 554 dark editor.
    const Case cases[] {
        { nullptr, 984, 554, false },
        { R"({"editorW": 100, "editorH": 5000, "theme": "white"})", 320, 2400, true },
        { R"({"editorW": 700.9, "editorH": "600", "theme": "White"})", 700, 600, false },
        { R"([1,2])", 984, 554, false },
        { "{\"editorW\": 500,", 984, 554, false },
        { "", 984, 554, false },
    };
    for (const auto& c : cases)
    {
        SettingsFile settings;
        if (c.file != nullptr)
            settings.write (c.file);
        EditorRig rig;
        EXPECT_EQ (rig.editor->getWidth(), c.width) << (c.file ? c.file : "none");
        EXPECT_EQ (rig.editor->getHeight(), c.height) << (c.file ? c.file : "none");
        EXPECT_EQ (rig.editor->isWhiteTheme(), c.white) << (c.file ? c.file : "none");

        // Paints into a small image and reads one pixel, which shows which theme's background was
        // drawn.
        juce::Image image (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (image);
        rig.editor->paint (g);
        EXPECT_EQ (image.getPixelAt (1, 1), c.white ? juce::Colour (0xffe3e5e8) : juce::Colours::black);
    }

    // A folder where the file should be behaves as no file.
    SettingsFile settings;
    settings.file.createDirectory();
    EditorRig rig;
    EXPECT_EQ (rig.editor->getWidth(), 984);
}

TEST (Editor, SetEditorSizeClampsPinsAndStoresOnce)
{
    SettingsFile settings;
    // An unrelated key that must survive the size being stored.
    settings.write (R"({"accent": "sunset"})");
    EditorRig rig;

    // The call settles at once, but the resize runs only when the message loop turns.
    EXPECT_TRUE (rig.page.call ("setEditorSize", { 100, 5000 }).settled);
    EXPECT_EQ (rig.editor->getWidth(), 984); // deferred to the message loop
    runPendingMessages();
    EXPECT_EQ (rig.editor->getWidth(), 320);
    EXPECT_EQ (rig.editor->getHeight(), 2400);
    EXPECT_EQ (settings.read()["editorW"], juce::var (320));
    EXPECT_EQ (settings.read()["editorH"], juce::var (2400));
    EXPECT_EQ (settings.read()["accent"], juce::var ("sunset"));

    // The host cannot resize it away from the page's size: hosts that ask are told it is not
    // resizable, and a resize made without asking is undone on the next turn of the loop.
    EXPECT_FALSE (rig.editor->isResizable());
    // A constrained resize keeps the page's size. A plain setSize is reverted after the pending
    // messages run.
    rig.editor->setBoundsConstrained ({ 0, 0, 900, 900 });
    EXPECT_EQ (rig.editor->getWidth(), 320);
    rig.editor->setSize (900, 700);
    runPendingMessages();
    EXPECT_EQ (rig.editor->getWidth(), 320);
    EXPECT_EQ (rig.editor->getHeight(), 2400);

    // The same size again leaves the file alone.
    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
    // Backdating by an hour lets the test see whether the file is rewritten. 320.4 and "2400"
    // round to the stored 320 × 2400, so its time must stay put.
    settings.file.setLastModificationTime (old);
    rig.page.call ("setEditorSize", { 320.4, "2400" });
    runPendingMessages();
    EXPECT_EQ (settings.file.getLastModificationTime().toMilliseconds() / 1000, old.toMilliseconds() / 1000);

    // Too few arguments: nothing changes, the call still settles.
    EXPECT_TRUE (rig.page.call ("setEditorSize", { 500 }).settled);
    runPendingMessages();
    EXPECT_EQ (rig.editor->getWidth(), 320);

    // Deferred work for an editor that closed meanwhile does nothing.
    rig.page.call ("setEditorSize", { 800, 800 });
    // The resize to 800 is still queued when the editor goes; afterwards the file must still hold
    // 320.
    rig.editor.reset();
    runPendingMessages();
    EXPECT_EQ (settings.read()["editorW"], juce::var (320));
}

TEST (Editor, UiSettingsAreStoredKeyByKey)
{
    SettingsFile settings;
    // A file holding a JSON array is read as an empty settings object.
    settings.write ("[1,2]");
    EditorRig rig;

    const auto initial = rig.page.call ("getUiSettings");
    ASSERT_NE (initial.value.getDynamicObject(), nullptr);
    EXPECT_EQ (initial.value.getDynamicObject()->getProperties().size(), 0);
    // "White" is stored but does not count as the white theme; the next call overwrites it with
    // "white".
    rig.page.call ("setUiSetting", { "theme", "White" });
    runPendingMessages();
    EXPECT_FALSE (rig.editor->isWhiteTheme());
    rig.page.call ("setUiSetting", { "theme", "white" });
    rig.page.call ("setUiSetting", { "uiScale", 1.25 });
    runPendingMessages();
    EXPECT_TRUE (rig.editor->isWhiteTheme());

    const auto stored = rig.page.call ("getUiSettings").value;
    EXPECT_EQ (stored["theme"], juce::var ("white"));
    EXPECT_EQ (stored["uiScale"], juce::var (1.25));
    const auto text = settings.file.loadFileAsString();
    // The file is written with CRLF line ends.
    EXPECT_TRUE (text.contains ("\r\n")) << text;
    EXPECT_FALSE (text.startsWith ("\xef\xbb\xbf"));

    // Bad calls change nothing and lose nothing.
    const std::vector<juce::var> bad[] {
        {},
        { "onlyKey" },
        { "", 1 },
        { juce::String::repeatedString ("k", 300), 1 },
        { "huge", juce::String::repeatedString ("x", (int) UiSettings::maxFileBytes + 1) },
    };
    // The bad calls are: no arguments, a key alone, an empty key, a 300-character key, and a value
    // larger than maxFileBytes. Each still settles, and the two stored keys remain.
    for (const auto& args : bad)
        EXPECT_TRUE (rig.page.call ("setUiSetting", args).settled);
    const auto after = rig.page.call ("getUiSettings");
    ASSERT_NE (after.value.getDynamicObject(), nullptr);
    EXPECT_EQ (after.value.getDynamicObject()->getProperties().size(), 2);

    // Any JSON value is kept as it came.
    rig.page.call ("setUiSetting", { "nested", object (R"({"a": [1, {"b": "\u2028"}]})") });
    EXPECT_EQ (juce::JSON::toString (rig.page.call ("getUiSettings").value["nested"], true),
               juce::JSON::toString (object (R"({"a": [1, {"b": "\u2028"}]})"), true));
}

TEST (Editor, EveryFunctionSettlesWhateverItsArguments)
{
    EditorRig rig;
    const std::vector<juce::var> argumentSets[] {
        {},
        { juce::var(), juce::var(), juce::var(), juce::var(), juce::var(), juce::var() },
        { 1e300, -1e300, true, false, 7, 8 },
        { juce::String::repeatedString ("\xc3\xa9/..\\", 100000), "x", "y", "z", "w" },
        { object (R"({"on": [1, {"a": {}}]})"), juce::Array<juce::var> { 1, 2 }, object ("{}") },
    };
    // Every native function is called with each of the five argument sets, which cover empty,
    // void, extreme numeric, very long string and nested arguments.
    for (const auto& f : rig.bridge().getBrowser().getOptions().getNativeFunctions())
        for (const auto& args : argumentSets)
            EXPECT_TRUE (rig.page.call (f.first.toString(), args).settled) << f.first.toString();
    runPendingMessages();
    // Any resizes queued by these calls must still leave the editor at least minEditorSize.
    EXPECT_GE (rig.editor->getWidth(), EditorBridge::minEditorSize);
}

TEST (Editor, StreamSwitchesAndViewerCounts)
{
    GrumboltLiteAudioProcessor processor;
    auto& meter = processor.getMeterState();
    {
        GrumboltLiteAudioProcessorEditor editor (processor);
        PageRecorder page (editor.getBridge().getBrowser());
        // openEditors counts the editors that are alive for this processor.
        EXPECT_EQ (meter.openEditors.load(), 1);

        page.post ("scopeView", object (R"({"on": true})"));
        // A second "on" from the same editor adds no second viewer.
        page.post ("scopeView", object (R"({"on": true})"));
        EXPECT_EQ (meter.scopeViewers.load(), 1);
        EXPECT_TRUE (editor.getBridge().isScopeStreamOn());
        // A scopeView message without "on" turns the scope off.
        page.post ("scopeView", object ("{}"));
        EXPECT_EQ (meter.scopeViewers.load(), 0);
        EXPECT_FALSE (editor.getBridge().isScopeStreamOn());

        // An fftView message without "on" leaves the spectrum stream on.
        page.post ("fftView", object ("{}"));
        EXPECT_TRUE (editor.getBridge().isSpectrumStreamOn());
        page.post ("fftView", object (R"({"on": false})"));
        EXPECT_FALSE (editor.getBridge().isSpectrumStreamOn());

        page.post ("scopeView", object (R"({"on": true})"));
        {
            GrumboltLiteAudioProcessorEditor second (processor);
            EXPECT_EQ (meter.openEditors.load(), 2);
            // A new editor starts with the spectrum on and the scope off, whatever the other
            // editor has set.
            EXPECT_TRUE (second.getBridge().isSpectrumStreamOn()); // every editor starts from the defaults
            EXPECT_FALSE (second.getBridge().isScopeStreamOn());
        }
        EXPECT_EQ (meter.openEditors.load(), 1);
        // Closing the second editor leaves the first one's scope viewer counted.
        EXPECT_EQ (meter.scopeViewers.load(), 1);
    }
    EXPECT_EQ (meter.openEditors.load(), 0);
    // Closing the last editor brings both counts back to zero, including its scope viewer.
    EXPECT_EQ (meter.scopeViewers.load(), 0);
}

// The preset functions answer in the shapes the page expects, and every change the manager
// reports reaches the page as "presetState".
TEST (Editor, PresetFunctionsAndThePresetStateEvent)
{
    EditorRig rig;
    auto& page = rig.page;
    // Events named "presetState" sent since the last clear.
    const auto presetStates = [&page] { return page.named ("presetState"); };

    const auto list = page.call ("getPresetList").value;
    // With the user folder empty, the list holds 56 entries, and a current index of −1 means no
    // preset is selected.
    EXPECT_EQ (list["presets"].size(), 56);
    EXPECT_EQ (list["current"]["index"], juce::var (-1));

    // Save: too few arguments, nothing legal in the name, then a real save and one under the
    // same name, which keeps the preset's identity.
    struct SaveCase
    {
        std::vector<juce::var> args;
        const char* result; // as JSON
    };
    // None of these saves may write a file or send an event: missing arguments give a bare
    // failure, and names with nothing usable in them give "Invalid name".
    const SaveCase saves[] {
        { {}, R"({"ok":false})" },
        { { "Only a name" }, R"({"ok":false})" },
        { { "/\\:*?", "Mine" }, R"({"ok":false,"error":"Invalid name"})" },
        { { "..", "Mine" }, R"({"ok":false,"error":"Invalid name"})" },
        { { "  ", "Mine" }, R"({"ok":false,"error":"Invalid name"})" },
    };
    for (const auto& c : saves)
        EXPECT_EQ (asJson (page.call ("savePreset", c.args).value), asJson (c.result));
    EXPECT_TRUE (presetStates().empty());
    EXPECT_EQ (rig.userPresets.folder.getNumberOfChildFiles (juce::File::findFiles, "*.preset"), 0);

    page.clear();
    // The slash is dropped from the name. The tag text is split at commas, trimmed, and stripped
    // of empty items, leaving "deep" and "sub".
    EXPECT_EQ (asJson (page.call ("savePreset", { "My/Kick", "Mine", "deep, sub ,", "notes", "me" }).value),
               asJson (R"({"ok":true})"));
    ASSERT_EQ (presetStates().size(), 1u);
    const auto saved = presetStates()[0].payload["current"];
    const auto uuid = saved["uuid"].toString();
    EXPECT_EQ (saved["name"].toString(), "MyKick");
    EXPECT_EQ (saved["category"].toString(), "Mine");
    EXPECT_FALSE ((bool) saved["modified"]);
    const auto entry = presetStates()[0].payload["presets"][(int) saved["index"]];
    EXPECT_EQ (asJson (entry["tags"]), asJson (R"(["deep","sub"])"));
    EXPECT_EQ (entry["description"].toString(), "notes");
    EXPECT_EQ (entry["author"].toString(), "me");
    EXPECT_EQ (entry["source"].toString(), "user");
    EXPECT_FALSE ((bool) entry["readonly"]);

    // Saving "MyKick" again, in another category, keeps the same uuid and grows the list only by
    // the earlier save: 56 + 1 = 57.
    EXPECT_EQ (asJson (page.call ("savePreset", { "MyKick", "Other" }).value), asJson (R"({"ok":true})"));
    EXPECT_EQ (page.call ("getPresetList").value["current"]["uuid"].toString(), uuid);
    EXPECT_EQ (page.call ("getPresetList").value["presets"].size(), 57);

    // Loading, stepping, renaming, favourites and the filter.
    EXPECT_EQ (page.call ("loadPreset", { "factory:Wall Room" }).value, juce::var (true));
    EXPECT_EQ (page.call ("loadPreset", { "no-such-uuid" }).value, juce::var (false));
    EXPECT_EQ (page.call ("loadPreset").value, juce::var (false));
    EXPECT_EQ (page.call ("loadAdjacent", { 1 }).value, juce::var (true));
    // A non-numeric step argument still loads a neighbour, so the current preset moves away from
    // "Wall Room".
    EXPECT_EQ (page.call ("loadAdjacent", { "x" }).value, juce::var (true));
    EXPECT_NE (rig.processor.getPresetManager()->getCurrentUuid(), "factory:Wall Room");

    // Saving "Second" takes the list to 58, so that name now exists.
    ASSERT_TRUE (page.call ("savePreset", { "Second", "" }).value["ok"]);
    // The rename fails when the name is already taken, when the name is missing, or when the
    // preset is a factory one.
    EXPECT_EQ (page.call ("renamePreset", { uuid, "Second" }).value, juce::var (false));
    EXPECT_EQ (page.call ("renamePreset", { uuid }).value, juce::var (false));
    EXPECT_EQ (page.call ("renamePreset", { "factory:Wall Room", "Mine" }).value, juce::var (false));
    EXPECT_EQ (page.call ("renamePreset", { uuid, "Renamed" }).value, juce::var (true));

    page.clear();
    // Setting the favourite sends one presetState event.
    EXPECT_EQ (page.call ("setFavorite", { uuid, true }).value, juce::var (true));
    ASSERT_EQ (presetStates().size(), 1u);
    const auto filtered = page.call ("setPresetFilter", { juce::JSON::parse (R"({"fav": true, "tags": ["", 5, null]})") }).value;
    EXPECT_EQ (presetStates().size(), 1u); // the filter answers itself
    // Empty and null tags are dropped, the number 5 becomes the string "5", and missing filter
    // fields come back as empty strings.
    EXPECT_EQ (asJson (filtered["filter"]), asJson (R"({"fav":true,"cat":"","source":"","tags":["5"]})"));
    // No favourite carries the tag "5", so the cycle list is empty.
    EXPECT_EQ (filtered["cycle"].size(), 0);
    EXPECT_TRUE (page.call ("setPresetFilter").value.isVoid());
    const auto all = page.call ("setPresetFilter", { juce::JSON::parse (R"({"fav": true})") }).value;
    // With only fav set, the cycle holds the single favourite.
    EXPECT_EQ (asJson (all["cycle"]), asJson ("[\"" + uuid + "\"]"));

    // refreshPresets picks up a file written by someone else.
    rig.userPresets.write ("Outside.preset", "uuid=\"outside-1\" name=\"Outside\"");
    const auto refreshed = page.call ("refreshPresets").value;
    // The refresh finds the outside file: 58 + 1 = 59.
    EXPECT_EQ (refreshed["presets"].size(), 59);

    EXPECT_EQ (page.call ("deletePreset", { "outside-1" }).value, juce::var (true));
    // The second delete finds nothing and answers false.
    EXPECT_EQ (page.call ("deletePreset", { "outside-1" }).value, juce::var (false));
    EXPECT_EQ (page.call ("deletePreset").value, juce::var (false));

    EXPECT_EQ (page.call ("revealPresetFolder").value, juce::var (true));
    ASSERT_EQ (rig.revealed.size(), 1);
    // The folder handed to the opener is the user preset folder.
    EXPECT_EQ (rig.revealed[0], rig.userPresets.folder);

    // While the browser is hidden nothing is sent, and the list is not even built.
    rig.bridge().getBrowser().setVisible (false);
    page.clear();
    EXPECT_EQ (page.call ("loadPreset", { "factory:Swell" }).value, juce::var (true));
    EXPECT_TRUE (presetStates().empty());
}

TEST (Editor, UndoFunctionsAndTheUndoStateEvent)
{
    EditorRig rig;
    auto& page = rig.page;
    auto* cutoff = rig.processor.getState().getParameter ("flt_cutoff");
    // Parameter values are normalised, so these helpers convert to and from hertz.
    const auto setCutoff = [cutoff] (float hz) { cutoff->setValueNotifyingHost (cutoff->convertTo0to1 (hz)); };
    const auto cutoffNow = [cutoff] { return cutoff->convertFrom0to1 (cutoff->getValue()); };

    // With no marks yet, neither undo nor redo is possible.
    EXPECT_EQ (asJson (page.call ("getUndoState").value), asJson (R"({"canUndo":false,"canRedo":false})"));

    setCutoff (300.0f);
    const auto mark = page.call ("undoMark");
    EXPECT_TRUE (mark.settled);
    // undoMark returns nothing. Its state reaches the page as one undoState event, still with
    // canUndo false.
    EXPECT_TRUE (mark.value.isVoid());
    ASSERT_EQ (page.named ("undoState").size(), 1u);
    EXPECT_EQ (asJson (page.named ("undoState")[0].payload), asJson (R"({"canUndo":false,"canRedo":false})"));

    setCutoff (900.0f);
    // After a change since the mark, undo becomes possible.
    EXPECT_EQ (asJson (page.call ("getUndoState").value), asJson (R"({"canUndo":true,"canRedo":false})"));

    // "undo" right after a mark with no change drops that mark and applies the one before it.
    page.call ("undoMark");
    EXPECT_EQ (page.named ("undoState").size(), 2u);
    page.clear();
    // undo and redo return the new state directly and send no undoState event.
    EXPECT_EQ (asJson (page.call ("undo").value), asJson (R"({"canUndo":false,"canRedo":true})"));
    EXPECT_EQ (cutoffNow(), 300.0f);
    EXPECT_TRUE (page.named ("undoState").empty());

    EXPECT_EQ (asJson (page.call ("redo").value), asJson (R"({"canUndo":true,"canRedo":false})"));
    EXPECT_EQ (cutoffNow(), 900.0f);
    EXPECT_TRUE (page.named ("undoState").empty());

    // A closed editor no longer hears about marks.
    rig.editor.reset();
    rig.processor.undoMark();
}

TEST (Editor, NavigatesOnlyToItsOwnPage)
{
    EditorRig rig;
    auto& browser = rig.bridge().getBrowser();
    // The resource root is the only address the browser accepts.
    const auto root = tarvo::WebBrowserComponent::getResourceProviderRoot();
    EXPECT_EQ (browser.getCurrentURL(), root);
    for (const auto* url : { "https://example.com/", "file:///etc/passwd", "juce://juce.backend/other.html", "juce://juce.backend" })
    {
        // Each foreign address is refused before loading, and goToURL leaves the current URL at
        // the root.
        EXPECT_FALSE (browser.pageAboutToLoad (url)) << url;
        browser.goToURL (url);
        EXPECT_EQ (browser.getCurrentURL(), root);
    }
    EXPECT_TRUE (browser.pageAboutToLoad (root));
}

TEST (PageResources, ServesOnlyExactEmbeddedNames)
{
    // The embedded page.
    const auto index = PageResources::serve ("/");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html");
    // "" and "/index.html" serve the same bytes as "/".
    EXPECT_EQ (PageResources::serve ("")->data, index->data);
    EXPECT_EQ (PageResources::serve ("/index.html")->data, index->data);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) index->data.data(), (int) index->data.size()).contains ("<html"));

    // Lookup rules on a table like the page's.
    const std::vector<PageResources::Entry> table { { "main.js", "let a;", 6 }, { "tarvo-logo.svg", "<svg/>", 6 }, { "index.html", "<html>", 6 } };
    struct Case
    {
        const char* path;
        const char* mime; // null: no resource
    };
    // Lookup is exact and case-sensitive. It needs a single leading slash and accepts no query,
    // subfolder, trailing slash or "..". "/" maps to index.html.
    const Case cases[] {
        { "/main.js", "text/javascript" },
        { "/tarvo-logo.svg", "image/svg+xml" },
        { "/", "text/html" },
        { "/Main.js", nullptr },
        { "/sub/main.js", nullptr },
        { "sub/main.js", nullptr },
        { "main.js", nullptr },
        { "/main.js?v=2", nullptr },
        { "/../main.js", nullptr },
        { "/main.js/", nullptr },
        { "//main.js", nullptr },
        { "/MAIN.JS", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto resource = PageResources::serve (c.path, table);
        EXPECT_EQ (resource.has_value(), c.mime != nullptr) << c.path;
        if (resource && c.mime)
        {
            EXPECT_EQ (resource->mimeType, c.mime) << c.path;
        }
    }
    // The served data has the entry's stated length, 6 bytes.
    EXPECT_EQ (PageResources::serve ("/main.js", table)->data.size(), 6u);

    // The type comes from the extension, case-insensitively ("a.SVG"). Unknown extensions and
    // names without one give application/octet-stream.
    const std::pair<const char*, const char*> types[] {
        { "a.html", "text/html" },
        { "a.css", "text/css" },
        { "a.js", "text/javascript" },
        { "a.SVG", "image/svg+xml" },
        { "a.json", "application/json" },
        { "a.png", "image/png" },
        { "a.woff2", "font/woff2" },
        { "a.txt", "application/octet-stream" },
        { "noext", "application/octet-stream" },
    };
    for (const auto& [name, mime] : types)
        EXPECT_EQ (PageResources::mimeTypeFor (name), mime) << name;

    // The browser's provider is this one.
    EditorRig rig;
    // The browser's resource lookup gives the same answers as PageResources::serve.
    EXPECT_EQ (rig.bridge().getBrowser().getResource ("/")->mimeType, "text/html");
    EXPECT_FALSE (rig.bridge().getBrowser().getResource ("/nothing.js").has_value());
}
