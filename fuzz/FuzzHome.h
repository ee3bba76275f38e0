#pragma once

// A home folder of the fuzz target's own, made before anything asks where the user's data
// lives: the targets write favourites, settings and presets there, never into the real home,
// whoever starts them and however. Removed at exit; a crash leaves it in the temporary folder.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace FuzzHome
{
// In memory where the machine has such a folder: the targets write files on every input, and
// the library flushes each to disk before it replaces a file.
inline juce::File create()
{
    const char* tmp = std::getenv ("TMPDIR");
    const std::string folder = juce::File ("/dev/shm").isDirectory() ? "/dev/shm" : (tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
    std::string pattern = folder + "/grumbolt-fuzz-XXXXXX";
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    setenv ("HOME", pattern.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    return juce::File (pattern);
}
} // namespace FuzzHome
