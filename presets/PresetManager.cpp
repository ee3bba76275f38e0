#include "PresetManager.h"

#include "XmlGuard.h"

#include <algorithm>

namespace tarvo
{
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, juce::String makerName, juce::String productName,
                              juce::String code, juce::String version, FactoryProvider factoryProvider)
    : parameterState (state),
      maker (std::move (makerName)),
      product (std::move (productName)),
      pluginCode (std::move (code)),
      pluginVersion (std::move (version))
{
    // Creates the shared weak-reference record now, on the owner's thread, rather than in the
    // first deferred call, which may come from a host thread.
    juce::WeakReference<PresetManager> { this };

    if (factoryProvider)
        factoryPresets = factoryProvider();

    rescan();

    for (const auto& child : parameterState.state)
        parameterState.addParameterListener (child.getProperty ("id").toString(), this);
}

PresetManager::~PresetManager()
{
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

void PresetManager::rescan()
{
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
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, juce::String ("*.") + presetfile::fileExtension,
                                                            juce::File::findFiles))
    {
        const auto file = entry.getFile();
        const auto read = presetfile::readFile (file, stateType);
        if (! read || (read->meta.plugin.isNotEmpty() && read->meta.plugin != pluginCode))
            continue;

        PresetInfo info;
        info.uuid = read->meta.uuid.isNotEmpty() ? read->meta.uuid : "user:" + file.getRelativePathFrom (folder);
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

    std::stable_sort (presets.begin(), presets.end(), [] (const PresetInfo& a, const PresetInfo& b) {
        if (a.source != b.source)
            return a.source < b.source;
        if (const int c = a.category.compare (b.category); c != 0)
            return c < 0;
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    const juce::ScopedLock sl (lock);
    currentIndex = -1;
    if (currentUuid.isNotEmpty())
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].uuid == currentUuid)
            {
                currentIndex = (int) i;
                break;
            }
}

bool PresetManager::loadPreset (const juce::String& uuid)
{
    if (uuid.isEmpty())
        return false;

    const auto found = std::find_if (presets.begin(), presets.end(), [&] (const PresetInfo& p) { return p.uuid == uuid; });
    if (found == presets.end())
        return false;

    const auto stateType = parameterState.state.getType();
    juce::ValueTree tree;
    if (found->source == sourceUser)
    {
        const auto read = presetfile::readFile (found->file, stateType);
        if (! read)
            return false;
        tree = read->state;
    }
    else if (const auto xml = XmlGuard::parse (found->stateXml))
    {
        tree = juce::ValueTree::fromXml (*xml);
    }
    if (! tree.isValid())
        return false;

    applyTree (tree);
    setCurrent (uuid);
    notifyChanged();
    return true;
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

        // Parameter notifications the apply queued arrive before this and are not edits.
        juce::MessageManager::callAsync ([weak = juce::WeakReference<PresetManager> (&self)] {
            if (auto* manager = weak.get())
                manager->applying = false;
        });
    });
}

void PresetManager::setCurrent (const juce::String& uuid)
{
    const juce::ScopedLock sl (lock);
    currentIndex = -1;
    currentUuid = uuid;
    currentName.clear();
    currentCategory.clear();

    if (uuid.isEmpty())
        return;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        if (presets[i].uuid == uuid)
        {
            currentIndex = (int) i;
            currentName = presets[i].name;
            currentCategory = presets[i].category;
            return;
        }
    }
}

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
        const bool inList = std::any_of (self.presets.begin(), self.presets.end(), [&] (const PresetInfo& p) { return p.uuid == uuid; });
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

void PresetManager::notifyChanged()
{
    onMessageThread ([] (PresetManager& self) {
        if (self.changeCallback)
            self.changeCallback();
    });
}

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

void PresetManager::parameterChanged (const juce::String&, float)
{
    if (! applying.load())
        modified = true;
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
