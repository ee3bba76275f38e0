/*
 * Takes an exclusive flock on a lock file, creating its folder and the file if needed, and retries
 * every 2 ms until the timeout; the descriptor is kept only once locked and is closed by the
 * destructor.
 */
#include "FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
constexpr auto retryPeriod = std::chrono::milliseconds (2);
}

FileLock::FileLock (const juce::File& lockFile, int timeoutMs)
{
    lockFile.getParentDirectory().createDirectory();
    const int file = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        if (::flock (file, LOCK_EX | LOCK_NB) == 0)
        {
            fd = file;
            return;
        }
        // Any other error, or a passed deadline, gives up unlocked rather than waiting longer.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for (retryPeriod);
    }
    ::close (file);
}

FileLock::~FileLock()
{
    if (fd >= 0)
        ::close (fd); // closing the last descriptor of the open file releases its lock
}
