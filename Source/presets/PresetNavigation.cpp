/*
 * Builds the sorted full order and the filtered cycle as index lists into the preset list, and
 * maps a step or a cycle position onto a preset index in the cycle, or in the full order when the
 * cycle is empty.
 */
#include "PresetNavigation.h"

#include <algorithm>

namespace tarvo
{
bool PresetNavigation::passes (const PresetLibrary::PresetInfo& preset, const CycleFilter& filter)
{
    if (filter.fav && ! preset.favourite)
        return false;
    if (filter.cat.isNotEmpty() && preset.category != filter.cat)
        return false;
    // Every filter tag must be on the preset; extra preset tags do not matter.
    for (const auto& tag : filter.tags)
        if (! preset.tags.contains (tag))
            return false;
    return filter.source.isEmpty() || filter.source == PresetLibrary::sourceName (preset.source);
}

void PresetNavigation::rebuildCycle (const std::vector<PresetLibrary::PresetInfo>& presets, const CycleFilter& filter)
{
    fullOrder.resize (presets.size());
    for (size_t i = 0; i < presets.size(); ++i)
        fullOrder[i] = (int) i;

    std::stable_sort (fullOrder.begin(), fullOrder.end(), [&presets] (int ia, int ib) {
        const auto& a = presets[(size_t) ia];
        const auto& b = presets[(size_t) ib];
        if (a.source != b.source)
            return a.source < b.source;
        // Within one source favourites come first; exact name ties keep their list order because
        // the sort is stable.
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

int PresetNavigation::stepFrom (int currentIndex, int delta) const
{
    const auto& list = navigationList();
    if (list.empty())
        return -1;

    const auto n = (juce::int64) list.size();
    const auto found = std::find (list.begin(), list.end(), currentIndex);
    juce::int64 position = currentIndex >= 0 && found != list.end() ? (juce::int64) (found - list.begin())
                                                                    : (delta > 0 ? -1 : 0);
    // Adding n before the second modulo keeps negative steps in range: with 5 entries at position
    // 0, delta -1 gives ((-1 % 5) + 5) % 5 = 4.
    position = ((position + delta) % n + n) % n;
    return list[(size_t) position];
}

int PresetNavigation::atPosition (int position) const
{
    const auto& list = navigationList();
    if (list.empty() || position < 0)
        return -1;
    // A position past the end clamps: position 7 in a 3-entry list gives its last entry.
    return list[(size_t) std::min (position, (int) list.size() - 1)];
}
} // namespace tarvo
