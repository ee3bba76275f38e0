#include "WebViewLog.h"

#include "DataFolder.h"

#include <mutex>

namespace WebViewLog
{
juce::File file() { return DataFolder::get().getChildFile (fileName); }

void write (const juce::String& text)
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock (mutex);

    const auto log = file();
    if (log.getSize() > maxBytes)
        log.moveFileTo (log.getSiblingFile (oldFileName));
    if (! log.getParentDirectory().createDirectory())
        return;

    juce::FileOutputStream out (log);
    if (! out.openedOk())
        return;
    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S ")
                      + text.replaceCharacters ("\r\n", "  ") + "\n";
    out.writeText (line, false, false, nullptr);
}
} // namespace WebViewLog
