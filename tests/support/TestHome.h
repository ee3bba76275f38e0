#pragma once

// The home folder a test program makes for itself before anything asks where the user's data
// lives: everything the code under test writes for the user goes there, never into the real
// home. mkdtemp gives every process a folder of its own, also when the test programs start at the
// same moment (ctest runs them side by side).

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace TestHome
{
inline juce::File create (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    return juce::File (pattern);
}
} // namespace TestHome
