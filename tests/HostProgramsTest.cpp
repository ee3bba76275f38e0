// The factory presets as the host's programs: listed by name, and a program change loads the
// preset as the page's browser does, undoably, on whatever thread the host asks.

#include "params/ParamID.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/UserPresetFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Program 4 is the code-built "Tight Sub": env_curve -0.3, high cut at 120 Hz.
constexpr int tightSub = 4;

bool isTightSub (GrumboltLiteAudioProcessor& processor)
{
    return std::abs (valueOf (processor, ParamID::envCurve) + 0.3f) < 1.0e-6f
           && valueOf (processor, ParamID::fltCutoff) == 120.0f;
}
} // namespace

TEST (HostPrograms, TheFactoryPresetsByName)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    const auto& factory = processor.getPresetManager()->getFactoryPresets();
    ASSERT_EQ (factory.size(), 56u);
    ASSERT_EQ (processor.getNumPrograms(), 56);
    for (int i = 0; i < 56; ++i)
    {
        EXPECT_EQ (processor.getProgramName (i), factory[(size_t) i].name) << "program " << i;
        EXPECT_TRUE (processor.getProgramName (i).isNotEmpty()) << "program " << i;
    }
    EXPECT_EQ (processor.getProgramName (0), "Init");
    EXPECT_EQ (processor.getProgramName (tightSub), "Tight Sub");
    EXPECT_EQ (processor.getProgramName (56), "");
    EXPECT_EQ (processor.getProgramName (-1), "");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (HostPrograms, AProgramChangeLoadsThePresetAndUndoTakesItBack)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.loadPreset ("factory:Wall Room"));
    runPendingMessages();
    setValue (processor, ParamID::fltCutoff, 777.0f);
    ASSERT_TRUE (manager.isModified());

    std::vector<bool> canUndoSent;
    processor.undoStateCallback = [&] (const juce::var& s) { canUndoSent.push_back ((bool) s["canUndo"]); };
    processor.setCurrentProgram (tightSub);
    EXPECT_EQ (processor.getCurrentProgram(), tightSub);
    EXPECT_FALSE (isTightSub (processor)); // not inside the host's call
    processor.runHostRequests();           // what the processor's timer does next
    EXPECT_TRUE (isTightSub (processor));
    EXPECT_EQ (manager.getCurrentUuid(), "factory:Tight Sub");
    runPendingMessages();
    manager.timerCallback();
    EXPECT_FALSE (manager.isModified());
    // The page's UNDO lights up for the change.
    ASSERT_FALSE (canUndoSent.empty());
    EXPECT_TRUE (canUndoSent.back());
    processor.undoStateCallback = nullptr;

    processor.undo();
    EXPECT_EQ (valueOf (processor, ParamID::fltCutoff), 777.0f);
    EXPECT_EQ (manager.getCurrentUuid(), "factory:Wall Room");
    EXPECT_TRUE (manager.isModified());

    // Out of range changes nothing.
    for (const int index : { -1, 56 })
    {
        processor.setCurrentProgram (index);
        EXPECT_EQ (valueOf (processor, ParamID::fltCutoff), 777.0f);
        EXPECT_EQ (processor.getCurrentProgram(), tightSub);
    }
}

// From another thread (a host's audio thread, an LV2 host restoring a preset) the change is
// loaded on the message thread too; a host state load after it wins over it.
TEST (HostPrograms, AChangeFromAnotherThreadLoadsOnTheMessageThread)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;

    std::thread ([&] { processor.setCurrentProgram (tightSub); }).join();
    EXPECT_EQ (processor.getCurrentProgram(), tightSub);
    EXPECT_FALSE (isTightSub (processor));
    processor.runHostRequests(); // what the processor's timer does on the message thread
    EXPECT_TRUE (isTightSub (processor));
    EXPECT_EQ (processor.getPresetManager()->getCurrentUuid(), "factory:Tight Sub");

    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    std::thread ([&] { processor.setCurrentProgram (1); }).join();
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    processor.runHostRequests();
    runPendingMessages();
    EXPECT_TRUE (isTightSub (processor));
}

// The host shows the program its state was saved with: a state load brings the program back
// with the parameters (a host reads the program when the state is set, and checks it).
TEST (HostPrograms, TheProgramComesBackWithTheState)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    processor.setCurrentProgram (tightSub);
    processor.runHostRequests();
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    processor.setCurrentProgram (1);
    processor.runHostRequests();
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (processor.getCurrentProgram(), tightSub);
    EXPECT_TRUE (isTightSub (processor));

    // A state of a version without programs is at the first one.
    const juce::String older = "<?xml version=\"1.0\"?><PARAMS stateVersion=\"1\"><PARAM id=\"env_thresh\" value=\"-20\"/>"
                               "<SESSION uuid=\"\" modified=\"0\" fav=\"0\" cat=\"\" tags=\"\" source=\"\"/></PARAMS>";
    juce::MemoryBlock olderChunk;
    olderChunk.append ("VC2!", 4);
    const auto length = (juce::uint32) older.getNumBytesAsUTF8();
    olderChunk.append (&length, 4);
    olderChunk.append (older.toRawUTF8(), length + 1);
    processor.setStateInformation (olderChunk.getData(), (int) olderChunk.getSize());
    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -20.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}
