// The advisory lock that guards read-modify-writes of files several instances share.

#include "storage/FileLock.h"

#include <gtest/gtest.h>

// Two locks on one file exclude each other even within one process (each opens the file anew,
// as another host process would), a lock that stays held is given up on after the timeout, and
// a released lock can be taken again.
TEST (FileLock, ExcludesEveryOtherHolderUntilReleased)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("file-lock", "", false);
    const auto lockFile = folder.getChildFile ("data.lock"); // its folder is made on demand

    {
        const FileLock first (lockFile);
        ASSERT_TRUE (first.isLocked());
        const FileLock second (lockFile, 50);
        EXPECT_FALSE (second.isLocked());
    }
    const FileLock again (lockFile, 50);
    EXPECT_TRUE (again.isLocked());

    // A lock file that cannot be made (its folder is a file) locks nothing and does not wait.
    const auto plain = folder.getChildFile ("plain");
    plain.create();
    EXPECT_FALSE (FileLock (plain.getChildFile ("data.lock")).isLocked());
    folder.deleteRecursively();
}
