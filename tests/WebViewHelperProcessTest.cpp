// The plug-in's end of the pipes to the web view helper, with a shell standing in for the helper
// so a test can write exactly the bytes a hostile page could make the helper write.

#include "tests/support/PageRecorder.h"
#include "web/WebViewHelperProcess.h"
#include "web/WebViewLog.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace
{
struct HelperRun
{
    // Runs the script in /bin/sh as the helper, taking nothing of what it writes until it has
    // ended, then everything the message thread is handed.
    explicit HelperRun (const juce::String& script)
    {
        tarvo::WebViewHelperProcess helper ([this] (const juce::String& line) { lines.add (line); },
                                            [this] (const juce::String& why) { ended = why.isNotEmpty() ? why : "ended"; });
        juce::String error;
        if (! helper.start (juce::File ("/bin/sh"), { "-c", script }, error))
        {
            ended = error;
            return;
        }
        // Reaped by the process object's own thread, which then has read all there is.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;
        while (kill (helper.getProcessId(), 0) == 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (20);
        juce::Thread::sleep (100);
        for (int i = 0; i < 100 && ended.isEmpty(); ++i)
        {
            runPendingMessages();
            juce::Thread::sleep (20);
        }
    }

    juce::StringArray lines;
    juce::String ended;
};
} // namespace

// The page chooses what its messages hold: a message just long enough that the helper's line
// crosses the limit must not have its tail taken for a line of its own ("ready" with a window of
// the page's choosing, say).
TEST (WebViewHelperProcess, DropsALineOverTheLimitUpToItsEnd)
{
    const auto spaces = juce::String ((juce::int64) tarvo::WebViewHelperProcess::maxLineBytes + 1000);
    const HelperRun run ("printf '{\"eventId\":\"x\",\"payload\":\"'; head -c " + spaces
                         + " /dev/zero | tr '\\0' ' '; printf '{\"ready\":{\"window\":4242}}\\n{\"eventId\":\"after\"}\\n'");
    ASSERT_FALSE (run.ended.isEmpty());
    juce::StringArray seen;
    for (const auto& line : run.lines)
        seen.add (line.trim().substring (0, 80));
    EXPECT_EQ (seen.joinIntoString ("\n"), "{\"eventId\":\"after\"}");
}

TEST (WebViewHelperProcess, DropsWhatComesFasterThanTheMessageThreadTakesItAndSaysHowMuch)
{
    WebViewLog::file().deleteFile();
    const auto sent = tarvo::WebViewHelperProcess::maxInboxLines + 5000;
    const HelperRun run ("yes '{\"console\":{\"level\":\"log\",\"text\":\"flood\"}}' | head -n " + juce::String ((juce::int64) sent));
    ASSERT_FALSE (run.ended.isEmpty()); // the end is never dropped
    EXPECT_EQ ((size_t) run.lines.size(), tarvo::WebViewHelperProcess::maxInboxLines);
    WebViewLog::flush();
    EXPECT_TRUE (WebViewLog::file().loadFileAsString().contains ("5000 lines from the web view helper were dropped"))
        << WebViewLog::file().loadFileAsString();
}
