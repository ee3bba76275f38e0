#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What one stat of a file says about whether its content may have changed since an earlier
// stat: which file it is (device and inode, so a file replaced by a rename is another file), its
// size, and its modification and status-change times to the nanosecond. Any write changes the
// status-change time, also when the writer puts the modification time back afterwards.
//
// The file system takes those times from a clock that advances in ticks of some milliseconds,
// so two changes within one tick can leave equal stamps. A stamp therefore vouches for the
// content only once it is settled: the file's last change lies in an earlier tick than the
// moment the stamp was taken, so any later change is bound to give a later time.
struct FileStamp
{
    juce::uint64 device = 0;
    juce::uint64 inode = 0;
    juce::int64 size = 0;
    juce::int64 modifiedNs = 0; // since 1970
    juce::int64 changedNs = 0;  // status change, since 1970

    // Empty when the file cannot be examined.
    static std::optional<FileStamp> of (const juce::File& file);

    // The file system clock's time now, in nanoseconds since 1970: read before the stats whose
    // stamps are to be checked with isSettledBefore.
    static juce::int64 clockNowNs();

    // The file last changed in a tick before clockNow: a later change gives another stamp.
    bool isSettledBefore (juce::int64 clockNowNs) const;

    bool operator== (const FileStamp& other) const;
    bool operator!= (const FileStamp& other) const { return ! operator== (other); }
};
