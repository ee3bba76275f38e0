#include "XmlGuard.h"

#include "Utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace XmlGuard
{
namespace
{
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// XML names; a tag holding anything else is refused.
bool isNameStart (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar (char c)
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Moves p past the next occurrence of the terminator; false when there is none.
bool skipPast (const char*& p, const char* terminator)
{
    const char* found = std::strstr (p, terminator);
    if (found == nullptr)
        return false;
    p = found + std::strlen (terminator);
    return true;
}

bool startsWith (const char* p, const char* prefix)
{
    return std::strncmp (p, prefix, std::strlen (prefix)) == 0;
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit (char c)
{
    return isDigit (c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Moves p (at an '&') past a complete standard or numeric entity. The framework's parser skips
// a malformed one by rules of its own (up to the next ';', or one character too far), which
// could put it inside a quoted value where this scan is outside one, so those are refused.
bool skipEntity (const char*& p)
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        if (juce::CharacterFunctions::compareIgnoreCaseUpTo (juce::CharPointer_ASCII (p), juce::CharPointer_ASCII (name),
                                                             (int) std::strlen (name))
            == 0)
        {
            p += std::strlen (name);
            return true;
        }
    }
    if (*p++ != '#')
        return false;

    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    const int maxDigits = hex ? 8 : 12;
    int digits = 0;
    juce::int64 code = 0;
    while (digits < maxDigits && (hex ? isHexDigit (*p) : isDigit (*p)))
    {
        code = code * (hex ? 16 : 10) + juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p);
        ++p;
        ++digits;
    }

    // Only characters that exist: the framework stores any number it reads here, and a string
    // holding a surrogate or a code beyond Unicode is no longer valid UTF-8.
    constexpr juce::int64 maxCode = 0x10ffff;
    const bool isCharacter = code > 0 && code <= maxCode && ! (code >= 0xd800 && code <= 0xdfff);
    return digits > 0 && isCharacter && *p++ == ';';
}

// A value tree reads an attribute whose name has this prefix as a binary block, allocating the
// size written at the start of the value, whatever it is. Our trees hold no binary data.
constexpr std::string_view binaryPrefix = "base64:";

void skipSpaces (const char*& p)
{
    while (isSpace (*p))
        ++p;
}

// Moves p (at the opening quote) past a quoted value. '<' is not legal in a value; refusing it
// keeps this scan and the parser in step even where the parser gives up on a tag and reads the
// rest as text.
bool skipQuotedValue (const char*& p)
{
    const char quote = *p++;
    if (quote != '"' && quote != '\'')
        return false;
    while (*p != quote)
    {
        if (*p == 0 || *p == '<')
            return false;
        if (*p == '&')
        {
            if (! skipEntity (p))
                return false;
        }
        else
            ++p;
    }
    ++p;
    return true;
}

// Moves p past one name="value" pair. An attribute given twice is not well-formed; the
// framework would keep both and later let one shadow the other.
bool skipAttribute (const char*& p, std::unordered_set<std::string_view>& attributeNames)
{
    if (! isNameStart (*p))
        return false;
    const char* nameStart = p;
    while (isNameChar (*p))
        ++p;
    const std::string_view name (nameStart, (size_t) (p - nameStart));
    if (name.substr (0, binaryPrefix.size()) == binaryPrefix || ! attributeNames.insert (name).second)
        return false;
    skipSpaces (p);
    if (*p++ != '=')
        return false;
    skipSpaces (p);
    return skipQuotedValue (p);
}

// Where the scan stands in the document.
struct ScanState
{
    int depth = 0;
    bool seenElement = false;
};

// Moves p (at the '<') past an opening tag: a name, then name="value" pairs, then "/>" or ">".
bool skipOpeningTag (const char*& p, ScanState& scan)
{
    ++p;
    if (! isNameStart (*p))
        return false;
    while (isNameChar (*p))
        ++p;
    scan.seenElement = true;

    std::unordered_set<std::string_view> attributeNames;
    for (;;)
    {
        skipSpaces (p);
        if (p[0] == '/' && p[1] == '>')
        {
            p += 2;
            return true;
        }
        if (*p == '>')
        {
            ++p;
            return ++scan.depth <= maxDepth;
        }
        if (! skipAttribute (p, attributeNames))
            return false;
    }
}

// Moves p (at a '<') past the markup that starts there.
bool skipMarkup (const char*& p, ScanState& scan)
{
    if (startsWith (p, "<!--"))
    {
        p += 4;
        return skipPast (p, "-->");
    }
    if (startsWith (p, "<![CDATA["))
    {
        p += 9;
        return skipPast (p, "]]>");
    }
    if (startsWith (p, "<?"))
    {
        // Only in the prolog: inside an element, one followed by text sends the framework's
        // parser into an endless loop.
        if (scan.seenElement)
            return false;
        p += 2;
        return skipPast (p, "?>");
    }
    if (p[1] == '!')
        return false; // a document type declaration or other markup we never write
    if (p[1] == '/')
    {
        if (--scan.depth < 0)
            return false;
        p += 2;
        return skipPast (p, ">");
    }
    return skipOpeningTag (p, scan);
}
} // namespace

bool isSafe (const char* p)
{
    if (p == nullptr)
        return false;

    ScanState scan;
    while (*p != 0)
    {
        if (*p == '&')
        {
            if (! skipEntity (p))
                return false;
        }
        else if (*p == '<')
        {
            if (! skipMarkup (p, scan))
                return false;
        }
        else
        {
            ++p;
        }
    }
    return true;
}

namespace
{
// The UTF-16 code units after the mark, as UTF-8, up to the first zero unit; empty for a broken
// encoding. Checked here because the framework's decoder copies unpaired surrogates into its
// string as characters of their own, which then is no valid UTF-8.
std::optional<std::string> utf8FromUtf16 (const unsigned char* bytes, size_t numBytes, bool bigEndian)
{
    if (numBytes % 2 != 0)
        return std::nullopt;

    const auto unitAt = [bytes, bigEndian] (size_t at) {
        return bigEndian ? (juce::juce_wchar) ((bytes[at] << 8) | bytes[at + 1])
                         : (juce::juce_wchar) ((bytes[at + 1] << 8) | bytes[at]);
    };
    const auto isHighSurrogate = [] (juce::juce_wchar u) { return u >= 0xd800 && u <= 0xdbff; };
    const auto isLowSurrogate = [] (juce::juce_wchar u) { return u >= 0xdc00 && u <= 0xdfff; };

    std::string utf8;
    utf8.reserve (numBytes + numBytes / 2);
    for (size_t i = 0; i < numBytes; i += 2)
    {
        auto c = unitAt (i);
        if (c == 0)
            break;
        if (isLowSurrogate (c))
            return std::nullopt;
        if (isHighSurrogate (c))
        {
            if (i + 2 >= numBytes || ! isLowSurrogate (unitAt (i + 2)))
                return std::nullopt;
            c = 0x10000 + ((c - 0xd800) << 10) + (unitAt (i + 2) - 0xdc00);
            i += 2;
        }
        char encoded[4];
        juce::CharPointer_UTF8 writer (encoded);
        writer.write (c);
        utf8.append (encoded, juce::CharPointer_UTF8::getBytesRequiredFor (c));
    }
    return utf8;
}
} // namespace

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    if (! isSafe (text.toRawUTF8()))
        return nullptr;
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t numBytes)
{
    if (utf8 == nullptr)
        return nullptr;
    const auto* text = static_cast<const char*> (utf8);
    const auto length = (int) juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max());
    const auto used = (int) (std::find (text, text + length, 0) - text);
    if (used == 0 || ! utf8::isWellFormed (text, text + used))
        return nullptr;
    return parse (juce::String::fromUTF8 (text, used));
}

std::unique_ptr<juce::XmlElement> parseDocument (const void* data, size_t numBytes)
{
    if (data == nullptr)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*> (data);

    // Neither mark can begin UTF-8 text, so the two never mistake each other.
    const bool bigEndian = numBytes >= 2 && bytes[0] == 0xfe && bytes[1] == 0xff;
    const bool littleEndian = numBytes >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe;
    if (bigEndian || littleEndian)
    {
        const auto utf8 = utf8FromUtf16 (bytes + 2, numBytes - 2, bigEndian);
        return utf8 ? parse (utf8->data(), utf8->size()) : nullptr;
    }

    constexpr unsigned char utf8Mark[] { 0xef, 0xbb, 0xbf };
    if (numBytes >= sizeof (utf8Mark) && std::memcmp (bytes, utf8Mark, sizeof (utf8Mark)) == 0)
        return parse (bytes + sizeof (utf8Mark), numBytes - sizeof (utf8Mark));
    return parse (bytes, numBytes);
}
} // namespace XmlGuard
