// The version and build stamp the page's build information shows.

#include "shared/Version.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>

namespace
{
// "Sep 24 2026 09:55:21" (the day padded with a space, as the compiler's date macro writes it)
// as a local time; empty when the text has another form.
std::optional<juce::Time> parseStamp (const juce::String& stamp)
{
    const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    if (stamp.length() != 20 || stamp[3] != ' ' || stamp[6] != ' ' || stamp[11] != ' ' || stamp[14] != ':' || stamp[17] != ':')
        return std::nullopt;
    const int month = months.indexOf (stamp.substring (0, 3));
    const auto day = stamp.substring (4, 6);
    if (month < 0 || ! (day[0] == ' ' || juce::CharacterFunctions::isDigit (day[0])) || ! juce::CharacterFunctions::isDigit (day[1]))
        return std::nullopt;
    for (const int i : { 7, 8, 9, 10, 12, 13, 15, 16, 18, 19 })
        if (! juce::CharacterFunctions::isDigit (stamp[i]))
            return std::nullopt;
    return juce::Time (stamp.substring (7, 11).getIntValue(), month, day.trim().getIntValue(), stamp.substring (12, 14).getIntValue(),
                       stamp.substring (15, 17).getIntValue(), stamp.substring (18, 20).getIntValue(), 0, true);
}
} // namespace

// The stamp is when this build was made: no older than any file of the plug-in's sources it was
// built from (a stamp kept by a compiler cache from an earlier build would be), and not in the
// future.
TEST (Version, BuildStampIsTheTimeOfThisBuild)
{
    EXPECT_STREQ (Version::version(), "1.0.3");
    const juce::String stamp (Version::stamp());
    const auto built = parseStamp (stamp);
    ASSERT_TRUE (built.has_value()) << stamp;

    const juce::File root (GRUMBOLT_SOURCE_DIR);
    juce::Time newest;
    juce::File newestFile;
    for (const auto* folder : { "Source", "shared", "WebUI", "FactoryPresets" })
    {
        for (const auto& entry : juce::RangedDirectoryIterator (root.getChildFile (folder), true, "*", juce::File::findFiles))
        {
            if (entry.getModificationTime() > newest)
            {
                newest = entry.getModificationTime();
                newestFile = entry.getFile();
            }
        }
    }
    ASSERT_TRUE (newestFile.existsAsFile());

    // The stamp has whole seconds.
    EXPECT_GE (built->toMilliseconds() / 1000, newest.toMilliseconds() / 1000)
        << "stamp " << stamp << ", but " << newestFile.getRelativePathFrom (root) << " changed at "
        << newest.toString (true, true, true, true);
    EXPECT_LE (built->toMilliseconds(), juce::Time::getCurrentTime().toMilliseconds() + 1000) << stamp;
}
