#pragma once

#include <juce_core/juce_core.h>

// The plug-in's log of its web view: helper starts and ends, why a page could not be shown, the
// page's console errors and the helper's own error output. It lives in the plug-in's data folder
// ("webview.log"), so none of it lands on the host's terminal. Once the file passes maxBytes it
// is moved aside to "webview.log.old" (replacing the previous one), so two files at most are
// kept. Any thread.
namespace WebViewLog
{
constexpr const char* fileName = "webview.log";
constexpr const char* oldFileName = "webview.log.old";
constexpr juce::int64 maxBytes = 256 * 1024;

juce::File file();

// One line, stamped with the time; line breaks inside become spaces.
void write (const juce::String& text);
} // namespace WebViewLog
