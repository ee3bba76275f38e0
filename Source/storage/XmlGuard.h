#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Parses XML that comes from outside (host chunks, preset files) with the framework's parser,
// after a cheap scan that keeps out what that parser cannot take safely: its recursion follows
// the nesting depth (a few hundred kilobytes of "<a>" exhaust a thread's stack), a document
// type declaration makes it expand entities and, for a file, read further files named in it,
// and some malformed input makes it loop or read past the text. Attributes named "base64:..."
// are refused too (see isSafe). None of our documents has a declaration, binary attributes, or
// nests deeper than a few levels.
namespace XmlGuard
{
constexpr int maxDepth = 32;

// True when the text is plain element markup (elements, quoted attributes, text, comments,
// CDATA, processing instructions before the root) that never nests deeper than maxDepth.
// Anything the scan does not recognise counts as unsafe.
bool isSafe (const char* utf8);

// The document element, or null when the text is unsafe or not well-formed.
std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

// The same for raw bytes, which end at the first zero byte. Invalid UTF-8 gives null: the
// framework's strings step over a broken multi-byte sequence by its lead byte alone, past the
// end of the text, and hold an encoded surrogate, an overlong form or a code beyond Unicode as
// a character that written out again does not read.
std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes);

// A document as a file from another editor may hold it, in the encodings the framework's own
// file parser reads: UTF-8 with or without a byte order mark, or UTF-16 in either byte order
// after its mark. The text ends at the first zero character; UTF-16 with an odd number of bytes
// or an unpaired surrogate gives null, as broken UTF-8 does. Then as parse above.
std::unique_ptr<juce::XmlElement> parseDocument (const void* data, size_t numBytes);
} // namespace XmlGuard
