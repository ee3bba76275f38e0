// The processor's undo history as the page drives it: marks before gestures, undo and redo of
// whole preset states, and the preset browser's current preset coming back with them.

#include "params/ParamID.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/UserPresetFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
struct UndoState
{
    bool canUndo, canRedo;
    bool operator== (const UndoState& o) const { return canUndo == o.canUndo && canRedo == o.canRedo; }
};

std::ostream& operator<< (std::ostream& out, const UndoState& s)
{
    return out << "{ canUndo " << s.canUndo << ", canRedo " << s.canRedo << " }";
}

UndoState stateOf (const juce::var& object)
{
    EXPECT_EQ (object.getDynamicObject()->getProperties().size(), 2);
    return { (bool) object["canUndo"], (bool) object["canRedo"] };
}

float cutoff (GrumboltLiteAudioProcessor& p) { return valueOf (p, ParamID::fltCutoff); }
} // namespace

TEST (Undo, MarkChangeUndoRedo)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;

    // Nothing recorded: nothing to do and nothing changes.
    setValue (processor, ParamID::fltCutoff, 300.0f);
    EXPECT_EQ (stateOf (processor.undo()), (UndoState { false, false }));
    EXPECT_EQ (stateOf (processor.redo()), (UndoState { false, false }));
    EXPECT_EQ (cutoff (processor), 300.0f);

    std::vector<UndoState> sent;
    processor.undoStateCallback = [&sent] (const juce::var& s) { sent.push_back (stateOf (s)); };

    processor.undoMark();
    EXPECT_EQ (sent, (std::vector<UndoState> { { false, false } })); // the mark equals the present state
    setValue (processor, ParamID::fltCutoff, 900.0f);
    EXPECT_EQ (stateOf (processor.getUndoState()), (UndoState { true, false }));

    EXPECT_EQ (stateOf (processor.undo()), (UndoState { false, true }));
    EXPECT_EQ (cutoff (processor), 300.0f);
    EXPECT_EQ (stateOf (processor.redo()), (UndoState { true, false }));
    EXPECT_EQ (cutoff (processor), 900.0f);
    EXPECT_EQ (stateOf (processor.undo()), (UndoState { false, true }));
    EXPECT_EQ (cutoff (processor), 300.0f);

    // Marking twice without a change keeps one entry, which equals the present state.
    processor.undoMark();
    processor.undoMark();
    EXPECT_EQ (stateOf (processor.getUndoState()), (UndoState { false, true }));
    EXPECT_EQ (sent.size(), 3u);
    EXPECT_EQ (stateOf (processor.undo()), (UndoState { false, true }));
    EXPECT_EQ (cutoff (processor), 300.0f);
    processor.undoStateCallback = nullptr;
}

TEST (Undo, HistoryKeepsTheNewest64States)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    const auto valueAt = [] (int i) { return 100.0f + 10.0f * (float) i; };

    setValue (processor, ParamID::fltCutoff, valueAt (0));
    for (int i = 0; i < 70; ++i)
    {
        processor.undoMark();
        setValue (processor, ParamID::fltCutoff, valueAt (i + 1));
    }

    int steps = 0;
    while (stateOf (processor.getUndoState()).canUndo)
    {
        processor.undo();
        ++steps;
        ASSERT_EQ (cutoff (processor), valueAt (70 - steps));
    }
    EXPECT_EQ (steps, 64);
    EXPECT_EQ (cutoff (processor), valueAt (6));

    // The redo side is bounded the same way and walks back up to the newest state.
    steps = 0;
    while (stateOf (processor.getUndoState()).canRedo)
    {
        processor.redo();
        ++steps;
    }
    EXPECT_EQ (steps, 64);
    EXPECT_EQ (cutoff (processor), valueAt (70));
}

// The first mark after an undo keeps the redo history while nothing changed, and drops it once
// something did.
TEST (Undo, RedoSurvivesAMarkUntilTheStateChanges)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    setValue (processor, ParamID::fltCutoff, 300.0f);
    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 600.0f);
    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 900.0f);

    processor.undo();
    EXPECT_EQ (cutoff (processor), 600.0f);
    processor.undoMark();
    EXPECT_TRUE (stateOf (processor.getUndoState()).canRedo);
    processor.redo();
    EXPECT_EQ (cutoff (processor), 900.0f);

    processor.undo();
    setValue (processor, ParamID::fltCutoff, 700.0f);
    processor.undoMark();
    EXPECT_EQ (stateOf (processor.getUndoState()), (UndoState { true, false }));
    processor.undo(); // the mark of 700 equals the present state and is dropped
    EXPECT_EQ (cutoff (processor), 600.0f);
    processor.undo();
    EXPECT_EQ (cutoff (processor), 300.0f);
}

TEST (Undo, StepsBringBackTheCurrentPresetAndItsModifiedFlag)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();

    // Edited preset, then another preset loaded: undo returns to the edited one.
    ASSERT_TRUE (manager.loadPreset ("factory:Tight Sub"));
    runPendingMessages();
    setValue (processor, ParamID::fltCutoff, 333.0f);
    ASSERT_TRUE (manager.isModified());
    processor.undoMark();
    ASSERT_TRUE (manager.loadPreset ("factory:Swell"));
    runPendingMessages();

    processor.undo();
    EXPECT_EQ (manager.getCurrentUuid(), "factory:Tight Sub");
    EXPECT_TRUE (manager.isModified());
    EXPECT_EQ (cutoff (processor), 333.0f);
    processor.redo();
    EXPECT_EQ (manager.getCurrentUuid(), "factory:Swell");
    EXPECT_FALSE (manager.isModified());
    EXPECT_EQ (cutoff (processor), 200.0f);

    // The parameter changes of the step itself are no edit, also once their messages arrive.
    runPendingMessages();
    manager.timerCallback();
    EXPECT_FALSE (manager.isModified());

    // Saved after the snapshot: the snapshot's parameters are no longer what the file holds.
    ASSERT_TRUE (manager.savePreset ("Mine", {}, {}, {}, {}).ok);
    const auto mine = manager.getCurrentUuid();
    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 444.0f);
    ASSERT_TRUE (manager.savePreset ("Mine", {}, {}, {}, {}).ok);
    EXPECT_EQ (manager.getSaveCount (mine), 2);
    processor.undo();
    EXPECT_EQ (manager.getCurrentUuid(), mine);
    EXPECT_TRUE (manager.isModified());
    EXPECT_EQ (cutoff (processor), 200.0f);

    // A snapshot naming a preset deleted since then restores no current preset.
    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 555.0f);
    ASSERT_TRUE (manager.deletePreset (mine));
    processor.undoMark();
    processor.undo();
    EXPECT_EQ (manager.getCurrentUuid(), "");
    EXPECT_FALSE (manager.isModified());
    EXPECT_EQ (cutoff (processor), 200.0f);
}

TEST (Undo, SnapshotsLeaveTheBypassAndHostLoadsClearTheHistory)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    EXPECT_FALSE (processor.takeSnapshot().state.getChildWithProperty ("id", ParamID::hostBypass).isValid());

    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 800.0f);
    setValue (processor, ParamID::hostBypass, 1.0f);
    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 900.0f);
    processor.undo();
    EXPECT_EQ (valueOf (processor, ParamID::hostBypass), 1.0f);
    EXPECT_EQ (cutoff (processor), 800.0f);

    // A chunk that is refused leaves the history; one that loads empties it.
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    const char garbage[] = "not a chunk";
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    EXPECT_EQ (stateOf (processor.getUndoState()), (UndoState { true, true }));
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (stateOf (processor.getUndoState()), (UndoState { false, false }));
    EXPECT_EQ (stateOf (processor.undo()), (UndoState { false, false }));
    EXPECT_EQ (cutoff (processor), 800.0f);
}

// A host load empties the history and with it every save count, which only snapshots compare:
// the counts of presets saved over a session do not pile up, and a save after the load still
// shows on undo.
TEST (Undo, HostLoadsForgetSaveCountsAndLaterSavesStillShow)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Mine", {}, {}, {}, {}).ok);
    const auto mine = manager.getCurrentUuid();
    ASSERT_EQ (manager.getSaveCount (mine), 1);

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    runPendingMessages();
    EXPECT_EQ (manager.getSaveCount (mine), 0);
    ASSERT_EQ (manager.getCurrentUuid(), mine);

    processor.undoMark();
    setValue (processor, ParamID::fltCutoff, 444.0f);
    ASSERT_TRUE (manager.savePreset ("Mine", {}, {}, {}, {}).ok);
    processor.undo();
    EXPECT_EQ (manager.getCurrentUuid(), mine);
    EXPECT_TRUE (manager.isModified());
}

// A host load empties the history, and the page's UNDO and REDO go out with it: the page hears
// so on the message thread, also when the host loads on a thread of its own.
TEST (Undo, HostLoadsTellThePageTheHistoryIsEmpty)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    for (const bool fromAnotherThread : { false, true })
    {
        SCOPED_TRACE (fromAnotherThread ? "loaded on another thread" : "loaded on the message thread");
        processor.undoMark();
        setValue (processor, ParamID::fltCutoff, 800.0f);
        processor.undoMark();
        setValue (processor, ParamID::fltCutoff, 900.0f);
        ASSERT_EQ (stateOf (processor.undo()), (UndoState { true, true }));

        std::vector<UndoState> sent;
        bool sentOffTheMessageThread = false;
        processor.undoStateCallback = [&] (const juce::var& s) {
            sent.push_back (stateOf (s));
            sentOffTheMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        };
        const auto load = [&] { processor.setStateInformation (chunk.getData(), (int) chunk.getSize()); };
        if (fromAnotherThread)
            std::thread (load).join();
        else
            load();
        processor.runHostRequests(); // what the processor's timer does on the message thread

        EXPECT_EQ (sent, (std::vector<UndoState> { { false, false } }));
        EXPECT_FALSE (sentOffTheMessageThread);
        processor.undoStateCallback = nullptr;
    }
}
