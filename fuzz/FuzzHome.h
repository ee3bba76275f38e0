#pragma once

// A home folder of the fuzz target's own, made before anything asks where the user's data
// lives: the targets write favourites, settings and presets there, never into the real home,
// whoever starts them and however. Removed at exit; a crash leaves it in the temporary folder.

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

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

// The input as the whole content of the file (none for no bytes), written in place: how the file
// gets there is no part of what is checked, and the framework's replace (a temporary file, flushed
// to disk, renamed over the old one) cost more than a favourites file's whole reading.
inline void writeInput (const juce::File& file, const void* data, std::size_t size)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || (size > 0 && ::write (fd, data, size) != (ssize_t) size) || ::close (fd) != 0)
        std::abort();
}
} // namespace FuzzHome
