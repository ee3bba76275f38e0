#pragma once

#include <juce_core/juce_core.h>

// An advisory lock on a lock file beside the data it guards, held for the lifetime of the
// object: for a read-modify-write of a file that other plug-in instances, in this process or in
// other host processes, change too. Each lock opens the lock file anew, so two locks exclude
// each other whether they are taken by two processes or by two threads of one process.
//
// A lock that another holder keeps beyond the timeout is not waited for any longer: the caller
// goes ahead unlocked (isLocked() says so), since a host's message thread must never hang on a
// file.
class FileLock
{
public:
    static constexpr int defaultTimeoutMs = 2000;

    explicit FileLock (const juce::File& lockFile, int timeoutMs = defaultTimeoutMs);
    ~FileLock();

    bool isLocked() const { return fd >= 0; }

private:
    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (FileLock)
};
