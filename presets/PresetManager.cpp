#include "PresetManager.h"

#include "SafeFile.h"
#include "XmlGuard.h"

#include <algorithm>

namespace tarvo
{
namespace
{
constexpr const char* userUuidPrefix = "user:";

// Room for ".preset" and the temporary file's "_temp" + 8 hex digits within the 255 bytes a
// file name may have.
constexpr int maxNameBytes = 200;

// A favourites file holds one uuid a line; a few thousand favourites are a few hundred kB.
constexpr juce::int64 maxFavouritesFileBytes = 4 << 20;

juce::String presetWildcard() { return juce::String ("*.") + presetfile::fileExtension; }

// Files only, down every subfolder, following links but never round a cycle of them.
juce::RangedDirectoryIterator presetFilesIn (const juce::File& folder)
{
    return juce::RangedDirectoryIterator (folder, true, presetWildcard(), juce::File::findFiles,
                                          juce::File::FollowSymlinks::noCycles);
}

// The longest uuid a preset can have: "user:" and a path within the folder.
constexpr int maxUuidLength = 4096;

// A favourite is one line of the favourites file, and a tab in it marks an old entry: a uuid
// with a line break or a tab could not be read back as itself. No preset has a longer uuid, so
// a longer one would only grow the file.
bool isStorableUuid (const juce::String& uuid)
{
    return uuid.isNotEmpty() && uuid.length() <= maxUuidLength && ! uuid.containsAnyOf ("\r\n\t");
}

struct Keys
{
    const juce::Identifier current { "current" }, filter { "filter" }, cycle { "cycle" }, presets { "presets" };
    const juce::Identifier uuid { "uuid" }, name { "name" }, category { "category" }, modified { "modified" },
        index { "index" }, cycleIndex { "cycleIndex" };
    const juce::Identifier fav { "fav" }, cat { "cat" }, source { "source" }, tags { "tags" };
    const juce::Identifier author { "author" }, description { "description" }, favorite { "favorite" },
        readonly { "readonly" };
};

const Keys& keys()
{
    static const Keys k;
    return k;
}

juce::var tagArray (const juce::StringArray& tags)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (tags.size());
    for (const auto& tag : tags)
        array.add (tag);
    return array;
}
} // namespace

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, juce::String makerName, juce::String productName,
                              juce::String code, juce::String version, FactoryProvider provider)
    : parameterState (state),
      maker (std::move (makerName)),
      product (std::move (productName)),
      pluginCode (std::move (code)),
      pluginVersion (std::move (version)),
      factoryProvider (std::move (provider))
{
    // Creates the shared weak-reference record now, on the owner's thread, rather than in the
    // first deferred call, which may come from a host thread.
    juce::WeakReference<PresetManager> { this };

    if (factoryProvider)
        factoryPresets = factoryProvider();

    loadFavourites();
    migrateLegacyFiles();
    rescan();

    for (const auto& child : parameterState.state)
        parameterState.addParameterListener (child.getProperty ("id").toString(), this);

    startTimer (timerIntervalMs);
}

PresetManager::~PresetManager()
{
    stopTimer();
    cancelPendingUpdate();
    for (const auto& child : parameterState.state)
        parameterState.removeParameterListener (child.getProperty ("id").toString(), this);
}

juce::File PresetManager::getUserPresetDir (const juce::String& makerName, const juce::String& productName)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (makerName)
        .getChildFile (productName)
        .getChildFile ("Presets");
}

juce::String PresetManager::makeLegalName (const juce::String& name)
{
    // Control characters are invisible in the list and refused by some file systems; the
    // framework's legal name keeps them.
    std::vector<juce::juce_wchar> visible;
    visible.reserve ((size_t) name.length() + 1);
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c >= 0x20 && ! (c >= 0x7f && c < 0xa0))
            visible.push_back (c);
    }
    visible.push_back (0);

    // The legal name has no separators left, but "." and ".." still name folders and a leading
    // dot hides the file (or makes it ".favourites.preset" beside the real ".favourites").
    auto legal = juce::File::createLegalFileName (juce::String (juce::CharPointer_UTF32 (visible.data()))).trim();
    while (legal.startsWithChar ('.'))
        legal = legal.substring (1).trimStart();

    // The framework limits characters; the file system limits bytes.
    while (legal.getNumBytesAsUTF8() > (size_t) maxNameBytes)
        legal = legal.dropLastCharacters (1);
    return legal.trimEnd();
}

//==============================================================================================
void PresetManager::migrateLegacyFiles()
{
    const auto folder = getUserPresetDir();
    const auto marker = folder.getChildFile (migratedMarkerName);
    const auto writeMarker = [&marker] {
        SafeFile::replaceWithText (marker, juce::Time::getCurrentTime().toISO8601 (true));
    };

    if (! folder.isDirectory())
    {
        if (folder.createDirectory())
            writeMarker();
        return;
    }
    if (marker.exists())
        return;

    const auto stateType = parameterState.state.getType();
    for (const auto& entry : presetFilesIn (folder))
    {
        const auto file = entry.getFile();
        const auto read = presetfile::readFile (file, stateType);
        if (! read || ! read->legacy)
            continue;

        auto meta = read->meta;
        meta.uuid = presetfile::newUuid();
        meta.category = file.getParentDirectory() != folder ? file.getParentDirectory().getFileName() : juce::String();
        meta.plugin = pluginCode;
        meta.pluginName = product;
        meta.pluginVersion = pluginVersion;
        meta.created = juce::Time::getCurrentTime().toISO8601 (true);

        // A file that cannot be rewritten stays as it was; it still reads in its old form.
        if (auto stateXml = read->state.createXml())
            presetfile::writeFile (*presetfile::wrap (meta, std::move (stateXml)), file);
    }
    writeMarker();
}

void PresetManager::rescan()
{
    lastDiskSignature = diskSignature();
    presets.clear();

    for (const auto& factory : factoryPresets)
    {
        PresetInfo info;
        info.uuid = factory.uuid;
        info.name = factory.name;
        info.category = factory.category;
        info.tags = factory.tags;
        info.author = factory.author;
        info.description = factory.description;
        info.source = sourceFactory;
        info.readonly = true;
        info.stateXml = factory.stateXml;
        presets.push_back (std::move (info));
    }

    const auto folder = getUserPresetDir();
    folder.createDirectory();

    const auto stateType = parameterState.state.getType();
    for (const auto& entry : presetFilesIn (folder))
    {
        const auto file = entry.getFile();
        const auto read = presetfile::readFile (file, stateType);
        if (! read || (read->meta.plugin.isNotEmpty() && read->meta.plugin != pluginCode))
            continue;

        PresetInfo info;
        info.uuid = read->meta.uuid.isNotEmpty() ? read->meta.uuid : userUuidPrefix + file.getRelativePathFrom (folder);
        info.name = read->meta.name;
        info.category = read->meta.category;
        if (info.category.isEmpty() && file.getParentDirectory() != folder)
            info.category = file.getParentDirectory().getFileName();
        info.tags = read->meta.tags;
        info.author = read->meta.author;
        info.description = read->meta.description;
        info.source = sourceUser;
        info.readonly = false;
        info.file = file;
        presets.push_back (std::move (info));
    }

    resolveLegacyFavourites();
    applyFavouriteFlags();

    std::stable_sort (presets.begin(), presets.end(), [] (const PresetInfo& a, const PresetInfo& b) {
        if (a.source != b.source)
            return a.source < b.source;
        if (const int c = a.category.compare (b.category); c != 0)
            return c < 0;
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    {
        const juce::ScopedLock sl (lock);
        currentIndex = currentUuid.isNotEmpty() ? indexOf (currentUuid) : -1;
    }

    rebuildCycle();
}

juce::String PresetManager::diskSignature() const
{
    const auto folder = getUserPresetDir();
    juce::StringArray lines;

    const auto line = [] (const juce::String& path, juce::int64 time, juce::int64 size) {
        return path + "|" + juce::String (time) + "|" + juce::String (size);
    };

    if (folder.isDirectory())
        for (const auto& entry : presetFilesIn (folder))
            lines.add (line (entry.getFile().getRelativePathFrom (folder), entry.getModificationTime().toMilliseconds(),
                             entry.getFileSize()));

    const auto favourites = favouritesFile();
    const bool hasFavourites = favourites.existsAsFile();
    lines.add (line (favouritesFileName, hasFavourites ? favourites.getLastModificationTime().toMilliseconds() : 0,
                     hasFavourites ? favourites.getSize() : 0));

    lines.sort (false);
    return lines.joinIntoString ("\n");
}

bool PresetManager::refreshIfChanged()
{
    if (diskSignature() == lastDiskSignature)
        return false;
    loadFavourites();
    rescan();
    return true;
}

int PresetManager::indexOf (const juce::String& uuid) const
{
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].uuid == uuid)
            return (int) i;
    return -1;
}

int PresetManager::getSaveCount (const juce::String& uuid) const
{
    const juce::ScopedLock sl (lock);
    const auto found = saveCounts.find (uuid);
    return found != saveCounts.end() ? found->second : 0;
}

//==============================================================================================
// Names are one preset whatever their letter case (the page asks before replacing "Beta Wall"
// with "BETA WALL"). On a file system that tells the two apart, the file already there under
// the other case is the one replaced, so the preset keeps its identity instead of being listed
// twice.
juce::File PresetManager::fileForName (const juce::File& folder, const juce::String& fileName)
{
    const auto exact = folder.getChildFile (fileName + "." + presetfile::fileExtension);
    if (exact.exists())
        return exact;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase (exact.getFileName()))
            return entry.getFile();
    return exact;
}

PresetManager::SaveResult PresetManager::savePreset (const juce::String& name, const juce::String& category,
                                                     const juce::StringArray& tags, const juce::String& description,
                                                     const juce::String& author)
{
    const auto fileName = makeLegalName (name);
    if (fileName.isEmpty())
        return { false, errorInvalidName };

    const auto folder = getUserPresetDir();
    folder.createDirectory();
    const auto target = fileForName (folder, fileName);

    // Saving under an existing name replaces that preset and keeps its identity. A file there
    // that is no preset of ours (unreadable, or another plug-in's) is not in the list, so the
    // user cannot know it would be lost: it is never overwritten.
    juce::String uuid;
    if (target.exists())
    {
        const auto existing = target.existsAsFile() ? presetfile::readFile (target, parameterState.state.getType())
                                                    : std::nullopt;
        if (! existing || (existing->meta.plugin.isNotEmpty() && existing->meta.plugin != pluginCode))
            return { false, errorWrite };
        uuid = existing->meta.uuid;
    }
    if (uuid.isEmpty())
        uuid = presetfile::newUuid();

    PresetMeta meta;
    meta.uuid = uuid;
    meta.name = fileName;
    meta.category = category.trim();
    meta.tags = presetfile::tagsFromString (tags.joinIntoString (","));
    meta.author = author.trim();
    meta.description = description.trim();
    meta.plugin = pluginCode;
    meta.pluginName = product;
    meta.pluginVersion = pluginVersion;
    meta.created = juce::Time::getCurrentTime().toISO8601 (true);

    const auto state = stateCapture ? stateCapture() : parameterState.copyState();
    auto stateXml = state.isValid() ? state.createXml() : nullptr;
    if (stateXml == nullptr)
        return { false, errorSerialize };

    // A file the scan would refuse to read would be a save that silently vanishes.
    const auto text = presetfile::wrap (meta, std::move (stateXml))->toString (presetfile::writerFormat());
    if ((juce::int64) text.getNumBytesAsUTF8() > presetfile::maxFileBytes || ! SafeFile::replaceWithText (target, text))
        return { false, errorWrite };

    {
        const juce::ScopedLock sl (lock);
        ++saveCounts[uuid];
    }
    rescan();
    setCurrent (uuid);
    modified = false;
    notifyChanged();
    return { true, {} };
}

bool PresetManager::renamePreset (const juce::String& uuid, const juce::String& newName)
{
    const int index = indexOf (uuid);
    if (uuid.isEmpty() || index < 0 || presets[(size_t) index].source != sourceUser)
        return false;

    const auto fileName = makeLegalName (newName);
    if (fileName.isEmpty())
        return false;

    const auto oldFile = presets[(size_t) index].file;
    const auto target = oldFile.getParentDirectory().getChildFile (fileName + "." + presetfile::fileExtension);
    if (target.exists())
        return false;

    if (const auto read = presetfile::readFile (oldFile, parameterState.state.getType()))
    {
        auto meta = read->meta;
        meta.name = fileName;
        if (meta.uuid.isEmpty())
            meta.uuid = uuid;
        if (meta.plugin.isEmpty())
        {
            meta.plugin = pluginCode;
            meta.pluginName = product;
            meta.pluginVersion = pluginVersion;
        }
        auto stateXml = read->state.createXml();
        if (stateXml == nullptr || ! presetfile::writeFile (*presetfile::wrap (meta, std::move (stateXml)), target))
            return false;

        // Both files would list the preset twice under one uuid.
        if (! oldFile.deleteFile())
        {
            target.deleteFile();
            return false;
        }
    }
    else if (! oldFile.moveFileTo (target))
    {
        return false;
    }

    const bool wasCurrent = getCurrentIndex() == index;
    rescan();
    if (wasCurrent)
        setCurrent (uuid);
    notifyChanged();
    return true;
}

bool PresetManager::deletePreset (const juce::String& uuid)
{
    const int index = indexOf (uuid);
    if (uuid.isEmpty() || index < 0 || presets[(size_t) index].source != sourceUser)
        return false;

    if (! presets[(size_t) index].file.deleteFile())
        return false;

    // Read first, so favourites another instance added meanwhile survive the rewrite. The file is
    // written whether or not the preset was a favourite, so what was read is written out in its
    // current form (legacy lines resolved, lines no uuid can be dropped).
    loadFavourites();
    resolveLegacyFavourites();
    favourites.erase (uuid);
    saveFavourites();

    const bool wasCurrent = getCurrentIndex() == index;
    rescan();
    if (wasCurrent)
        setCurrent ({});
    notifyChanged();
    return true;
}

bool PresetManager::revealPresetFolder()
{
    const auto folder = getUserPresetDir();
    if (! folder.createDirectory() || ! folder.isDirectory())
        return false;

    if (folderOpener)
        return folderOpener (folder);

#if JUCE_LINUX || JUCE_BSD
    // The opener gets the path as its own argument, never through a shell. The previous opener
    // is asked whether it ended, which also collects its exit status.
    if (fileBrowserProcess != nullptr)
        fileBrowserProcess->isRunning();
    fileBrowserProcess = std::make_unique<juce::ChildProcess>();
    return fileBrowserProcess->start (juce::StringArray { "xdg-open", folder.getFullPathName() }, 0);
#else
    return folder.startAsProcess();
#endif
}

//==============================================================================================
bool PresetManager::loadPreset (const juce::String& uuid)
{
    if (uuid.isEmpty())
        return false;

    const int index = indexOf (uuid);
    if (index < 0)
        return false;
    const auto& preset = presets[(size_t) index];

    const auto stateType = parameterState.state.getType();
    juce::ValueTree tree;
    if (preset.source == sourceUser)
    {
        const auto read = presetfile::readFile (preset.file, stateType);
        if (! read)
            return false;
        tree = read->state;
    }
    else if (const auto xml = XmlGuard::parse (preset.stateXml))
    {
        tree = juce::ValueTree::fromXml (*xml);
    }
    if (! tree.hasType (stateType))
        return false;

    applyTree (tree);
    setCurrent (uuid);
    notifyChanged();
    return true;
}

void PresetManager::loadAdjacent (int delta)
{
    if (delta == 0)
        return;

    refreshIfChanged();

    const auto& list = navigationList();
    if (list.empty())
        return;

    const auto n = (juce::int64) list.size();
    const int current = getCurrentIndex();
    const auto found = std::find (list.begin(), list.end(), current);
    juce::int64 position = current >= 0 && found != list.end() ? (juce::int64) (found - list.begin()) : (delta > 0 ? -1 : 0);
    position = ((position + delta) % n + n) % n;

    loadPreset (presets[(size_t) list[(size_t) position]].uuid);
}

void PresetManager::applyTree (const juce::ValueTree& tree)
{
    onMessageThread ([tree] (PresetManager& self) {
        if (! tree.hasType (self.parameterState.state.getType()))
            return;

        self.applying = true;
        auto copy = tree.createCopy();
        if (self.preApplyHook)
            self.preApplyHook (copy);
        if (self.stateApply)
            self.stateApply (copy);
        else
            self.parameterState.replaceState (copy);
        self.modified = false;

        self.postApplyingDone();
    });
}

void PresetManager::postApplyingDone()
{
    // Parameter notifications the apply queued arrive before this and are not edits.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PresetManager> (this)] {
        if (auto* manager = weak.get())
            manager->applying = false;
    });
}

void PresetManager::setCurrent (const juce::String& uuid)
{
    const juce::ScopedLock sl (lock);
    const int index = uuid.isNotEmpty() ? indexOf (uuid) : -1;
    currentIndex = index;
    currentUuid = uuid;
    currentName = index >= 0 ? presets[(size_t) index].name : juce::String();
    currentCategory = index >= 0 ? presets[(size_t) index].category : juce::String();
}

//==============================================================================================
void PresetManager::setCycleFilter (const CycleFilter& filter, bool notify)
{
    onMessageThread ([filter, notify] (PresetManager& self) {
        {
            const juce::ScopedLock sl (self.lock);
            self.cycleFilter = filter;
        }
        self.rebuildCycle();
        if (notify)
            self.notifyChanged();
    });
}

bool PresetManager::passes (const PresetInfo& preset, const CycleFilter& filter) const
{
    if (filter.fav && ! preset.favourite)
        return false;
    if (filter.cat.isNotEmpty() && preset.category != filter.cat)
        return false;
    for (const auto& tag : filter.tags)
        if (! preset.tags.contains (tag))
            return false;
    return filter.source.isEmpty() || filter.source == sourceName (preset.source);
}

void PresetManager::rebuildCycle()
{
    const auto filter = getCycleFilter();

    fullOrder.resize (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        fullOrder[i] = (int) i;

    // Factory before user, favourites first, then by name; the category plays no part.
    std::stable_sort (fullOrder.begin(), fullOrder.end(), [this] (int ia, int ib) {
        const auto& a = presets[(size_t) ia];
        const auto& b = presets[(size_t) ib];
        if (a.source != b.source)
            return a.source < b.source;
        if (a.favourite != b.favourite)
            return a.favourite;
        if (const int c = a.name.compareIgnoreCase (b.name); c != 0)
            return c < 0;
        return a.name.compare (b.name) < 0;
    });

    cycle.clear();
    for (const int index : fullOrder)
        if (passes (presets[(size_t) index], filter))
            cycle.push_back (index);
}

//==============================================================================================
void PresetManager::loadFavourites()
{
    favourites.clear();
    legacyFavourites.clear();

    const auto file = favouritesFile();
    if (! file.existsAsFile() || file.getSize() > maxFavouritesFileBytes)
        return;

    // The framework takes an overlong UTF-8 sequence for valid and keeps its bytes, while it
    // counts and writes a string by its characters: a uuid holding one would be written back
    // cut short. Re-encoded, every character is stored as the bytes that write back.
    const juce::String text (file.loadFileAsString().toUTF32());
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.isEmpty())
            continue;
        // A line that cannot be a stored uuid names no preset; kept, it would only be carried
        // along into every rewrite of the file.
        if (line.containsChar ('\t'))
            legacyFavourites.insert (line);
        else if (isStorableUuid (line))
            favourites.insert (line);
    }
}

void PresetManager::saveFavourites()
{
    const auto folder = getUserPresetDir();
    folder.createDirectory();

    juce::StringArray lines;
    for (const auto& uuid : favourites)
        lines.add (uuid);
    auto text = lines.joinIntoString ("\r\n");

    // The reader takes a byte order mark at the start of the file for the encoding's and drops
    // it: a first uuid that begins with that character gets a mark of the file's own before it.
    constexpr juce::juce_wchar byteOrderMark = 0xfeff;
    if (text[0] == byteOrderMark)
        text = juce::String::charToString (byteOrderMark) + text;
    SafeFile::replaceWithText (favouritesFile(), text);
}

void PresetManager::resolveLegacyFavourites()
{
    if (legacyFavourites.empty())
        return;
    if (presets.empty())
    {
        legacyFavourites.clear();
        return;
    }

    bool added = false;
    for (const auto& preset : presets)
        if (legacyFavourites.count (preset.category + "\t" + preset.name) > 0)
            added = favourites.insert (preset.uuid).second || added;
    legacyFavourites.clear();
    if (added)
        saveFavourites();
}

void PresetManager::applyFavouriteFlags()
{
    for (auto& preset : presets)
        preset.favourite = favourites.count (preset.uuid) > 0;
}

void PresetManager::setFavourite (const juce::String& uuid, bool on)
{
    if (! isStorableUuid (uuid))
        return;

    loadFavourites();
    resolveLegacyFavourites();
    if (on)
        favourites.insert (uuid);
    else
        favourites.erase (uuid);
    saveFavourites();
    applyFavouriteFlags();
    rebuildCycle();
    notifyChanged();
}

//==============================================================================================
void PresetManager::parameterChanged (const juce::String&, float)
{
    if (applying.load())
        return;
    if (! modified.exchange (true))
        notifyPending = true;
}

void PresetManager::timerCallback()
{
    if (notifyPending.exchange (false))
        notifyChanged();
}

void PresetManager::requestCyclePosition (int position)
{
    pendingPosition = position;
    triggerAsyncUpdate();
}

void PresetManager::requestStep (int delta)
{
    pendingStep = delta;
    triggerAsyncUpdate();
}

void PresetManager::handleAsyncUpdate()
{
    const int position = pendingPosition.exchange (-1);
    const int step = pendingStep.exchange (0);

    if (position >= 0)
    {
        refreshIfChanged();
        const auto& list = navigationList();
        if (list.empty())
            return;
        const auto& uuid = presets[(size_t) list[(size_t) std::min (position, (int) list.size() - 1)]].uuid;
        if (uuid != getCurrentUuid())
            loadPreset (uuid);
    }
    else if (step != 0)
    {
        loadAdjacent (step);
    }
}

//==============================================================================================
void PresetManager::restoreSession (const juce::ValueTree& session)
{
    CycleFilter filter;
    filter.fav = (bool) session.getProperty ("fav", false);
    filter.cat = session.getProperty ("cat").toString();
    filter.source = session.getProperty ("source").toString();
    // Stored joined with ","; split back as it is, empty pieces included.
    if (const auto tags = session.getProperty ("tags").toString(); tags.isNotEmpty())
        filter.tags = juce::StringArray::fromTokens (tags, ",", {});
    const auto uuid = session.getProperty ("uuid").toString();
    const bool wasModified = (bool) session.getProperty ("modified", false);

    onMessageThread ([filter, uuid, wasModified] (PresetManager& self) {
        {
            const juce::ScopedLock sl (self.lock);
            self.cycleFilter = filter;
        }
        self.rebuildCycle();
        const bool inList = uuid.isNotEmpty() && self.indexOf (uuid) >= 0;
        self.setCurrent (inList ? uuid : juce::String());
        self.modified = inList && wasModified;
        self.notifyChanged();
    });
}

void PresetManager::notifyExternalStateLoad()
{
    onMessageThread ([] (PresetManager& self) {
        self.setCurrent ({});
        self.modified = false;
        self.notifyChanged();
    });
}

void PresetManager::restorePresetRef (const PresetRef& ref)
{
    applying = true;
    setCurrent (ref.uuid.isNotEmpty() && indexOf (ref.uuid) >= 0 ? ref.uuid : juce::String());

    // Saved since the snapshot: the restored parameters are no longer what the file holds.
    const auto current = getCurrentRef();
    modified = current.uuid.isNotEmpty() && (ref.modified || current.saveCount != ref.saveCount);

    notifyPending = false;
    postApplyingDone();
    notifyChanged();
}

PresetManager::PresetRef PresetManager::getCurrentRef() const
{
    PresetRef ref;
    {
        const juce::ScopedLock sl (lock);
        ref.uuid = currentUuid;
        ref.modified = modified.load();
    }
    ref.saveCount = getSaveCount (ref.uuid);
    return ref;
}

void PresetManager::notifyChanged()
{
    onMessageThread ([] (PresetManager& self) {
        if (self.changeCallback)
            self.changeCallback();
    });
}

//==============================================================================================
juce::var PresetManager::getStateForUI() const
{
    const auto& k = keys();

    juce::String uuid, name, category;
    int index = -1;
    {
        const juce::ScopedLock sl (lock);
        uuid = currentUuid;
        name = currentName;
        category = currentCategory;
        index = currentIndex;
    }
    const auto found = index >= 0 ? std::find (cycle.begin(), cycle.end(), index) : cycle.end();
    const int cycleIndex = found != cycle.end() ? (int) (found - cycle.begin()) : -1;

    auto* current = new juce::DynamicObject();
    current->setProperty (k.uuid, uuid);
    current->setProperty (k.name, name);
    current->setProperty (k.category, category);
    current->setProperty (k.modified, modified.load());
    current->setProperty (k.index, index);
    current->setProperty (k.cycleIndex, cycleIndex);

    const auto cycleFilterNow = getCycleFilter();
    auto* filter = new juce::DynamicObject();
    filter->setProperty (k.fav, cycleFilterNow.fav);
    filter->setProperty (k.cat, cycleFilterNow.cat);
    filter->setProperty (k.source, cycleFilterNow.source);
    filter->setProperty (k.tags, tagArray (cycleFilterNow.tags));

    juce::Array<juce::var> cycleUuids;
    cycleUuids.ensureStorageAllocated ((int) cycle.size());
    for (const int i : cycle)
        cycleUuids.add (presets[(size_t) i].uuid);

    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) presets.size());
    for (const auto& preset : presets)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty (k.uuid, preset.uuid);
        entry->setProperty (k.name, preset.name);
        entry->setProperty (k.category, preset.category);
        entry->setProperty (k.tags, tagArray (preset.tags));
        entry->setProperty (k.author, preset.author);
        entry->setProperty (k.description, preset.description);
        entry->setProperty (k.source, sourceName (preset.source));
        entry->setProperty (k.favorite, preset.favourite);
        entry->setProperty (k.readonly, preset.readonly);
        list.add (juce::var (entry));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty (k.current, juce::var (current));
    object->setProperty (k.filter, juce::var (filter));
    object->setProperty (k.cycle, cycleUuids);
    object->setProperty (k.presets, list);
    return juce::var (object);
}

//==============================================================================================
juce::String PresetManager::getCurrentUuid() const
{
    const juce::ScopedLock sl (lock);
    return currentUuid;
}

juce::String PresetManager::getCurrentName() const
{
    const juce::ScopedLock sl (lock);
    return currentName;
}

juce::String PresetManager::getCurrentCategory() const
{
    const juce::ScopedLock sl (lock);
    return currentCategory;
}

int PresetManager::getCurrentIndex() const
{
    const juce::ScopedLock sl (lock);
    return currentIndex;
}

PresetManager::CycleFilter PresetManager::getCycleFilter() const
{
    const juce::ScopedLock sl (lock);
    return cycleFilter;
}

void PresetManager::onMessageThread (std::function<void (PresetManager&)> work)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        work (*this);
        return;
    }
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PresetManager> (this), work = std::move (work)] {
        if (auto* manager = weak.get())
            work (*manager);
    });
}
} // namespace tarvo
