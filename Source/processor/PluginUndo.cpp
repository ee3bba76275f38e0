// The processor's undo history: snapshots of the preset state with the preset browser's current
// preset, taken before every gesture on the page and stepped through by its undo and redo.

#include "PluginProcessor.h"

namespace
{
bool sameState (const juce::ValueTree& a, const juce::ValueTree& b)
{
    return a == b || (a.isValid() && b.isValid() && a.isEquivalentTo (b));
}

void appendBounded (std::vector<GrumboltLiteAudioProcessor::UndoSnapshot>& history,
                    GrumboltLiteAudioProcessor::UndoSnapshot snapshot)
{
    history.push_back (std::move (snapshot));
    if (history.size() > (size_t) GrumboltLiteAudioProcessor::maxUndoEntries)
        history.erase (history.begin());
}
} // namespace

GrumboltLiteAudioProcessor::UndoSnapshot GrumboltLiteAudioProcessor::takeSnapshot()
{
    UndoSnapshot snapshot;
    snapshot.state = createPresetState();
    if (presetManager != nullptr)
    {
        const auto ref = presetManager->getCurrentRef();
        snapshot.presetUuid = ref.uuid;
        snapshot.presetModified = ref.modified;
        snapshot.presetSaveCount = ref.saveCount;
    }
    return snapshot;
}

juce::var GrumboltLiteAudioProcessor::getUndoState()
{
    bool canUndo = false, canRedo = false;
    juce::ValueTree onlyEntry;
    {
        const juce::ScopedLock sl (undoLock);
        canRedo = ! redoHistory.empty();
        canUndo = undoHistory.size() >= 2;
        if (undoHistory.size() == 1)
            onlyEntry = undoHistory.front().state;
    }
    // A single entry equal to the present state would only be dropped by an undo.
    if (onlyEntry.isValid())
        canUndo = ! sameState (onlyEntry, createPresetState());

    auto* object = new juce::DynamicObject();
    object->setProperty ("canUndo", canUndo);
    object->setProperty ("canRedo", canRedo);
    return juce::var (object);
}

void GrumboltLiteAudioProcessor::undoMark()
{
    auto snapshot = takeSnapshot();
    {
        const juce::ScopedLock sl (undoLock);

        // Still at what an undo or redo produced: the redo history stays reachable. The first
        // mark after a real change discards it.
        if (! redoHistory.empty() && lastApplied.isValid() && ! sameState (lastApplied, snapshot.state))
        {
            redoHistory.clear();
            lastApplied = {};
        }

        if (! undoHistory.empty() && sameState (undoHistory.back().state, snapshot.state))
        {
            auto& newest = undoHistory.back();
            newest.presetUuid = snapshot.presetUuid;
            newest.presetModified = snapshot.presetModified;
            newest.presetSaveCount = snapshot.presetSaveCount;
        }
        else
        {
            appendBounded (undoHistory, std::move (snapshot));
        }
    }

    if (undoStateCallback)
        undoStateCallback (getUndoState());
}

juce::var GrumboltLiteAudioProcessor::undo() { return stepHistory (undoHistory, redoHistory); }

juce::var GrumboltLiteAudioProcessor::redo() { return stepHistory (redoHistory, undoHistory); }

juce::var GrumboltLiteAudioProcessor::stepHistory (std::vector<UndoSnapshot>& from, std::vector<UndoSnapshot>& to)
{
    auto present = takeSnapshot();
    UndoSnapshot target;
    {
        const juce::ScopedLock sl (undoLock);

        // Entries equal to the present state would make the step change nothing.
        while (! from.empty() && sameState (from.back().state, present.state))
            from.pop_back();
        if (from.empty())
            return getUndoState();

        appendBounded (to, std::move (present));
        target = std::move (from.back());
        from.pop_back();
    }

    applyPresetState (target.state);
    if (presetManager != nullptr)
        presetManager->restorePresetRef ({ target.presetUuid, target.presetModified, target.presetSaveCount });

    {
        const juce::ScopedLock sl (undoLock);
        lastApplied = target.state;
    }
    return getUndoState();
}

void GrumboltLiteAudioProcessor::clearUndoHistory()
{
    {
        const juce::ScopedLock sl (undoLock);
        undoHistory.clear();
        redoHistory.clear();
        lastApplied = {};
        if (presetManager != nullptr)
            presetManager->forgetSaveCounts();
    }

    // The page's UNDO and REDO go out with the history. A host loads state on a thread of its
    // choice; the page is told on the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
        sendUndoState();
    else
        undoStateDue.store (true);
}

void GrumboltLiteAudioProcessor::sendUndoState()
{
    if (undoStateCallback)
        undoStateCallback (getUndoState());
}
