// The web view's log: a page that logs every frame must not cost the host's message thread a
// file operation per line.

#include "web/WebViewLog.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

TEST (WebViewLog, WritesLinesInBatchesAndKeepsEveryOne)
{
    constexpr int lines = 2000;
    const auto log = WebViewLog::file();
    WebViewLog::flush();
    log.deleteFile();
    ASSERT_TRUE (log.getParentDirectory().createDirectory());

    const int watcher = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (watcher, 0);
    // Closes watched too: the kernel folds repeated identical events into one.
    ASSERT_GE (inotify_add_watch (watcher, log.getParentDirectory().getFullPathName().toRawUTF8(), IN_OPEN | IN_CLOSE_WRITE), 0);

    for (int i = 0; i < lines; ++i)
        WebViewLog::write ("page log: line " + juce::String (i));
    WebViewLog::flush();

    int opens = 0;
    alignas (inotify_event) char buffer[65536];
    for (ssize_t n; (n = read (watcher, buffer, sizeof (buffer))) > 0;)
        for (auto* p = buffer; p < buffer + n;)
        {
            const auto* event = reinterpret_cast<const inotify_event*> (p);
            opens += (event->mask & IN_OPEN) != 0 && event->len > 0 && juce::String (event->name) == WebViewLog::fileName ? 1 : 0;
            p += sizeof (inotify_event) + event->len;
        }
    close (watcher);

    juce::StringArray written;
    written.addLines (log.loadFileAsString().trimEnd());
    ASSERT_EQ (written.size(), lines);
    EXPECT_TRUE (written[0].endsWith ("page log: line 0"));
    EXPECT_TRUE (written[lines - 1].endsWith ("page log: line " + juce::String (lines - 1)));
    EXPECT_GE (opens, 1);
    EXPECT_LT (opens, lines / 10) << "the file was opened " << opens << " times for " << lines << " lines";
}
