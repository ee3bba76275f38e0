#include "FileStamp.h"

#include <sys/stat.h>
#include <time.h>

namespace
{
constexpr juce::int64 nsPerSecond = 1000000000;

juce::int64 nanosecondsOf (const struct timespec& t) { return (juce::int64) t.tv_sec * nsPerSecond + (juce::int64) t.tv_nsec; }
} // namespace

std::optional<FileStamp> FileStamp::of (const juce::File& file)
{
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;

    FileStamp stamp;
    stamp.device = (juce::uint64) info.st_dev;
    stamp.inode = (juce::uint64) info.st_ino;
    stamp.size = (juce::int64) info.st_size;
#if JUCE_MAC || JUCE_IOS
    stamp.modifiedNs = nanosecondsOf (info.st_mtimespec);
    stamp.changedNs = nanosecondsOf (info.st_ctimespec);
#else
    stamp.modifiedNs = nanosecondsOf (info.st_mtim);
    stamp.changedNs = nanosecondsOf (info.st_ctim);
#endif
    return stamp;
}

// Linux stamps files from its coarse clock (or, for a file whose times were read since its last
// change, from a finer one that is never behind it): a change after this reading is never
// stamped earlier than the reading.
juce::int64 FileStamp::clockNowNs()
{
    struct timespec now;
#ifdef CLOCK_REALTIME_COARSE
    clock_gettime (CLOCK_REALTIME_COARSE, &now);
#else
    clock_gettime (CLOCK_REALTIME, &now);
#endif
    return nanosecondsOf (now);
}

bool FileStamp::isSettledBefore (juce::int64 clockNow) const
{
    // A time of whole seconds most likely comes from a file system that keeps no more: its tick
    // is a second.
    if (changedNs % nsPerSecond == 0)
        return changedNs / nsPerSecond < clockNow / nsPerSecond;
    return changedNs < clockNow;
}

bool FileStamp::operator== (const FileStamp& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
           && changedNs == other.changedNs;
}
