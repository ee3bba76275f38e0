#include "WebJson.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace WebJson
{
namespace
{
// Values built by our own code never nest this deep; the guard only stops a self-referencing
// object from recursing forever.
constexpr int maxWriteDepth = 4 * maxDepth;

// The framework's parser reads every digit before a number's point or exponent into a 64-bit
// integer and the exponent's digits into an int, both without a check, so a long enough run of
// digits overflows (undefined behaviour, and a wrong number at best). JavaScript writes integers
// up to 1e21 in plain digits (JSON.stringify(1e19) is "10000000000000000000"), so those beyond
// the 64-bit range are handed over as a point and an exponent instead, which the parser reads
// as a double; an exponent of more than nine digits, which JavaScript never writes, is refused.
constexpr int maxExponentDigits = 9;

// The count of digits from the first that is not 0.
int significantDigits (const char*& digits, int count)
{
    while (count > 0 && *digits == '0')
    {
        ++digits;
        --count;
    }
    return count;
}

bool overflowsInteger (const char* digits, int count)
{
    count = significantDigits (digits, count);
    constexpr const char* int64Max = "9223372036854775807";
    return count > 19 || (count == 19 && std::strncmp (digits, int64Max, 19) > 0);
}

bool exponentTooLong (const char* digits, int count) { return significantDigits (digits, count) > maxExponentDigits; }

int countDigits (const char* p)
{
    int n = 0;
    while (juce::CharacterFunctions::isDigit (p[n]))
        ++n;
    return n;
}

// A number whose integer part starts at p, rewritten as "0." + its significant digits (integer
// and fraction) + "e" + the exponent that keeps its value; end is set past the number. Empty
// when its exponent has too many digits.
std::optional<std::string> asFractionAndExponent (const char* p, const char*& end)
{
    const int integerDigits = countDigits (p);
    std::string digits (p, (size_t) integerDigits);
    const auto firstSignificant = digits.find_first_not_of ('0');
    digits.erase (0, firstSignificant == std::string::npos ? digits.size() : firstSignificant);
    juce::int64 exponent = (juce::int64) digits.size();
    end = p + integerDigits;

    if (*end == '.')
    {
        const int fractionDigits = countDigits (end + 1);
        digits.append (end + 1, (size_t) fractionDigits);
        end += 1 + fractionDigits;
    }
    if (*end == 'e' || *end == 'E')
    {
        const char* e = end + 1;
        const bool negative = *e == '-';
        if (*e == '-' || *e == '+')
            ++e;
        const int exponentDigits = countDigits (e);
        if (exponentTooLong (e, exponentDigits))
            return std::nullopt;
        const auto written = (juce::int64) std::strtoll (std::string (e, (size_t) exponentDigits).c_str(), nullptr, 10);
        exponent += negative ? -written : written;
        end = e + exponentDigits;
    }
    return "0." + digits + "e" + std::to_string (exponent);
}

// The text as the framework's parser can take it safely, or empty when it cannot: valid UTF-8
// (its character stepping runs past the end of a broken sequence), nesting within maxDepth (it
// recurses), every minus sign followed by a digit, no exponent it would overflow on, and
// integers beyond the 64-bit range rewritten as above (the text is copied only then).
std::optional<juce::String> prepareForParser (const juce::String& text)
{
    const auto* start = text.toRawUTF8();
    if (! juce::CharPointer_UTF8::isValidString (start, std::numeric_limits<int>::max()))
        return std::nullopt;

    std::string rewritten;
    const char* copiedUpTo = start;

    // The framework's parser also takes single-quoted strings, so both quote characters open one.
    int depth = 0;
    char quoteChar = 0;
    bool escaped = false;
    for (auto* p = start; *p != 0; ++p)
    {
        const char c = *p;
        if (quoteChar != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quoteChar)
                quoteChar = 0;
        }
        else if (c == '"' || c == '\'')
            quoteChar = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return std::nullopt;
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == '-' && ! juce::CharacterFunctions::isDigit (p[1]))
            return std::nullopt;
        else if (juce::CharacterFunctions::isDigit (c))
        {
            // Digits after a point are skipped beyond the precision of a double; those of an
            // exponent follow an "e" and perhaps a sign.
            const auto* before = p > start ? p - 1 : nullptr;
            if (before != nullptr && (*before == '+' || *before == '-') && before > start)
                --before;
            const bool isExponent = before != nullptr && (*before == 'e' || *before == 'E');
            const bool isFraction = p > start && p[-1] == '.';
            const int count = countDigits (p);

            if (isExponent && exponentTooLong (p, count))
                return std::nullopt;
            if (! isExponent && ! isFraction && overflowsInteger (p, count))
            {
                const char* end = nullptr;
                const auto replacement = asFractionAndExponent (p, end);
                if (! replacement)
                    return std::nullopt;
                rewritten.append (copiedUpTo, (size_t) (p - copiedUpTo));
                rewritten += *replacement;
                copiedUpTo = end;
                p = end - 1;
                continue;
            }
            p += count - 1;
        }
    }

    if (copiedUpTo == start)
        return text;
    rewritten.append (copiedUpTo);
    return juce::String::fromUTF8 (rewritten.data(), (int) rewritten.size());
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    char bytes[8] {};
    const auto n = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor (c);
    juce::CharPointer_UTF8 writer (bytes);
    writer.write (c);
    out.append (bytes, n);
}

void appendHexEscape (std::string& out, juce::juce_wchar c)
{
    char buffer[8];
    std::snprintf (buffer, sizeof (buffer), "\\u%04x", (unsigned) c);
    out += buffer;
}

void appendString (std::string& out, const juce::String& text)
{
    out += '"';
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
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
    // The framework's reader takes a number written with an exponent below -308 for 0, and
    // JSON.stringify writes -0 as 0: such numbers are written as 0, so that every number
    // written reads back as what was written.
    constexpr double smallestReadBack = 1e-308;
    if (std::abs (v) < smallestReadBack)
    {
        out += '0';
        return;
    }
    // The shortest of 15 to 17 significant digits that reads back as the same double.
    char buffer[40];
    for (int digits = 15; digits <= 17; ++digits)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*g", digits, v);
        if (std::strtod (buffer, nullptr) == v)
            break;
    }
    out += buffer;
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
    const auto prepared = prepareForParser (text);
    if (! prepared)
        return std::nullopt;

    juce::var result;
    if (juce::JSON::parse (*prepared, result).failed())
        return std::nullopt;
    return result;
}

juce::String toCompactString (const juce::var& value) { return write (value, false); }

juce::String toIndentedString (const juce::var& value) { return write (value, true); }

juce::String quote (const juce::String& text) { return write (juce::var (text), false); }
} // namespace WebJson
