// What the preset manager keeps in step around the current preset of a real processor: the
// modified flag and its notification, and the host session restored on the host's threads.

#include "params/ParamID.h"
#include "tests/support/PageRecorder.h"
#include "tests/support/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using tarvo::PresetManager;

// The first edit after a load reaches the page once, on the next timer tick; later edits and
// the parameter changes of the load itself do not.
TEST (PresetModified, FirstEditNotifiesOnceOnTheNextTick)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    Notifications notified (manager);

    ASSERT_TRUE (manager.loadPreset ("factory:Tight Sub"));
    EXPECT_EQ (notified.count, 1);
    manager.timerCallback();
    EXPECT_FALSE (manager.isModified());
    EXPECT_EQ (notified.count, 1);
    runPendingMessages();

    setValue (processor, ParamID::fltCutoff, 400.0f);
    EXPECT_TRUE (manager.isModified());
    EXPECT_EQ (notified.count, 1);
    manager.timerCallback();
    EXPECT_EQ (notified.count, 2);
    EXPECT_TRUE ((bool) manager.getStateForUI()["current"]["modified"]);

    setValue (processor, ParamID::fltCutoff, 500.0f);
    setValue (processor, ParamID::envThresh, -40.0f);
    manager.timerCallback();
    manager.timerCallback();
    EXPECT_EQ (notified.count, 2);

    // Edits from the audio thread only flip the flags; the message thread sends the note.
    ASSERT_TRUE (manager.loadPreset ("factory:Tight Sub"));
    runPendingMessages();
    const int afterLoad = notified.count;
    std::thread audio ([&processor] { setValue (processor, ParamID::envThresh, -41.0f); });
    audio.join();
    EXPECT_TRUE (manager.isModified());
    EXPECT_EQ (notified.count, afterLoad);
    manager.timerCallback();
    EXPECT_EQ (notified.count, afterLoad + 1);

    // The real timer does the same within its period.
    ASSERT_TRUE (manager.loadPreset ("factory:Swell"));
    runPendingMessages();
    const int beforeEdit = notified.count;
    setValue (processor, ParamID::fltCutoff, 300.0f);
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (notified.count == beforeEdit && juce::Time::getMillisecondCounter() < deadline)
    {
        runPendingMessages();
        juce::Thread::sleep (5);
    }
    EXPECT_EQ (notified.count, beforeEdit + 1);
}

//==============================================================================================
TEST (PresetSession, DeletedPresetAndThreadsOfTheHost)
{
    UserPresetFolder user;
    GrumboltLiteAudioProcessor processor;
    auto& manager = *processor.getPresetManager();
    ASSERT_TRUE (manager.savePreset ("Session Kick", "Mine", {}, {}, {}).ok);
    const auto uuid = manager.getCurrentUuid();
    setValue (processor, ParamID::envThresh, -33.0f);
    manager.setCycleFilter ({ false, "Mine", "user", {} }, false);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    // Restored on another instance, from a host thread: the work waits for the message thread.
    {
        GrumboltLiteAudioProcessor other;
        auto& restored = *other.getPresetManager();
        std::thread host ([&] { other.setStateInformation (chunk.getData(), (int) chunk.getSize()); });
        host.join();
        EXPECT_EQ (restored.getCurrentUuid(), "");
        runPendingMessages();
        EXPECT_EQ (restored.getCurrentUuid(), uuid);
        EXPECT_TRUE (restored.isModified());
        EXPECT_EQ (uuidsOf (restored, restored.getCycle()), juce::StringArray ({ uuid }));
    }

    // The preset is gone by the next load of the project: parameters come back, no current
    // preset and no modified flag.
    ASSERT_TRUE (manager.deletePreset (uuid));
    setValue (processor, ParamID::envThresh, -5.0f);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (valueOf (processor, ParamID::envThresh), -33.0f);
    EXPECT_EQ (manager.getCurrentUuid(), "");
    EXPECT_EQ (manager.getCurrentIndex(), -1);
    EXPECT_FALSE (manager.isModified());
    EXPECT_EQ (manager.getCycleFilter().cat, "Mine");
    EXPECT_TRUE (manager.getCycle().empty());

    // Work posted by a host thread for an instance that is gone by then does nothing.
    {
        auto doomed = std::make_unique<GrumboltLiteAudioProcessor>();
        std::thread host ([&] {
            doomed->setStateInformation (chunk.getData(), (int) chunk.getSize());
            doomed->getPresetManager()->setCycleFilter ({ true, {}, {}, {} }, true);
            doomed->getPresetManager()->requestStep (1);
        });
        host.join();
        doomed.reset();
        runPendingMessages();
    }
}
