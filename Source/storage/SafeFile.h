#pragma once

#include <juce_core/juce_core.h>

// Replacing a file's content without ever leaving it damaged: the data goes to a temporary file
// beside the target, which replaces the target only once every byte is known to be on disk.
// The framework's own replace functions report success after a short write (a write call that
// stores only part of the data without an error, as on a full disk), so they are not used.
namespace SafeFile
{
bool replaceWithData (const juce::File& target, const void* data, size_t numBytes);

bool replaceWithText (const juce::File& target, const juce::String& text); // as UTF-8
} // namespace SafeFile
