/*
 * Turns a PresetManager's current preset, filter, cycle, order and list into nested var objects
 * for the preset page. The current preset is read under the manager's lock, the cycle is sent as
 * uuids and the full order as preset indexes. The list comes from the manager's cached page list,
 * built by makePresetList. Each state object carries a serial number.
 */
#include "PresetPageState.h"

#include "PresetManager.h"

#include <algorithm>
#include <atomic>

namespace tarvo
{
namespace
{
struct Keys
{
    const juce::Identifier current { "current" }, filter { "filter" }, cycle { "cycle" }, presets { "presets" },
        order { "order" }, serial { "serial" };
    const juce::Identifier uuid { "uuid" }, name { "name" }, category { "category" }, modified { "modified" },
        index { "index" }, cycleIndex { "cycleIndex" };
    const juce::Identifier fav { "fav" }, cat { "cat" }, source { "source" }, tags { "tags" };
    const juce::Identifier author { "author" }, description { "description" }, favorite { "favorite" },
        readonly { "readonly" };
};

const Keys& keys()
{
    // Built once on first use and shared, so the identifiers are not created again for every state
    // object.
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

juce::var currentObject (const PresetManager& manager)
{
    const auto& k = keys();

    juce::String uuid, name, category;
    int index = -1;
    {
        // JUCE critical sections are re-entrant, so the getters can take the lock again while it
        // is held here; holding it keeps the four values from one setCurrent.
        const juce::ScopedLock sl (manager.getLock());
        uuid = manager.getCurrentUuid();
        name = manager.getCurrentName();
        category = manager.getCurrentCategory();
        index = manager.getCurrentIndex();
    }
    const auto& cycle = manager.getCycle();
    const auto found = index >= 0 ? std::find (cycle.begin(), cycle.end(), index) : cycle.end();
    // The current preset's position in the cycle, -1 when it is filtered out or nothing is
    // current; index stays the list index.
    const int cycleIndex = found != cycle.end() ? (int) (found - cycle.begin()) : -1;

    auto* current = new juce::DynamicObject();
    current->setProperty (k.uuid, uuid);
    current->setProperty (k.name, name);
    current->setProperty (k.category, category);
    current->setProperty (k.modified, manager.isModified());
    current->setProperty (k.index, index);
    current->setProperty (k.cycleIndex, cycleIndex);
    return juce::var (current);
}

juce::var filterObject (const PresetManager::CycleFilter& cycleFilter)
{
    const auto& k = keys();
    auto* filter = new juce::DynamicObject();
    filter->setProperty (k.fav, cycleFilter.fav);
    filter->setProperty (k.cat, cycleFilter.cat);
    filter->setProperty (k.source, cycleFilter.source);
    filter->setProperty (k.tags, tagArray (cycleFilter.tags));
    return juce::var (filter);
}

juce::var presetObject (const PresetManager::PresetInfo& preset)
{
    const auto& k = keys();
    auto* entry = new juce::DynamicObject();
    entry->setProperty (k.uuid, preset.uuid);
    entry->setProperty (k.name, preset.name);
    entry->setProperty (k.category, preset.category);
    entry->setProperty (k.tags, tagArray (preset.tags));
    entry->setProperty (k.author, preset.author);
    entry->setProperty (k.description, preset.description);
    // Sent by name, the same name that CycleFilter::source is compared against.
    entry->setProperty (k.source, PresetManager::sourceName (preset.source));
    entry->setProperty (k.favorite, preset.favourite);
    entry->setProperty (k.readonly, preset.readonly);
    return juce::var (entry);
}
} // namespace

juce::var makePresetPageState (const PresetManager& manager)
{
    const auto& k = keys();
    const auto current = currentObject (manager);
    const auto filter = filterObject (manager.getCycleFilter());

    const auto& presets = manager.getPresets();
    juce::Array<juce::var> cycleUuids;
    cycleUuids.ensureStorageAllocated ((int) manager.getCycle().size());
    // The cycle goes out as uuids, the full order below as list indexes into the presets array.
    for (const int i : manager.getCycle())
        cycleUuids.add (presets[(size_t) i].uuid);

    juce::Array<juce::var> order;
    order.ensureStorageAllocated ((int) manager.getFullOrder().size());
    for (const int i : manager.getFullOrder())
        order.add (i);

    // One count for every instance still grows within each one's stream.
    static std::atomic<juce::int64> lastSerial { 0 };

    auto* object = new juce::DynamicObject();
    object->setProperty (k.current, current);
    object->setProperty (k.filter, filter);
    object->setProperty (k.cycle, cycleUuids);
    object->setProperty (k.presets, manager.getPageList());
    object->setProperty (k.order, order);
    // The counter is shared by all instances, so one instance's serials rise but skip the values
    // other instances took, such as 4, 7, 8.
    object->setProperty (k.serial, ++lastSerial);
    return juce::var (object);
}

juce::var makePresetList (const std::vector<PresetLibrary::PresetInfo>& presets)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) presets.size());
    for (const auto& preset : presets)
        list.add (presetObject (preset));
    return list;
}
} // namespace tarvo
