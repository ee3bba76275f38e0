#pragma once

#include <juce_core/juce_core.h>

// The plug-in's log of its web view: helper starts and ends, why a page could not be shown, the
// page's console errors and the helper's own error output. It lives in the plug-in's data folder
// ("webview.log"), so none of it lands on the host's terminal. Once the file passes maxBytes it
// is moved aside to "webview.log.old" (replacing the previous one), so two files at most are
// kept.
//
// Writing never touches the disk on the caller's thread: lines are queued (up to maxQueuedBytes;
// beyond that they are only counted, and the count is logged) and a thread of the log's own
// appends them in batches, one opening of the file per batch. Any thread.
namespace WebViewLog
{
constexpr const char* fileName = "webview.log";
constexpr const char* oldFileName = "webview.log.old";
constexpr juce::int64 maxBytes = 256 * 1024;
constexpr size_t maxQueuedBytes = 1u << 20;

juce::File file();

// One line, stamped with the time of the call; line breaks inside become spaces.
void write (const juce::String& text);

// Returns once every line written before the call is in the file (or was dropped).
void flush();
} // namespace WebViewLog
