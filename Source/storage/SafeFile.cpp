/*
 * Writes the bytes to a temporary file beside the target and swaps it in only once the stream
 * reports no error and the size matches; any earlier failure returns false and leaves the target
 * as it was.
 */
#include "SafeFile.h"

namespace SafeFile
{
bool replaceWithData (const juce::File& target, const void* data, size_t numBytes)
{
    if (target.isDirectory() || ! target.getParentDirectory().isDirectory())
        return false;

    juce::TemporaryFile temp (target); // deletes its file on every early return
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        if (numBytes > 0 && ! out.write (data, numBytes))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    // A short write can pass without an error status, so the size on disk is checked too.
    if (temp.getFile().getSize() != (juce::int64) numBytes)
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

bool replaceWithText (const juce::File& target, const juce::String& text)
{
    return replaceWithData (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace SafeFile
