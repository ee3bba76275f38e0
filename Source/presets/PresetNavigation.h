#pragma once

#include "PresetLibrary.h"

#include <atomic>
#include <vector>

namespace tarvo
{
// The order the browser steps through presets in, and the filtered cycle it steps through.
// Both are lists of indexes into the preset list, in navigation order: factory before user,
// favourites first, then by name ignoring case (names equal but for case by their case); the
// category plays no part. Rebuilt on the message thread whenever the list, the favourites or
// the filter change; the deferred requests may come from any thread.
class PresetNavigation
{
public:
    // Which presets the browser steps through; an empty or false field switches its condition off.
    struct CycleFilter
    {
        bool fav = false;
        juce::String cat;
        juce::String source; // "factory" or "user"
        juce::StringArray tags;
    };

    static bool passes (const PresetLibrary::PresetInfo& preset, const CycleFilter& filter);

    void rebuildCycle (const std::vector<PresetLibrary::PresetInfo>& presets, const CycleFilter& filter);

    const std::vector<int>& getCycle() const { return cycle; }
    const std::vector<int>& getFullOrder() const { return fullOrder; }

    // The preset index delta steps away from the current one, wrapping around, in the cycle
    // (the full order when no preset passes the filter). From a preset that is not in the
    // list, the first step forward lands on its first entry and the first step back on its
    // last. -1 when there is nothing to step through.
    int stepFrom (int currentIndex, int delta) const;
    // The preset index at this position of the cycle (the full order when the cycle is
    // empty), the last one for a position beyond it; -1 when there is nothing or the position is
    // negative.
    int atPosition (int position) const;

    // A deferred navigation request, from any thread; a position wins over a step.
    struct Request
    {
        int position = -1;
        int step = 0;
    };
    void requestCyclePosition (int position) { pendingPosition = position; }
    void requestStep (int delta) { pendingStep = delta; }
    // The request stored so far, which is cleared.
    Request takeRequest() { return { pendingPosition.exchange (-1), pendingStep.exchange (0) }; }

private:
    const std::vector<int>& navigationList() const { return cycle.empty() ? fullOrder : cycle; }

    std::vector<int> cycle;
    std::vector<int> fullOrder;
    std::atomic<int> pendingStep { 0 };
    std::atomic<int> pendingPosition { -1 };
};
} // namespace tarvo
