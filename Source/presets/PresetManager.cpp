/*
 * Keeps one instance's preset state in step. Rescan rebuilds the library's file list, the
 * favourites and the navigation order together, and each save, rename or delete rescans, fixes the
 * current preset and then notifies. Loading reads a preset's tree, applies it on the message
 * thread with the applying flag raised so the parameter callbacks it causes are not taken as
 * edits, and makes it current. Parameter edits only set atomic flags, and the 50 ms timer turns
 * them into one change notification. Navigation requests from any thread wait in the navigation
 * object until handleAsyncUpdate carries them out.
 */
#include "PresetManager.h"

#include "PresetPageState.h"

namespace tarvo
{
// The factory provider is called once here; without one the library starts with no factory
// presets. The favourites object needs the library's favourites file, which works because library
// is declared before favourites.
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, juce::String maker, juce::String product,
                              juce::String pluginCode, juce::String pluginVersion, FactoryProvider factoryProvider)
    : parameterState (state),
      library (state.state.getType(), std::move (maker), std::move (product), std::move (pluginCode), std::move (pluginVersion),
               factoryProvider ? factoryProvider() : std::vector<FactoryPreset>()),
      favourites (library.favouritesFile())
{
    // Creates the shared weak-reference record now, on the owner's thread, rather than in the
    // first deferred call, which may come from a host thread.
    juce::WeakReference<PresetManager> { this };

    library.migrateLegacyFiles();
    rescan();

    // Listens to each parameter named by an "id" property of the state tree's children; the
    // destructor removes the same set.
    for (const auto& child : parameterState.state)
        parameterState.addParameterListener (child.getProperty ("id").toString(), this);

    startTimer (timerIntervalMs);
}

PresetManager::~PresetManager()
{
    // Timer and async update are stopped first, so neither callback can run while the listeners
    // are being removed.
    stopTimer();
    cancelPendingUpdate();
    for (const auto& child : parameterState.state)
        parameterState.removeParameterListener (child.getProperty ("id").toString(), this);
}

//==============================================================================================
void PresetManager::rescan()
{
    // The scan stores the folder's signature, the favourites file's included: whatever another
    // instance starred before it would otherwise never count as a change.
    loadFavourites();
    library.rescan();
    // Legacy favourite entries can only be resolved against the freshly scanned list, and the
    // flags must be set before rebuildCycle, whose order puts favourites first.
    resolveLegacyFavourites();
    library.setFavouriteFlags (favourites.getUuids());

    {
        const juce::ScopedLock sl (lock);
        // The rescan may reorder the list or drop the preset, so the index is looked up again from
        // the uuid; a vanished uuid gives -1 while the uuid itself is kept.
        currentIndex = currentUuid.isNotEmpty() ? library.indexOf (currentUuid) : -1;
    }

    rebuildCycle();
}

bool PresetManager::refreshIfChanged()
{
    // loadAdjacent and handleAsyncUpdate call this first, so a step or position is resolved
    // against files another instance added or removed.
    if (! library.changedOnDisk())
        return false;
    rescan();
    return true;
}

int PresetManager::getSaveCount (const juce::String& uuid) const
{
    const juce::ScopedLock sl (lock);
    const auto found = saveCounts.find (uuid);
    return found != saveCounts.end() ? found->second : 0;
}

void PresetManager::forgetSaveCounts()
{
    const juce::ScopedLock sl (lock);
    saveCounts.clear();
}

PresetManager::SaveResult PresetManager::savePreset (const juce::String& name, const juce::String& category,
                                                     const juce::StringArray& tags, const juce::String& description,
                                                     const juce::String& author)
{
    // The current uuid lets saving the current preset under its own name overwrite its file; the
    // state is captured through the lambda, with stateCapture taking precedence over a copy of the
    // parameter state.
    const auto result = library.savePreset (name, category, tags, description, author, getCurrentUuid(), [this] {
        return stateCapture ? stateCapture() : parameterState.copyState();
    });
    if (! result.ok)
        return result;

    {
        const juce::ScopedLock sl (lock);
        // Counting before the rescan means a snapshot taken after this save holds a higher count
        // than one taken before it, which restorePresetRef treats as a change.
        ++saveCounts[result.uuid];
    }
    // The rescan picks up the new file before setCurrent looks its uuid up; modified is cleared
    // because the file now matches the parameters.
    rescan();
    setCurrent (result.uuid);
    modified = false;
    notifyChanged();
    return result;
}

bool PresetManager::renamePreset (const juce::String& uuid, const juce::String& newName)
{
    // Taken before the rescan can move the preset; comparing it with the still unchanged current
    // index tells whether the renamed preset was current.
    const int index = library.indexOf (uuid);
    if (! library.renamePreset (uuid, newName))
        return false;

    const bool wasCurrent = getCurrentIndex() == index;
    rescan();
    if (wasCurrent)
        setCurrent (uuid);
    notifyChanged();
    return true;
}

bool PresetManager::deletePreset (const juce::String& uuid)
{
    const int index = library.indexOf (uuid);
    if (! library.deletePresetFile (uuid))
        return false;

    // Read first, so favourites another instance added meanwhile survive the rewrite. The file is
    // written whether or not the preset was a favourite, so what was read is written out in its
    // current form (legacy lines resolved, lines no uuid can be dropped).
    favourites.setFavourite (library.getPresets(), uuid, false);

    const bool wasCurrent = getCurrentIndex() == index;
    rescan();
    if (wasCurrent)
        setCurrent ({});
    notifyChanged();
    return true;
}

//==============================================================================================
juce::ValueTree PresetManager::readState (const PresetInfo& preset) const
{
    const auto stateType = parameterState.state.getType();
    juce::ValueTree tree;
    // User presets are read from their file on each load, so edits made on disk since the scan are
    // used; factory presets use the state held in the list. A tree of another type becomes invalid
    // either way.
    if (preset.source == sourceUser)
    {
        if (const auto read = presetfile::readFile (preset.file, stateType))
            tree = read->state;
    }
    else
    {
        tree = preset.state;
    }
    return tree.hasType (stateType) ? tree : juce::ValueTree();
}

bool PresetManager::loadPreset (const juce::String& uuid)
{
    if (uuid.isEmpty())
        return false;

    const int index = library.indexOf (uuid);
    if (index < 0)
        return false;
    // An invalid tree means an unreadable or mistyped preset, and then neither the parameters nor
    // the current preset change.
    const auto tree = readState (getPresets()[(size_t) index]);
    if (! tree.isValid())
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
    if (const int index = navigation.stepFrom (getCurrentIndex(), delta); index >= 0)
        loadPreset (getPresets()[(size_t) index].uuid);
}

void PresetManager::applyTree (const juce::ValueTree& tree)
{
    // The tree is captured by value, so a posted apply still has it after the caller returns; the
    // type is checked again because applyTree is public.
    onMessageThread ([tree] (PresetManager& self) {
        if (! tree.hasType (self.parameterState.state.getType()))
            return;

        // Raised before the state is replaced so the parameter callbacks this sets off do not mark
        // the preset modified; postApplyingDone lowers it later. The hooks only see the copy, not
        // the caller's tree.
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
    // All four fields change under one lock so a reader holding getLock sees them from the same
    // call; an empty uuid skips the lookup and clears index, name and category.
    const juce::ScopedLock sl (lock);
    const int index = uuid.isNotEmpty() ? library.indexOf (uuid) : -1;
    currentIndex = index;
    currentUuid = uuid;
    currentName = index >= 0 ? getPresets()[(size_t) index].name : juce::String();
    currentCategory = index >= 0 ? getPresets()[(size_t) index].category : juce::String();
}

//==============================================================================================
void PresetManager::setCycleFilter (const CycleFilter& filter, bool notify)
{
    onMessageThread ([filter, notify] (PresetManager& self) {
        {
            const juce::ScopedLock sl (self.lock);
            // Written under the lock because getCycleFilter may read it from another thread; the
            // cycle is then rebuilt on the message thread.
            self.cycleFilter = filter;
        }
        self.rebuildCycle();
        if (notify)
            self.notifyChanged();
    });
}

void PresetManager::rebuildCycle()
{
    navigation.rebuildCycle (getPresets(), getCycleFilter());
}

void PresetManager::setFavourite (const juce::String& uuid, bool on)
{
    // A uuid the favourites file cannot store is ignored, so no flag, cycle or notification
    // changes.
    if (! PresetFavourites::isStorableUuid (uuid))
        return;

    favourites.setFavourite (getPresets(), uuid, on);
    library.setFavouriteFlags (favourites.getUuids());
    rebuildCycle();
    notifyChanged();
}

//==============================================================================================
void PresetManager::parameterChanged (const juce::String&, float)
{
    if (applying.load())
        return;
    // exchange returns the old flag, so only the edit that first marks the preset modified asks
    // for a notification; further edits while modified add none. Nothing is sent here because this
    // may be the audio thread.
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
    navigation.requestCyclePosition (position);
    // Each request overwrites the stored value, so of several made before the update runs only the
    // last one counts.
    triggerAsyncUpdate();
}

void PresetManager::requestStep (int delta)
{
    navigation.requestStep (delta);
    triggerAsyncUpdate();
}

void PresetManager::handleAsyncUpdate()
{
    const auto request = navigation.takeRequest();
    if (request.position >= 0)
    {
        refreshIfChanged();
        if (const int index = navigation.atPosition (request.position); index >= 0)
            loadIfNotCurrent (index);
    }
    else if (request.step != 0)
    {
        loadAdjacent (request.step);
    }
}

void PresetManager::loadIfNotCurrent (int index)
{
    const auto& uuid = getPresets()[(size_t) index].uuid;
    // Choosing the current preset again does not reload it, which would discard its edits and
    // clear the modified flag.
    if (uuid != getCurrentUuid())
        loadPreset (uuid);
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

    // The session is read on the caller's thread and applied on the message thread. A uuid no
    // longer in the list is dropped, and its modified flag with it.
    onMessageThread ([filter, uuid, wasModified] (PresetManager& self) {
        {
            const juce::ScopedLock sl (self.lock);
            self.cycleFilter = filter;
        }
        self.rebuildCycle();
        const bool inList = uuid.isNotEmpty() && self.library.indexOf (uuid) >= 0;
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
    // Raising applying stops parameter callbacks that arrive before postApplyingDone's posted call
    // from counting as an edit.
    applying = true;
    setCurrent (ref.uuid.isNotEmpty() && library.indexOf (ref.uuid) >= 0 ? ref.uuid : juce::String());

    // Saved since the snapshot: the restored parameters are no longer what the file holds.
    const auto current = getCurrentRef();
    // Example: a snapshot with save count 1 restored after a second save (count 2) comes back
    // modified even when the snapshot was not.
    modified = current.uuid.isNotEmpty() && (ref.modified || current.saveCount != ref.saveCount);

    // Dropped because notifyChanged below reports the change directly.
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
    return makePresetPageState (*this);
}

juce::var PresetManager::getPageList() const
{
    // The page list is cached against the library's list version; both are mutable so this const
    // getter can refresh them.
    if (pageListVersion != library.getListVersion())
    {
        pageList = makePresetList (getPresets());
        pageListVersion = library.getListVersion();
    }
    return pageList;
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
    // On the message thread the work runs before this returns; from any other thread it is posted
    // and runs later.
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
