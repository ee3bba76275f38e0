// The preset library of a real processor on real files in the test home: scanning, change
// detection, the page's state object on an empty folder, save / rename / delete with names from
// the page, and the migration of old files.

#include "params/ParamID.h"
#include "presets/PresetPageState.h"
#include "storage/FileStamp.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/PresetTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using tarvo::PresetManager;

TEST (PresetLibrary, EmptyFolderGivesTheFactoryPresetsAndAQuietPageState)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    const auto& presets = manager.getPresets();

    ASSERT_EQ (presets.size(), 56u);
    EXPECT_EQ (presets.front().name, "Bassline Deep Bass");
    for (size_t i = 1; i < presets.size(); ++i)
    {
        const auto& a = presets[i - 1];
        const auto& b = presets[i];
        EXPECT_TRUE (a.category < b.category || (a.category == b.category && a.name.compareIgnoreCase (b.name) <= 0))
            << a.name << " / " << b.name;
    }
    const auto* init = findPreset (manager, "factory-init-0001");
    ASSERT_NE (init, nullptr);
    EXPECT_EQ (init->category, "Essentials");
    EXPECT_EQ (init[-1].name, "Dirty Drive");
    EXPECT_EQ (init[1].name, "Kick Rumble Classic");

    EXPECT_TRUE (user.folder.isDirectory());
    EXPECT_TRUE (user.file (PresetManager::migratedMarkerName).existsAsFile());
    EXPECT_TRUE (manager.isTimerRunning());
    EXPECT_EQ (manager.getTimerInterval(), 50);

    const auto state = manager.getStateForUI();
    EXPECT_EQ (keysOf (state).joinIntoString (","), "current,filter,cycle,presets,order,serial");
    EXPECT_EQ (keysOf (state["current"]).joinIntoString (","), "uuid,name,category,modified,index,cycleIndex");
    EXPECT_EQ (keysOf (state["filter"]).joinIntoString (","), "fav,cat,source,tags");
    EXPECT_EQ (state["current"]["uuid"].toString(), "");
    EXPECT_EQ ((int) state["current"]["index"], -1);
    EXPECT_EQ ((int) state["current"]["cycleIndex"], -1);
    EXPECT_FALSE ((bool) state["current"]["modified"]);
    EXPECT_FALSE ((bool) state["filter"]["fav"]);
    EXPECT_EQ (state["filter"]["cat"].toString(), "");
    EXPECT_EQ (state["filter"]["source"].toString(), "");
    EXPECT_EQ (state["filter"]["tags"].size(), 0);

    // cycle in navigation order (by name only), presets in list order (by category first).
    ASSERT_EQ (state["cycle"].size(), 56);
    ASSERT_EQ (state["presets"].size(), 56);
    EXPECT_EQ (state["cycle"][0].toString(), findPresetNamed (manager, "Basic Rumble on Short Kick")->uuid);
    for (int i = 0; i < 56; ++i)
        EXPECT_EQ (state["presets"][i]["uuid"].toString(), presets[(size_t) i].uuid);

    const auto first = state["presets"][0];
    EXPECT_EQ (keysOf (first).joinIntoString (","), "uuid,name,category,tags,author,description,source,favorite,readonly");
    EXPECT_EQ (first["tags"][0].toString(), "bass");
    EXPECT_EQ (first["description"].toString(), "Kick -> Bassline");
    EXPECT_EQ (first["source"].toString(), "factory");
    EXPECT_TRUE ((bool) first["readonly"]);
    EXPECT_FALSE ((bool) first["favorite"]);
}

// The page's list is kept from one state to the next and built again after every change of the
// list: each state shows the list as it is, and a state handed out earlier stays as it was.
TEST (PresetLibrary, PageStateListFollowsEveryChangeOfTheList)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Mine", {}, {}, {}, {}).ok);
    const auto mine = manager.getCurrentUuid();

    const std::pair<const char*, std::function<void()>> changes[] {
        { "save", [&] { ASSERT_TRUE (manager.savePreset ("Second", {}, {}, {}, {}).ok); } },
        { "star", [&] { manager.setFavourite (mine, true); } },
        { "unstar", [&] { manager.setFavourite (mine, false); } },
        { "rename", [&] { ASSERT_TRUE (manager.renamePreset (mine, "Renamed")); } },
        { "saved by another instance",
          [&] {
              GrumboltLiteAudioProcessor other;
              ASSERT_TRUE (other.getPresetManager()->savePreset ("Theirs", {}, {}, {}, {}).ok);
              ASSERT_TRUE (manager.refreshIfChanged());
          } },
        { "delete", [&] { ASSERT_TRUE (manager.deletePreset (mine)); } },
    };
    for (const auto& [what, change] : changes)
    {
        const auto before = manager.getStateForUI();
        const auto beforeText = juce::JSON::toString (before);
        change();
        const auto list = juce::JSON::toString (manager.getStateForUI()["presets"]);
        EXPECT_EQ (list, juce::JSON::toString (tarvo::makePresetList (manager.getPresets()))) << what;
        EXPECT_NE (list, juce::JSON::toString (before["presets"])) << what;
        EXPECT_EQ (juce::JSON::toString (before), beforeText) << what;
    }
}

// Files the library cannot use are not listed and are never changed, not by a scan, not by
// the migration and not by a save under their name.
TEST (PresetLibrary, OddFilesAreSkippedAndLeftUntouched)
{
    UserPresetFolder user;
    user.folder.createDirectory();
    user.file ("Broken.preset").replaceWithText ("<TarvoPreset name=\"Broken\"><PARAMS>");
    user.file ("Empty.preset").create();
    user.write ("Foreign.preset", "uuid=\"f-1\" name=\"Foreign\" plugin=\"Othr\"");
    user.file ("Huge.preset").replaceWithText ("<TarvoPreset name=\"Huge\"><PARAMS/>" + juce::String::repeatedString ("<!-- padding -->", 80000) + "</TarvoPreset>");
    user.file ("Folder.preset").createDirectory();
    user.write ("Ours.preset", "name=\"Ours\"");
    const auto before = snapshotOf (user.folder); // no marker yet: the migration runs

    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_EQ (manager.getPresets().size(), 57u);
    EXPECT_EQ (manager.getPresets().back().uuid, "user:Ours.preset");
    EXPECT_TRUE (user.file (PresetManager::migratedMarkerName).existsAsFile());

    for (const auto* name : { "Broken", "Empty", "Foreign", "Huge", "Folder" })
    {
        const auto result = manager.savePreset (name, {}, {}, {}, {});
        EXPECT_FALSE (result.ok) << name;
        EXPECT_EQ (result.error, PresetManager::errorWrite) << name;
    }
    EXPECT_EQ (manager.getPresets().size(), 57u);

    auto after = snapshotOf (user.folder);
    after.erase (PresetManager::migratedMarkerName);
    EXPECT_EQ (after, before);
}

// A preset that another editor saved with a byte order mark, or as UTF-16, is listed, migrated
// and saved over like any other.
TEST (PresetLibrary, FilesWithAByteOrderMarkAreListedMigratedAndSavedOver)
{
    UserPresetFolder user;
    user.folder.createDirectory();
    const auto writeBytes = [&user] (const juce::String& path, const std::string& bytes) {
        const auto file = user.file (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data(), bytes.size());
    };
    writeBytes ("Marked.preset", "\xef\xbb\xbf<TarvoPreset uuid=\"marked-1\" name=\"Marked\" plugin=\"Grbl\"><PARAMS>"
                                 "<PARAM id=\"env_thresh\" value=\"-11\"/></PARAMS></TarvoPreset>");
    std::string wide = "\xff\xfe";
    for (const char c : std::string ("<TarvoPreset uuid=\"wide-1\" name=\"Wide\"><PARAMS/></TarvoPreset>"))
        wide += std::string { c, '\0' };
    writeBytes ("Wide.preset", wide);
    writeBytes ("Old/Marked Legacy.preset", "\xef\xbb\xbf<PARAMS><PARAM id=\"env_thresh\" value=\"-13\"/></PARAMS>");

    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_NE (findPreset (manager, "marked-1"), nullptr);
    EXPECT_EQ (findPreset (manager, "marked-1")->name, "Marked");
    ASSERT_NE (findPreset (manager, "wide-1"), nullptr);

    // The old bare state was wrapped (with a new uuid) like an unmarked one.
    const auto migrated = tarvo::presetfile::readFile (user.file ("Old/Marked Legacy.preset"), "PARAMS");
    ASSERT_TRUE (migrated.has_value());
    EXPECT_FALSE (migrated->legacy);
    EXPECT_EQ (migrated->meta.uuid.length(), 36);
    EXPECT_NE (findPreset (manager, migrated->meta.uuid), nullptr);

    // Saving under the marked file's name replaces it and keeps its identity.
    const auto saved = manager.savePreset ("Marked", {}, {}, {}, {});
    EXPECT_TRUE (saved.ok) << saved.error;
    EXPECT_EQ (manager.getCurrentUuid(), "marked-1");
    EXPECT_EQ (manager.getSaveCount ("marked-1"), 1);
}

TEST (PresetLibrary, FolderThatCannotBeCreatedLeavesTheFactoryPresets)
{
    UserPresetFolder user;
    user.folder.getParentDirectory().createDirectory();
    ASSERT_TRUE (user.folder.replaceWithText ("a file where the folder should be"));

    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    EXPECT_EQ (manager.getPresets().size(), 56u);
    EXPECT_EQ (manager.savePreset ("Mine", {}, {}, {}, {}).error, PresetManager::errorWrite);
    manager.setFavourite ("factory:Wall Room", true);
    EXPECT_TRUE (manager.loadPreset ("factory:Wall Room"));
    EXPECT_EQ (manager.getPresets().size(), 56u);
    EXPECT_EQ (user.folder.loadFileAsString(), "a file where the folder should be");
    user.folder.deleteFile();
}

// The list is rebuilt from disk only when the signature changed; another instance's saves and
// favourites show up at the next check.
TEST (PresetLibrary, ChangesOnDiskAreNoticedAtTheNextSignatureCheck)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor first, second;
    auto& a = *first.getPresetManager();
    auto& b = *second.getPresetManager();

    EXPECT_FALSE (b.refreshIfChanged());
    ASSERT_TRUE (a.savePreset ("Shared", "Mine", { "one" }, {}, {}).ok);
    const auto uuid = a.getCurrentUuid();
    EXPECT_EQ (findPreset (b, uuid), nullptr);
    EXPECT_TRUE (b.refreshIfChanged());
    ASSERT_NE (findPreset (b, uuid), nullptr);
    EXPECT_FALSE (b.refreshIfChanged());

    a.setFavourite (uuid, true);
    EXPECT_TRUE (b.refreshIfChanged());
    EXPECT_TRUE (findPreset (b, uuid)->favourite);

    // A changed modification time alone is a change.
    const auto file = user.file ("Shared.preset");
    EXPECT_TRUE (file.setLastModificationTime (file.getLastModificationTime() - juce::RelativeTime::seconds (10)));
    EXPECT_TRUE (b.refreshIfChanged());

    // The signature names every preset file with its time and size, and the favourites file.
    const auto lines = juce::StringArray::fromLines (b.diskSignature());
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[0].startsWith (".favourites|")) << lines[0];
    EXPECT_EQ (lines[1], "Shared.preset|" + juce::String (file.getLastModificationTime().toMilliseconds()) + "|"
                             + juce::String (file.getSize()));
}

namespace
{
// A scan trusts a file's stamp only once the file system clock has ticked past the file's last
// change. Waiting for that before a scan makes the next change below one that only the stamp can
// reveal, instead of one re-read anyway.
void waitUntilStampsSettle (const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.preset", juce::File::findFiles))
        while (! FileStamp::of (entry.getFile())->isSettledBefore (FileStamp::clockNowNs()))
            juce::Thread::sleep (1);
}

// Another program writing over the file's bytes in place (same inode) and putting its
// modification time back, as copy tools that keep times do.
void rewriteInPlaceKeepingTime (const juce::File& file, const juce::String& text)
{
    const auto before = FileStamp::of (file);
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        out.setPosition (0);
        out.writeText (text, false, false, nullptr);
        ASSERT_TRUE (out.truncate().wasOk());
    }
    const struct timespec times[2] { { 0, UTIME_OMIT },
                                     { (time_t) (before->modifiedNs / 1000000000), (long) (before->modifiedNs % 1000000000) } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);

    const auto after = FileStamp::of (file);
    ASSERT_EQ (after->inode, before->inode);
    ASSERT_EQ (after->size, before->size);
    ASSERT_EQ (after->modifiedNs, before->modifiedNs);
}
} // namespace

// A scan reads again only the files whose stamp changed since the last one, so every way a file
// can change has to reach the list. After each change the list is what a new instance reads from
// the same folder, in the same order (the two "Twin" presets tie in the sort).
TEST (PresetLibrary, RescanAfterEachKindOfChangeListsWhatAFullReadingGives)
{
    UserPresetFolder user;
    const auto inPlace = user.write ("In Place.preset", "uuid=\"in-1\" name=\"In Place\" category=\"Aaaa\" plugin=\"Grbl\"");
    user.file ("Fixed.preset").replaceWithText ("<TarvoPreset name=\"Fixed\"><PARAMS>");
    user.write ("Gone.preset", "uuid=\"gone-1\" name=\"Gone\"");
    user.write ("Sub/Loose.preset", "name=\"Loose\""); // no uuid, no category: both from its path
    user.write ("Twin A/Twin.preset", "uuid=\"twin-a\" name=\"Twin\" category=\"Same\"");
    user.write ("Twin B/Twin.preset", "uuid=\"twin-b\" name=\"Twin\" category=\"Same\"");

    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Saved", "One", {}, {}, {}).ok);
    const auto saved = manager.getCurrentUuid();

    const std::pair<const char*, std::function<void()>> changes[] {
        { "rewritten in place at the same size and time",
          [&] {
              rewriteInPlaceKeepingTime (inPlace, inPlace.loadFileAsString().replace ("Aaaa", "Bbbb"));
              manager.rescan();
              EXPECT_EQ (findPreset (manager, "in-1")->category, juce::String ("Bbbb"));
          } },
        { "unreadable, then fixed",
          [&] {
              user.write ("Fixed.preset", "uuid=\"fixed-1\" name=\"Fixed\"");
              manager.rescan();
              EXPECT_NE (findPreset (manager, "fixed-1"), nullptr);
          } },
        { "saved over by this instance",
          [&] {
              ASSERT_TRUE (manager.savePreset ("Saved", "Two", {}, {}, {}).ok);
              EXPECT_EQ (findPreset (manager, saved)->category, juce::String ("Two"));
          } },
        { "saved over by another instance",
          [&] {
              GrumboltLiteAudioProcessor other;
              ASSERT_TRUE (other.getPresetManager()->savePreset ("In Place", "Cccc", {}, {}, {}).ok);
              manager.rescan();
              EXPECT_EQ (findPreset (manager, "in-1")->category, juce::String ("Cccc"));
          } },
        { "deleted",
          [&] {
              ASSERT_TRUE (user.file ("Gone.preset").deleteFile());
              manager.rescan();
              EXPECT_EQ (findPreset (manager, "gone-1"), nullptr);
          } },
        { "moved into another subfolder",
          [&] {
              user.file ("Other").createDirectory();
              ASSERT_TRUE (user.file ("Sub/Loose.preset").moveFileTo (user.file ("Other/Loose.preset")));
              manager.rescan();
              EXPECT_EQ (findPreset (manager, "user:Sub/Loose.preset"), nullptr);
              ASSERT_NE (findPreset (manager, "user:Other/Loose.preset"), nullptr);
              EXPECT_EQ (findPreset (manager, "user:Other/Loose.preset")->category, juce::String ("Other"));
          } },
    };
    for (const auto& [what, change] : changes)
    {
        SCOPED_TRACE (what);
        waitUntilStampsSettle (user.folder);
        manager.rescan();
        change();

        GrumboltLiteAudioProcessor fresh;
        EXPECT_EQ (juce::JSON::toString (tarvo::makePresetList (manager.getPresets())),
                   juce::JSON::toString (tarvo::makePresetList (fresh.getPresetManager()->getPresets())));
    }
}

//==============================================================================================
// Whatever the page sends as a name, the file lands directly in the user folder under a name
// that is legal, visible and short enough for the file system.
TEST (PresetSave, NamesFromThePageStayInTheUserFolder)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    const auto outside = user.folder.getParentDirectory();
    const auto outsideBefore = outside.findChildFiles (juce::File::findFilesAndDirectories, false).size();

    struct Case
    {
        juce::String name;
        juce::String fileName; // empty: refused as "Invalid name"
    };
    const auto nonAscii = juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                                                "e \xe4\xbd\x8e\xe9\x9f\xb3 \xf0\x9f\xa5\x81"));
    const auto longUmlauts = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa4"), 300);
    const Case cases[] {
        { "Low/High", "LowHigh" },
        { "../../escape", "escape" },
        { "..\\..\\escape win", "escape win" },
        { "..", "" },
        { ".", "" },
        { "/", "" },
        { "\\", "" },
        { "  \t ", "" },
        { ".hidden", "hidden" },
        { ". . .dots", "dots" },
        { ".favourites", "favourites" },
        { juce::String ("ctrl\x01\x1f") + "\nchars\x7f", "ctrlchars" },
        { "  padded  ", "padded" },
        { "a:b*c?d\"e<f>g|h#i@j,k;l^m", "abcdefghijklm" },
        { nonAscii, nonAscii },
        { juce::String::repeatedString ("x", 300), juce::String::repeatedString ("x", 128) },
        { longUmlauts, juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa4"), 100) },
    };

    for (const auto& c : cases)
    {
        const auto countBefore = manager.getPresets().size();
        const auto result = manager.savePreset (c.name, {}, {}, {}, {});
        if (c.fileName.isEmpty())
        {
            EXPECT_FALSE (result.ok) << c.name;
            EXPECT_EQ (result.error, PresetManager::errorInvalidName) << c.name;
            EXPECT_EQ (manager.getPresets().size(), countBefore) << c.name;
            continue;
        }
        ASSERT_TRUE (result.ok) << c.name << ": " << result.error;
        const auto file = user.file (c.fileName + ".preset");
        EXPECT_TRUE (file.existsAsFile()) << c.name;
        EXPECT_EQ (file.getParentDirectory(), user.folder) << c.name;
        const auto* listed = findPreset (manager, manager.getCurrentUuid());
        ASSERT_NE (listed, nullptr) << c.name;
        EXPECT_EQ (listed->name, c.fileName);
        EXPECT_EQ (listed->file, file);
        EXPECT_EQ (manager.getCurrentName(), c.fileName);
    }

    EXPECT_EQ (outside.findChildFiles (juce::File::findFilesAndDirectories, false).size(), outsideBefore);
    EXPECT_FALSE (user.file (PresetManager::favouritesFileName).existsAsFile());
    for (const auto& entry : juce::RangedDirectoryIterator (user.folder, true, "*", juce::File::findFilesAndDirectories))
        EXPECT_EQ (entry.getFile().getParentDirectory(), user.folder) << entry.getFile().getFullPathName();
}

TEST (PresetSave, SavingAgainKeepsTheIdentityAndCountsSaves)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    Notifications notified (manager);

    setValue (processor, ParamID::envThresh, -31.0f);
    const auto first = manager.savePreset ("My Kick", "  Mine  ", { " one", "", "two " }, " about ", " me ");
    ASSERT_TRUE (first.ok) << first.error;
    const auto uuid = manager.getCurrentUuid();
    EXPECT_EQ (uuid.length(), 36);
    EXPECT_EQ (manager.getSaveCount (uuid), 1);
    EXPECT_FALSE (manager.isModified());
    EXPECT_EQ (notified.count, 1);

    const auto read = tarvo::presetfile::readFile (user.file ("My Kick.preset"), "PARAMS");
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->meta.uuid, uuid);
    EXPECT_EQ (read->meta.category, "Mine");
    EXPECT_EQ (read->meta.tags, juce::StringArray ({ "one", "two" }));
    EXPECT_EQ (read->meta.description, "about");
    EXPECT_EQ (read->meta.author, "me");
    EXPECT_EQ (read->meta.plugin, "Grbl");
    EXPECT_EQ (read->meta.pluginName, "Grumbolt Lite");
    EXPECT_EQ (read->meta.pluginVersion, "1.0.3");
    EXPECT_EQ ((float) read->state.getChildWithProperty ("id", ParamID::envThresh)["value"], -31.0f);
    EXPECT_FALSE (read->state.getChildWithProperty ("id", ParamID::hostBypass).isValid());

    manager.setFavourite (uuid, true);
    runPendingMessages();
    setValue (processor, ParamID::envThresh, -12.0f);
    EXPECT_TRUE (manager.isModified());
    ASSERT_TRUE (manager.savePreset ("My Kick", "Other", {}, {}, {}).ok);
    EXPECT_EQ (manager.getCurrentUuid(), uuid);
    EXPECT_EQ (manager.getSaveCount (uuid), 2);
    EXPECT_FALSE (manager.isModified());
    EXPECT_TRUE (findPreset (manager, uuid)->favourite);
    EXPECT_EQ (findPreset (manager, uuid)->category, "Other");
    EXPECT_EQ (user.folder.getNumberOfChildFiles (juce::File::findFiles, "*.preset"), 1);

    // A state that cannot be written out is reported and changes nothing.
    manager.stateCapture = [] { return juce::ValueTree(); };
    const auto failed = manager.savePreset ("Never", {}, {}, {}, {});
    EXPECT_EQ (failed.error, PresetManager::errorSerialize);
    EXPECT_EQ (manager.getCurrentUuid(), uuid);
    EXPECT_FALSE (user.file ("Never.preset").exists());
    manager.stateCapture = [&processor] { return processor.createPresetState(); };
}

// Preset names are one preset whatever their letter case (the page asks before overwriting
// "Beta Wall" with "BETA WALL"), also on a file system that tells the two file names apart.
TEST (PresetSave, SavingUnderANameInAnotherCaseReplacesThatPreset)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();

    ASSERT_TRUE (manager.savePreset ("Beta Wall", "Mine", {}, {}, {}).ok);
    const auto uuid = manager.getCurrentUuid();
    setValue (processor, ParamID::envThresh, -20.0f);
    ASSERT_TRUE (manager.savePreset ("BETA WALL", "Other", {}, {}, {}).ok);

    EXPECT_EQ (user.folder.getNumberOfChildFiles (juce::File::findFiles, "*.preset"), 1);
    EXPECT_EQ (manager.getCurrentUuid(), uuid);
    EXPECT_EQ (manager.getSaveCount (uuid), 2);
    const auto read = tarvo::presetfile::readFile (user.file ("Beta Wall.preset"), "PARAMS");
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->meta.uuid, uuid);
    EXPECT_EQ (read->meta.name, "BETA WALL");
    EXPECT_EQ ((float) read->state.getChildWithProperty ("id", ParamID::envThresh)["value"], -20.0f);
    EXPECT_EQ (findPreset (manager, uuid)->name, "BETA WALL");
}

// A name is one preset wherever its file lies: saving the current preset in a subfolder writes
// over its own file, and saving another preset under that name replaces it there, as the page's
// "name in use" question says. Neither leaves a second preset of the name at the top.
TEST (PresetSave, APresetInASubfolderIsSavedWhereItLies)
{
    UserPresetFolder user;
    const auto deep = user.write ("Dark/Deep.preset", "uuid=\"deep-1\" name=\"Deep\" plugin=\"Grbl\"");
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    const auto count = manager.getPresets().size();

    struct Case
    {
        const char* load;
        const char* name;
        float envThresh;
    };
    const Case cases[] { { "deep-1", "Deep", -33.0f }, { "factory:Wall Room", "DEEP", -44.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.load);
        ASSERT_TRUE (manager.loadPreset (c.load));
        setValue (processor, ParamID::envThresh, c.envThresh);
        const auto result = manager.savePreset (c.name, "Dark", {}, {}, {});
        ASSERT_TRUE (result.ok) << result.error;

        EXPECT_EQ (manager.getCurrentUuid(), "deep-1");
        EXPECT_FALSE (manager.isModified());
        EXPECT_EQ (manager.getPresets().size(), count);
        EXPECT_EQ (user.folder.getNumberOfChildFiles (juce::File::findFiles, "*.preset"), 0);
        const auto read = tarvo::presetfile::readFile (deep, "PARAMS");
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->meta.uuid, "deep-1");
        EXPECT_EQ (read->meta.name, c.name);
        EXPECT_EQ ((float) read->state.getChildWithProperty ("id", ParamID::envThresh)["value"], c.envThresh);
    }
}

// A file that arrived after the last scan (another instance's save, a copy) was never shown to
// the user, so a save under its name must not replace it; once a scan lists it, it can be.
TEST (PresetSave, AFileTheListDoesNotHoldIsNeverReplaced)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    user.write ("Late.preset", "uuid=\"late-1\" name=\"Late\" plugin=\"Grbl\"");
    const auto before = snapshotOf (user.folder);

    const auto refused = manager.savePreset ("Late", {}, {}, {}, {});
    EXPECT_FALSE (refused.ok);
    EXPECT_EQ (refused.error, PresetManager::errorWrite);
    EXPECT_EQ (snapshotOf (user.folder), before);
    EXPECT_EQ (manager.getCurrentUuid(), "");

    ASSERT_TRUE (manager.refreshIfChanged());
    ASSERT_TRUE (manager.savePreset ("Late", {}, {}, {}, {}).ok);
    EXPECT_EQ (manager.getCurrentUuid(), "late-1");
}

TEST (PresetSave, RenameKeepsTheIdentityAndNeverOverwrites)
{
    UserPresetFolder user;
    user.write ("Sub/Plain.preset", "name=\"Plain\""); // no uuid: addressed by its path
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Alpha", {}, {}, {}, {}).ok);
    const auto alpha = manager.getCurrentUuid();
    ASSERT_TRUE (manager.savePreset ("Beta", {}, {}, {}, {}).ok);
    const auto beta = manager.getCurrentUuid();
    const auto before = snapshotOf (user.folder);
    const auto listBefore = manager.getPresets().size();

    // Refused: onto another preset's name, a name with nothing legal in it, factory presets,
    // unknown uuids. None of them touches a file, the list or the current preset.
    EXPECT_FALSE (manager.renamePreset (alpha, "Beta"));
    EXPECT_FALSE (manager.renamePreset (alpha, "Alpha"));
    EXPECT_FALSE (manager.renamePreset (alpha, "../"));
    EXPECT_FALSE (manager.renamePreset ("factory:Wall Room", "Mine"));
    EXPECT_FALSE (manager.renamePreset ("no-such-uuid", "Mine"));
    EXPECT_FALSE (manager.renamePreset ({}, "Mine"));
    EXPECT_EQ (snapshotOf (user.folder), before);
    EXPECT_EQ (manager.getPresets().size(), listBefore);
    EXPECT_EQ (manager.getCurrentUuid(), beta);

    // The current preset stays current under its new name.
    Notifications notified (manager);
    ASSERT_TRUE (manager.renamePreset (beta, "Gamma/../Delta")); // the separators go, the dots between words stay
    EXPECT_FALSE (user.file ("Beta.preset").exists());
    EXPECT_TRUE (user.file ("Gamma..Delta.preset").existsAsFile());
    EXPECT_EQ (manager.getCurrentUuid(), beta);
    EXPECT_EQ (manager.getCurrentName(), "Gamma..Delta");
    EXPECT_EQ (notified.count, 1);

    // A preset in a subfolder stays there and keeps the uuid it was addressed by.
    ASSERT_TRUE (manager.renamePreset ("user:Sub/Plain.preset", "Fancy"));
    EXPECT_TRUE (user.file ("Sub/Fancy.preset").existsAsFile());
    EXPECT_FALSE (user.file ("Sub/Plain.preset").exists());
    const auto* renamed = findPreset (manager, "user:Sub/Plain.preset");
    ASSERT_NE (renamed, nullptr);
    EXPECT_EQ (renamed->name, "Fancy");
    EXPECT_EQ (renamed->category, "Sub");
    EXPECT_EQ (manager.getPresets().size(), listBefore);
}

TEST (PresetSave, DeleteRemovesTheFileTheFavouriteAndTheCurrentPreset)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Keep", {}, {}, {}, {}).ok);
    const auto keep = manager.getCurrentUuid();
    ASSERT_TRUE (manager.savePreset ("Doomed", {}, {}, {}, {}).ok);
    const auto doomed = manager.getCurrentUuid();
    manager.setFavourite (doomed, true);
    manager.setFavourite (keep, true);

    EXPECT_FALSE (manager.deletePreset ("factory:Wall Room"));
    EXPECT_FALSE (manager.deletePreset ("no-such-uuid"));
    EXPECT_EQ (manager.getPresets().size(), 58u);

    ASSERT_TRUE (manager.deletePreset (doomed));
    EXPECT_FALSE (user.file ("Doomed.preset").exists());
    EXPECT_EQ (findPreset (manager, doomed), nullptr);
    EXPECT_EQ (manager.getCurrentUuid(), "");
    EXPECT_EQ (manager.getCurrentIndex(), -1);
    EXPECT_EQ (user.file (PresetManager::favouritesFileName).loadFileAsString(), keep);

    // Deleting another preset leaves the current one alone.
    ASSERT_TRUE (manager.loadPreset ("factory:Wall Room"));
    ASSERT_TRUE (manager.deletePreset (keep));
    EXPECT_EQ (manager.getCurrentUuid(), "factory:Wall Room");
    EXPECT_EQ (manager.getCurrentName(), "Wall Room");
}

// A delete rewrites the favourites whether or not the deleted preset was one, so what was
// read meanwhile is written out: here a legacy line that names a favourite already listed.
TEST (PresetSave, DeleteRewritesTheFavourites)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Plain", {}, {}, {}, {}).ok);
    const auto plain = manager.getCurrentUuid();
    const auto pump = findPresetNamed (manager, "Kick Rumble Pump")->uuid;

    const auto favourites = user.file (PresetManager::favouritesFileName);
    favourites.replaceWithText (pump + "\r\nSubtle\tKick Rumble Pump");

    ASSERT_TRUE (manager.deletePreset (plain));
    EXPECT_EQ (favourites.loadFileAsString(), pump);
    EXPECT_TRUE (findPreset (manager, pump)->favourite);
}

TEST (PresetSave, RevealCreatesTheFolderAndOpensIt)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    user.folder.deleteRecursively();
    juce::Array<juce::File> opened;
    manager.folderOpener = [&opened] (const juce::File& f) {
        opened.add (f);
        return true;
    };
    EXPECT_TRUE (manager.revealPresetFolder());
    EXPECT_TRUE (user.folder.isDirectory());
    ASSERT_EQ (opened.size(), 1);
    EXPECT_EQ (opened[0], user.folder);

    manager.folderOpener = [] (const juce::File&) { return false; };
    EXPECT_FALSE (manager.revealPresetFolder());
}

// An old bare state file is wrapped once, with a new uuid and its folder as category.
TEST (PresetSave, LegacyFilesAreMigratedOnce)
{
    UserPresetFolder user;
    user.folder.createDirectory();
    user.file ("Deep/Old One.preset").create();
    user.file ("Deep/Old One.preset").replaceWithText ("<PARAMS><PARAM id=\"env_thresh\" value=\"-27\"/></PARAMS>");
    user.write ("Wrapped.preset", "name=\"Wrapped\"");
    const auto wrappedBefore = user.file ("Wrapped.preset").loadFileAsString();

    juce::String firstText;
    {
        GrumboltLiteAudioProcessor processor;
        auto& manager = *processor.getPresetManager();
        const auto read = tarvo::presetfile::readFile (user.file ("Deep/Old One.preset"), "PARAMS");
        ASSERT_TRUE (read.has_value());
        EXPECT_FALSE (read->legacy);
        EXPECT_EQ (read->meta.uuid.length(), 36);
        EXPECT_EQ (read->meta.name, "Old One");
        EXPECT_EQ (read->meta.category, "Deep");
        EXPECT_EQ (read->meta.plugin, "Grbl");
        EXPECT_EQ ((float) read->state.getChildWithProperty ("id", "env_thresh")["value"], -27.0f);
        EXPECT_NE (findPreset (manager, read->meta.uuid), nullptr);
        EXPECT_EQ (user.file ("Wrapped.preset").loadFileAsString(), wrappedBefore);
        EXPECT_TRUE (juce::Time::fromISO8601 (user.file (".migrated").loadFileAsString()).toMilliseconds() > 0);
        firstText = user.file ("Deep/Old One.preset").loadFileAsString();
    }

    // A second start finds the marker and changes nothing, even a file put back in the old form.
    user.file ("Late.preset").replaceWithText ("<PARAMS/>");
    const auto before = snapshotOf (user.folder);
    GrumboltLiteAudioProcessor again;
    EXPECT_EQ (snapshotOf (user.folder), before);
    EXPECT_EQ (user.file ("Deep/Old One.preset").loadFileAsString(), firstText);
}
