#include "WebJson.h"

#include "storage/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace WebJson
{
namespace
{
// Values built by our own code never nest this deep; the guard only stops a self-referencing
// object from recursing forever.
constexpr int maxWriteDepth = 4 * maxDepth;

// JavaScript never writes an exponent of more than three digits; one of more than nine is
// refused rather than read.
constexpr int maxExponentDigits = 9;

// The count of digits from the first that is not 0.
int significantDigits (const char* digits, int count)
{
    while (count > 0 && *digits == '0')
    {
        ++digits;
        --count;
    }
    return count;
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char bytes[8] {};
    const auto n = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor (c);
    juce::CharPointer_UTF8 writer (bytes);
    writer.write (c);
    out.append (bytes, n);
}

// Printable ASCII but the quote and the backslash: a string's character as it stands.
bool isPlainInString (char byte)
{
    const auto b = (unsigned char) byte;
    return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// A strict reader of standard JSON (RFC 8259) into the framework's values. The framework's own
// parser takes what JSON does not (text after the first value, trailing commas, single quotes,
// "\a"), overflows on long runs of digits, reads an escaped surrogate pair as two broken
// characters and recurses without a limit; text from outside is read here instead.
class Reader
{
public:
    Reader (const char* begin, const char* end) : p (begin), end (end) {}

    std::optional<juce::var> document()
    {
        skipSpace();
        if (p == end || (*p != '{' && *p != '['))
            return std::nullopt;
        auto result = value (0);
        skipSpace();
        if (! result || p != end)
            return std::nullopt;
        return result;
    }

private:
    // depth: the number of objects and arrays around this value.
    std::optional<juce::var> value (int depth)
    {
        skipSpace();
        if (p == end)
            return std::nullopt;
        switch (*p)
        {
            case '{': return depth < maxDepth ? object (depth + 1) : std::nullopt;
            case '[': return depth < maxDepth ? array (depth + 1) : std::nullopt;
            case '"':
            {
                std::string text;
                if (! string (text))
                    return std::nullopt;
                return juce::var (juce::String::fromUTF8 (text.data(), (int) text.size()));
            }
            case 't': return word ("true") ? std::optional<juce::var> (true) : std::nullopt;
            case 'f': return word ("false") ? std::optional<juce::var> (false) : std::nullopt;
            case 'n': return word ("null") ? std::optional<juce::var> (juce::var()) : std::nullopt;
            default: return number();
        }
    }

    std::optional<juce::var> object (int depth)
    {
        auto* members = new juce::DynamicObject();
        juce::var result (members);
        ++p;
        skipSpace();
        if (consume ('}'))
            return result;
        for (;;)
        {
            skipSpace();
            std::string name;
            // The framework's names cannot be empty.
            if (p == end || *p != '"' || ! string (name) || name.empty())
                return std::nullopt;
            skipSpace();
            if (! consume (':'))
                return std::nullopt;
            auto member = value (depth);
            if (! member)
                return std::nullopt;
            members->setProperty (juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size())), *member);
            skipSpace();
            if (consume ('}'))
                return result;
            if (! consume (','))
                return std::nullopt;
        }
    }

    std::optional<juce::var> array (int depth)
    {
        juce::Array<juce::var> items;
        ++p;
        skipSpace();
        if (consume (']'))
            return juce::var (items);
        for (;;)
        {
            auto item = value (depth);
            if (! item)
                return std::nullopt;
            items.add (*item);
            skipSpace();
            if (consume (']'))
                return juce::var (items);
            if (! consume (','))
                return std::nullopt;
        }
    }

    // Decoded to UTF-8. A NUL character is refused: a framework string ends at the first one.
    bool string (std::string& out)
    {
        ++p; // the opening quote
        while (p != end)
        {
            // A run of plain ASCII (no quote, escape or control character) is taken whole.
            const auto* run = p;
            while (run != end && isPlainInString (*run))
                ++run;
            out.append (p, (size_t) (run - p));
            p = run;
            if (p == end)
                break;

            const auto c = (unsigned char) *p;
            if (c == '"')
            {
                ++p;
                return true;
            }
            if (c < 0x20)
                return false;
            if (! (c == '\\' ? escape (out) : copyUtf8Sequence (out)))
                return false;
        }
        return false;
    }

    bool escape (std::string& out)
    {
        if (++p == end)
            return false;
        switch (*p++)
        {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }

        // Characters beyond the basic plane come as a pair of escaped UTF-16 surrogates; a lone
        // half is no character at all.
        uint32_t code = 0;
        if (! hex4 (code) || code == 0 || (code >= 0xdc00 && code <= 0xdfff))
            return false;
        if (code >= 0xd800 && code <= 0xdbff)
        {
            uint32_t low = 0;
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u')
                return false;
            p += 2;
            if (! hex4 (low) || low < 0xdc00 || low > 0xdfff)
                return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        appendUtf8 (out, (juce::juce_wchar) code);
        return true;
    }

    bool hex4 (uint32_t& code)
    {
        if (end - p < 4)
            return false;
        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p++);
            if (digit < 0)
                return false;
            code = (code << 4) | (uint32_t) digit;
        }
        return true;
    }

    // One well-formed UTF-8 sequence, copied as it is.
    bool copyUtf8Sequence (std::string& out)
    {
        const int length = utf8::wellFormedLength (p, end);
        if (length == 0)
            return false;
        out.append (p, (size_t) length);
        p += length;
        return true;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?, read as the C locale reads it
    // whatever the host's locale is. Whole numbers stay integers while they fit 64 bits; the
    // rest are doubles, infinite or 0 beyond a double's range as in JavaScript.
    std::optional<juce::var> number()
    {
        const char* start = p;
        consume ('-');
        if (! consume ('0') && digits() == 0)
            return std::nullopt;
        const char* integerEnd = p;
        if (consume ('.') && digits() == 0)
            return std::nullopt;
        if (consume ('e') || consume ('E'))
        {
            if (! consume ('+'))
                consume ('-');
            if (const auto exponentDigits = digits(); exponentDigits == 0 || significantDigits (p - exponentDigits, exponentDigits) > maxExponentDigits)
                return std::nullopt;
        }

        if (p == integerEnd)
        {
            juce::int64 whole = 0;
            if (const auto [last, error] = std::from_chars (start, p, whole); error == std::errc())
                return whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max() ? juce::var ((int) whole)
                                                                                                            : juce::var (whole);
        }
        double real = 0.0;
        if (const auto [last, error] = std::from_chars (start, p, real); error == std::errc::result_out_of_range)
            real = std::copysign (decimalMagnitude (start, integerEnd) > 0 ? std::numeric_limits<double>::infinity() : 0.0,
                                  *start == '-' ? -1.0 : 1.0);
        return juce::var (real);
    }

    // Roughly log10 of a number too large or too small for a double: above 0 when it is large.
    juce::int64 decimalMagnitude (const char* start, const char* integerEnd) const
    {
        const char* q = *start == '-' ? start + 1 : start;
        juce::int64 magnitude = significantDigits (q, (int) (integerEnd - q));
        if (magnitude == 0 && integerEnd != p && *integerEnd == '.')
            for (q = integerEnd + 1; q != p && *q == '0'; ++q)
                --magnitude;
        const char* e = std::find_if (integerEnd, p, [] (char c) { return c == 'e' || c == 'E'; });
        if (e != p)
        {
            juce::int64 exponent = 0;
            std::from_chars (e[1] == '+' ? e + 2 : e + 1, p, exponent);
            magnitude += exponent;
        }
        return magnitude;
    }

    int digits()
    {
        const char* start = p;
        while (p != end && *p >= '0' && *p <= '9')
            ++p;
        return (int) (p - start);
    }

    bool word (std::string_view text)
    {
        if ((size_t) (end - p) < text.size() || std::string_view (p, text.size()) != text)
            return false;
        p += text.size();
        return true;
    }

    void skipSpace()
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    bool consume (char c)
    {
        if (p == end || *p != c)
            return false;
        ++p;
        return true;
    }

    const char* p;
    const char* end;
};

void appendHexEscape (std::string& out, juce::juce_wchar c)
{
    char buffer[8];
    std::snprintf (buffer, sizeof (buffer), "\\u%04x", (unsigned) c);
    out += buffer;
}

// ASCII written as it is: no escape, and no "/" (which follows "<" in "</"). A table, as every
// byte of every string sent passes here: one load instead of five comparisons.
constexpr auto plainAscii = [] {
    std::array<bool, 256> table {};
    for (int b = 0x20; b < 0x80; ++b)
        table[(size_t) b] = b != '"' && b != '\\' && b != '/';
    return table;
}();

bool isPlainAscii (char byte) { return plainAscii[(unsigned char) byte]; }

void appendString (std::string& out, const juce::String& text)
{
    out += '"';
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer();;)
    {
        // Runs of plain ASCII, most of any text we send, are copied whole; every other
        // character is decoded and written one by one.
        const auto* const start = p.getAddress();
        auto* end = start;
        while (isPlainAscii (*end))
            ++end;
        if (end != start)
        {
            out.append (start, (size_t) (end - start));
            previous = (juce::juce_wchar) end[-1];
            p = juce::CharPointer_UTF8 (end);
        }
        if (p.isEmpty())
            break;

        const auto c = p.getAndAdvance();
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '/':
                if (previous == '<')
                    out += "\\/";
                else
                    out += '/';
                break;
            default:
                if (c < 0x20 || c == 0x2028 || c == 0x2029)
                    appendHexEscape (out, c);
                else if (c < 0x80)
                    out += (char) c;
                else
                    appendUtf8 (out, c);
        }
        previous = c;
    }
    out += '"';
}

void appendDouble (std::string& out, double v)
{
    if (! std::isfinite (v))
    {
        out += "null";
        return;
    }
    // -0 is written as 0, as JSON.stringify writes it, and so are numbers below a double's
    // normal range, which readers do not agree on (the framework's own takes them for 0): every
    // number written reads back as what was written.
    constexpr double smallestReadBack = 1e-308;
    if (std::abs (v) < smallestReadBack)
    {
        out += '0';
        return;
    }
    // The shortest of 15 to 17 significant digits that reads back as the same double, in the
    // C locale's form whatever locale the host has set.
    char buffer[40];
    size_t length = 0;
    for (int digits = 15; digits <= 17; ++digits)
    {
        length = (size_t) (std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::general, digits).ptr - buffer);
        double readBack = 0.0;
        std::from_chars (buffer, buffer + length, readBack);
        if (readBack == v)
            break;
    }
    out.append (buffer, length);
}

struct Writer
{
    std::string out;
    bool indented = false;
    bool keepNullMembers = false; // members with no value are written as null instead of left out

    void newLine (int depth)
    {
        if (indented)
        {
            out += "\r\n";
            out.append ((size_t) depth * 2, ' ');
        }
    }

    void write (const juce::var& v, int depth)
    {
        if (depth > maxWriteDepth)
        {
            out += "null";
            return;
        }

        if (v.isString())
            appendString (out, v.toString());
        else if (v.isBool())
            out += (bool) v ? "true" : "false";
        else if (v.isInt() || v.isInt64())
            out += std::to_string ((juce::int64) v);
        else if (v.isDouble())
            appendDouble (out, (double) v);
        else if (auto* array = v.getArray())
        {
            out += '[';
            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out += ',';
                newLine (depth + 1);
                const auto& element = array->getReference (i);
                if (element.isVoid() || element.isUndefined())
                    out += "null";
                else
                    write (element, depth + 1);
            }
            if (! array->isEmpty())
                newLine (depth);
            out += ']';
        }
        else if (auto* object = v.getDynamicObject())
        {
            out += '{';
            bool first = true;
            for (const auto& property : object->getProperties())
            {
                if (property.value.isUndefined() || property.value.isMethod() || (property.value.isVoid() && ! keepNullMembers))
                    continue;
                if (! first)
                    out += ',';
                first = false;
                newLine (depth + 1);
                appendString (out, property.name.toString());
                out += indented ? ": " : ":";
                write (property.value, depth + 1);
            }
            if (! first)
                newLine (depth);
            out += '}';
        }
        else
            out += "null"; // undefined, methods, binary data
    }
};

// A document kept in a file was read from JSON, where a member with no value was a null; on the
// bridge no value means undefined, which JSON.stringify leaves out.
juce::String write (const juce::var& value, bool indented)
{
    Writer writer;
    writer.indented = indented;
    writer.keepNullMembers = indented;
    writer.write (value, 0);
    return juce::String::fromUTF8 (writer.out.data(), (int) writer.out.size());
}
} // namespace

std::optional<juce::var> parse (const juce::String& text)
{
    // Every byte the string holds: the framework's count of its UTF-8 bytes decodes them and
    // stops at a malformed sequence that decodes to 0 (a lone lead byte at the end), which would
    // make whatever follows a well-formed value vanish instead of being refused.
    const auto* utf8 = text.toRawUTF8();
    return Reader (utf8, utf8 + std::strlen (utf8)).document();
}

juce::String toCompactString (const juce::var& value) { return write (value, false); }

juce::String toIndentedString (const juce::var& value) { return write (value, true); }

juce::String quote (const juce::String& text) { return write (juce::var (text), false); }

juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* object = new juce::DynamicObject();
    for (const auto& member : members)
        object->setProperty (member.first, member.second);
    return juce::var (object);
}

int clampedInt (const juce::var& value, int low, int high)
{
    const auto number = (double) value;
    return (int) juce::jlimit ((double) low, (double) high, std::isfinite (number) ? number : 0.0);
}
} // namespace WebJson
