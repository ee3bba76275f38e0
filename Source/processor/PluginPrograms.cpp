// The host's programs: the factory presets, as hosts list them in their own preset menus.

#include "PluginProcessor.h"

int GrumboltLiteAudioProcessor::getNumPrograms()
{
    // The framework's clients expect at least one program.
    return presetManager != nullptr ? juce::jmax (1, (int) presetManager->getFactoryPresets().size()) : 1;
}

const juce::String GrumboltLiteAudioProcessor::getProgramName (int index)
{
    if (presetManager == nullptr || ! juce::isPositiveAndBelow (index, (int) presetManager->getFactoryPresets().size()))
        return {};
    return presetManager->getFactoryPresets()[(size_t) index].name;
}

int GrumboltLiteAudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void GrumboltLiteAudioProcessor::setCurrentProgram (int index)
{
    if (presetManager == nullptr || ! juce::isPositiveAndBelow (index, (int) presetManager->getFactoryPresets().size()))
        return;

    // Only noted, on every thread: the load is left to the message loop, after the host's call
    // returned. Loading inside it would send the host parameter edits from inside its own call,
    // the kind of call a host may hold a lock over (Ardour 7.3 hangs on a restart sent from
    // inside its state call).
    currentProgram.store (index);
    pendingProgram.store (index);
}

void GrumboltLiteAudioProcessor::runHostRequests()
{
    if (const int index = pendingProgram.exchange (-1); index >= 0)
        loadProgram (index);
    if (undoStateDue.exchange (false))
        sendUndoState();
}

// As the page's browser loads a preset after the mark its pointer press takes, so UNDO takes
// the program change back; the page hears of the change it cannot have marked.
void GrumboltLiteAudioProcessor::loadProgram (int index)
{
    undoMark();
    presetManager->loadPreset (presetManager->getFactoryPresets()[(size_t) index].uuid);
    sendUndoState();
}
