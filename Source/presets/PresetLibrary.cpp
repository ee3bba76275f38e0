#include "PresetLibrary.h"

#include "storage/SafeFile.h"

#include <algorithm>

namespace tarvo
{
namespace
{
constexpr const char* userUuidPrefix = "user:";

// Room for ".preset" and the temporary file's "_temp" + 8 hex digits within the 255 bytes a
// file name may have.
constexpr int maxNameBytes = 200;

juce::String presetWildcard() { return juce::String ("*.") + presetfile::fileExtension; }

// Files only, down every subfolder, following links but never round a cycle of them.
juce::RangedDirectoryIterator presetFilesIn (const juce::File& folder)
{
    return juce::RangedDirectoryIterator (folder, true, presetWildcard(), juce::File::findFiles,
                                          juce::File::FollowSymlinks::noCycles);
}

// A file in a subfolder takes the subfolder's name as its category when it has none.
juce::String folderCategory (const juce::File& file, const juce::File& folder)
{
    return file.getParentDirectory() != folder ? file.getParentDirectory().getFileName() : juce::String();
}

juce::String signatureLine (const juce::String& path, juce::int64 timeMs, juce::int64 size)
{
    return path + "|" + juce::String (timeMs) + "|" + juce::String (size);
}

juce::String signatureLine (const juce::DirectoryEntry& entry, const juce::File& folder)
{
    return signatureLine (entry.getFile().getRelativePathFrom (folder), entry.getModificationTime().toMilliseconds(),
                          entry.getFileSize());
}

juce::String joinSignature (juce::StringArray lines)
{
    lines.sort (false);
    return lines.joinIntoString ("\n");
}
} // namespace

PresetLibrary::PresetLibrary (juce::Identifier type, juce::String makerName, juce::String productName, juce::String code,
                              juce::String version, std::vector<FactoryPreset> factory)
    : stateType (std::move (type)),
      maker (std::move (makerName)),
      product (std::move (productName)),
      pluginCode (std::move (code)),
      pluginVersion (std::move (version)),
      factoryPresets (std::move (factory))
{
}

juce::File PresetLibrary::getUserPresetDir (const juce::String& makerName, const juce::String& productName)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile (makerName)
        .getChildFile (productName)
        .getChildFile ("Presets");
}

juce::String PresetLibrary::makeLegalName (const juce::String& name)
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
void PresetLibrary::migrateLegacyFiles()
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

    for (const auto& entry : presetFilesIn (folder))
    {
        const auto file = entry.getFile();
        const auto read = presetfile::readFile (file, stateType);
        if (! read || ! read->legacy)
            continue;

        auto meta = read->meta;
        meta.uuid = presetfile::newUuid();
        meta.category = folderCategory (file, folder);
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

void PresetLibrary::rescan()
{
    // The signature of what this scan reads comes from the same listing: every preset file's
    // line as it was just before the file was read.
    juce::StringArray signatureLines { favouritesSignatureLine() };
    presets.clear();
    ++listVersion;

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
        info.state = factory.state;
        presets.push_back (std::move (info));
    }

    const auto folder = getUserPresetDir();
    folder.createDirectory();
    addUserPresets (folder, signatureLines);
    lastDiskSignature = joinSignature (signatureLines);

    std::stable_sort (presets.begin(), presets.end(), [] (const PresetInfo& a, const PresetInfo& b) {
        if (a.source != b.source)
            return a.source < b.source;
        if (const int c = a.category.compare (b.category); c != 0)
            return c < 0;
        return a.name.compareIgnoreCase (b.name) < 0;
    });
}

// The entries are appended in the order the files are found, whether read now or kept from the
// last scan, so ties of the sort fall as a full reading leaves them. A file is read again when
// its stamp differs from the last scan's or was not settled then; files gone are forgotten.
void PresetLibrary::addUserPresets (const juce::File& folder, juce::StringArray& signatureLines)
{
    const auto clockNow = FileStamp::clockNowNs();
    UserFileReads reads;
    reads.reserve (userFileReads.size());

    for (const auto& entry : presetFilesIn (folder))
    {
        const auto file = entry.getFile();
        const auto path = file.getFullPathName();
        signatureLines.add (signatureLine (entry, folder));

        // Stamped before it is read: a change during the read gives another stamp next time.
        const auto stamp = FileStamp::of (file);
        auto known = userFileReads.extract (path);
        const bool unchanged = stamp && ! known.empty() && known.mapped().settled && known.mapped().stamp == *stamp;

        auto read = unchanged ? std::move (known.mapped())
                              : UserFileRead { stamp.value_or (FileStamp {}), stamp && stamp->isSettledBefore (clockNow),
                                               readUserPreset (file, folder) };
        if (read.entry)
            presets.push_back (*read.entry);
        if (stamp)
            reads.insert_or_assign (path, std::move (read));
    }
    userFileReads = std::move (reads);
}

// Files that do not read as a preset, and those of another plug-in, are left out.
std::optional<PresetLibrary::PresetInfo> PresetLibrary::readUserPreset (const juce::File& file, const juce::File& folder) const
{
    const auto read = presetfile::readFile (file, stateType);
    if (! read || (read->meta.plugin.isNotEmpty() && read->meta.plugin != pluginCode))
        return std::nullopt;

    PresetInfo info;
    info.uuid = read->meta.uuid.isNotEmpty() ? read->meta.uuid : userUuidPrefix + file.getRelativePathFrom (folder);
    info.name = read->meta.name;
    info.category = read->meta.category.isNotEmpty() ? read->meta.category : folderCategory (file, folder);
    info.tags = read->meta.tags;
    info.author = read->meta.author;
    info.description = read->meta.description;
    info.source = sourceUser;
    info.readonly = false;
    info.file = file;
    return info;
}

juce::String PresetLibrary::favouritesSignatureLine() const
{
    const auto favourites = favouritesFile();
    const bool exists = favourites.existsAsFile();
    return signatureLine (favouritesFileName, exists ? favourites.getLastModificationTime().toMilliseconds() : 0,
                          exists ? favourites.getSize() : 0);
}

juce::String PresetLibrary::diskSignature() const
{
    const auto folder = getUserPresetDir();
    juce::StringArray lines;
    if (folder.isDirectory())
        for (const auto& entry : presetFilesIn (folder))
            lines.add (signatureLine (entry, folder));
    lines.add (favouritesSignatureLine());
    return joinSignature (lines);
}

int PresetLibrary::indexOf (const juce::String& uuid) const
{
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].uuid == uuid)
            return (int) i;
    return -1;
}

bool PresetLibrary::isListed (const juce::File& file) const
{
    return std::any_of (presets.begin(), presets.end(), [&file] (const PresetInfo& p) { return p.source == sourceUser && p.file == file; });
}

void PresetLibrary::setFavouriteFlags (const std::set<juce::String>& favourites)
{
    for (auto& preset : presets)
        preset.favourite = favourites.count (preset.uuid) > 0;
    ++listVersion;
}

//==============================================================================================
// Names are one preset whatever their letter case (the page asks before replacing "Beta Wall"
// with "BETA WALL"). On a file system that tells the two apart, the file already there under
// the other case is the one replaced, so the preset keeps its identity instead of being listed
// twice.
juce::File PresetLibrary::fileForName (const juce::File& folder, const juce::String& fileName)
{
    const auto exact = folder.getChildFile (fileName + "." + presetfile::fileExtension);
    if (exact.exists())
        return exact;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (entry.getFile().getFileName().equalsIgnoreCase (exact.getFileName()))
            return entry.getFile();
    return exact;
}

// The page asks before a save replaces another preset of the same name, and names it by what
// the list shows; the preset itself, when saved under its own name, is saved where it lies.
juce::File PresetLibrary::saveTarget (const juce::String& fileName, const juce::String& ownUuid) const
{
    const auto named = [&fileName] (const PresetInfo& p) {
        return p.source == sourceUser && makeLegalName (p.name).equalsIgnoreCase (fileName) && p.file.existsAsFile();
    };
    if (const int own = ownUuid.isNotEmpty() ? indexOf (ownUuid) : -1; own >= 0 && named (presets[(size_t) own]))
        return presets[(size_t) own].file;

    const auto top = fileForName (getUserPresetDir(), fileName);
    if (top.exists())
        return top;
    const auto elsewhere = std::find_if (presets.begin(), presets.end(), named);
    return elsewhere != presets.end() ? elsewhere->file : top;
}

PresetLibrary::SaveResult PresetLibrary::savePreset (const juce::String& name, const juce::String& category,
                                                     const juce::StringArray& tags, const juce::String& description,
                                                     const juce::String& author, const juce::String& ownUuid,
                                                     const std::function<juce::ValueTree()>& captureState)
{
    const auto fileName = makeLegalName (name);
    if (fileName.isEmpty())
        return { false, errorInvalidName, {} };

    getUserPresetDir().createDirectory();
    const auto target = saveTarget (fileName, ownUuid);

    // Saving under an existing name replaces that preset and keeps its identity. A file there
    // that the list does not hold (no preset of ours, or one that arrived after the last scan)
    // is one the user was never shown, so nobody agreed to lose it: it is never overwritten.
    juce::String uuid;
    if (target.exists())
    {
        const auto existing = target.existsAsFile() && isListed (target) ? presetfile::readFile (target, stateType) : std::nullopt;
        if (! existing || (existing->meta.plugin.isNotEmpty() && existing->meta.plugin != pluginCode))
            return { false, errorWrite, {} };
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

    const auto state = captureState();
    auto stateXml = state.isValid() ? state.createXml() : nullptr;
    if (stateXml == nullptr)
        return { false, errorSerialize, {} };

    // A file the scan would refuse to read would be a save that silently vanishes.
    const auto text = presetfile::wrap (meta, std::move (stateXml))->toString (presetfile::writerFormat());
    if ((juce::int64) text.getNumBytesAsUTF8() > presetfile::maxFileBytes || ! SafeFile::replaceWithText (target, text))
        return { false, errorWrite, {} };
    return { true, {}, uuid };
}

bool PresetLibrary::renamePreset (const juce::String& uuid, const juce::String& newName)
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

    if (const auto read = presetfile::readFile (oldFile, stateType))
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
        return true;
    }
    return oldFile.moveFileTo (target);
}

bool PresetLibrary::deletePresetFile (const juce::String& uuid)
{
    const int index = indexOf (uuid);
    if (uuid.isEmpty() || index < 0 || presets[(size_t) index].source != sourceUser)
        return false;
    return presets[(size_t) index].file.deleteFile();
}

bool PresetLibrary::revealPresetFolder (const std::function<bool (const juce::File&)>& opener)
{
    const auto folder = getUserPresetDir();
    if (! folder.createDirectory() || ! folder.isDirectory())
        return false;

    if (opener)
        return opener (folder);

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
} // namespace tarvo
