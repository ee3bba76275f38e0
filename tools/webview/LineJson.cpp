/*
 * Parses one JSON text into a Value tree and writes JSON string literals. Reader walks a
 * string_view with a single position, pos: readValue picks a parser by the first character, each
 * parser moves pos past what it accepts, and any failure returns nullopt through the whole
 * recursion, so a bad text gives no partial tree. Every Value keeps the source slice it came from,
 * and strings are decoded with escapes resolved and UTF-8 checked. get and asInteger read a parsed
 * tree; quote goes the other way.
 */
#include "LineJson.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace linejson
{
namespace
{
class Reader
{
public:
    explicit Reader (std::string_view t) : text (t) {}

    std::optional<Value> document()
    {
        auto value = readValue (0);
        skipSpace();
        // Space after the value is allowed, anything else is not: "1 2" leaves pos at the 2, short
        // of the end, and the whole parse fails.
        if (! value || pos != text.size())
            return std::nullopt;
        return value;
    }

private:
    // depth: the number of objects and arrays around this value.
    std::optional<Value> readValue (int depth)
    {
        skipSpace();
        if (pos >= text.size())
            return std::nullopt;

        const size_t start = pos;
        std::optional<Value> value;
        switch (text[pos])
        {
            // An object or array that opens with depth already at maxDepth fails instead of
            // recursing, which bounds the recursion on deeply nested input.
            case '{': value = depth < maxDepth ? readObject (depth) : std::nullopt; break;
            case '[': value = depth < maxDepth ? readArray (depth) : std::nullopt; break;
            case '"': value = readStringValue(); break;
            case 't': value = readWord ("true", Value::Type::boolean, true); break;
            case 'f': value = readWord ("false", Value::Type::boolean, false); break;
            case 'n': value = readWord ("null", Value::Type::null, false); break;
            default: value = readNumber(); break;
        }
        // The raw source of the value, leading space excluded: for {"a": 1} the member's text is
        // "1" and the object's is all of {"a": 1}.
        if (value)
            value->text = text.substr (start, pos - start);
        return value;
    }

    std::optional<Value> readObject (int depth)
    {
        Value value;
        value.type = Value::Type::object;
        ++pos;
        skipSpace();
        if (consume ('}'))
            return value;

        for (;;)
        {
            skipSpace();
            std::string key;
            // Keys must be strings: {a:1}, or the trailing comma in {"a":1,}, fails here.
            if (pos >= text.size() || text[pos] != '"' || ! readString (key))
                return std::nullopt;
            skipSpace();
            if (! consume (':'))
                return std::nullopt;
            auto member = readValue (depth + 1);
            if (! member)
                return std::nullopt;
            // Duplicate keys are all kept, in order; get finds the first.
            value.members.emplace_back (std::move (key), std::move (*member));
            skipSpace();
            if (consume ('}'))
                return value;
            if (! consume (','))
                return std::nullopt;
        }
    }

    std::optional<Value> readArray (int depth)
    {
        Value value;
        value.type = Value::Type::array;
        ++pos;
        skipSpace();
        if (consume (']'))
            return value;

        for (;;)
        {
            auto item = readValue (depth + 1);
            if (! item)
                return std::nullopt;
            value.items.push_back (std::move (*item));
            skipSpace();
            if (consume (']'))
                return value;
            // A trailing comma fails: in [1,] readValue meets ']' after the comma and readNumber
            // rejects it.
            if (! consume (','))
                return std::nullopt;
        }
    }

    std::optional<Value> readStringValue()
    {
        Value value;
        value.type = Value::Type::string;
        if (! readString (value.string))
            return std::nullopt;
        return value;
    }

    std::optional<Value> readWord (std::string_view word, Value::Type type, bool flag)
    {
        // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // and fails.
        if (text.substr (pos, word.size()) != word)
            return std::nullopt;
        pos += word.size();
        Value value;
        value.type = type;
        value.boolean = flag;
        return value;
    }

    std::optional<Value> readNumber()
    {
        // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
        const size_t start = pos;
        consume ('-');
        // Leading zeros are not read on: in "012" only "0" is taken, and the "12" left over fails
        // at the caller.
        if (consume ('0'))
        {
        }
        else if (! digits())
            return std::nullopt;
        // A point or an exponent must be followed by digits: "1." and "1e" fail.
        if (consume ('.') && ! digits())
            return std::nullopt;
        if (consume ('e') || consume ('E'))
        {
            if (! consume ('+'))
                consume ('-');
            if (! digits())
                return std::nullopt;
        }

        // Read as JSON means it, not by the locale the toolkit has set (whose decimal separator
        // may be a comma). Beyond a double's range it is no number the protocol uses.
        Value value;
        value.type = Value::Type::number;
        // from_chars fails on text such as "1e400", out of range; the value is then NaN, which
        // asInteger rejects.
        if (std::from_chars (text.data() + start, text.data() + pos, value.number).ec != std::errc())
            value.number = std::numeric_limits<double>::quiet_NaN();
        return value;
    }

    bool digits()
    {
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        return pos > start;
    }

    bool readString (std::string& out)
    {
        ++pos; // opening quote
        while (pos < text.size())
        {
            // A run of printable ASCII but the quote and the backslash is taken whole.
            auto run = pos;
            while (run < text.size() && (unsigned char) text[run] >= 0x20 && (unsigned char) text[run] < 0x80 && text[run] != '"'
                   && text[run] != '\\')
                ++run;
            out.append (text.data() + pos, run - pos);
            pos = run;
            if (pos >= text.size())
                break;

            const auto c = (unsigned char) text[pos];
            if (c == '"')
            {
                ++pos;
                return true;
            }
            // A raw control character is not allowed inside a string; it must come as an escape.
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                if (! readEscape (out))
                    return false;
                continue;
            }
            // Anything else is a byte of 0x80 or more, checked as the lead of a UTF-8 sequence and
            // copied unchanged.
            if (! copyUtf8Sequence (out))
                return false;
        }
        return false;
    }

    bool readEscape (std::string& out)
    {
        if (++pos >= text.size())
            return false;
        const char e = text[pos++];
        switch (e)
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

        uint32_t code = 0;
        if (! hex4 (code))
            return false;
        if (code >= 0xd800 && code <= 0xdbff)
        {
            uint32_t low = 0;
            if (text.substr (pos, 2) != "\\u")
                return false;
            pos += 2;
            if (! hex4 (low) || low < 0xdc00 || low > 0xdfff)
                return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        else if (code >= 0xdc00 && code <= 0xdfff)
            return false;
        appendUtf8 (out, code);
        return true;
    }

    bool hex4 (uint32_t& code)
    {
        if (pos + 4 > text.size())
            return false;
        for (int i = 0; i < 4; ++i)
        {
            const char h = text[pos++];
            // Shifts in one hex digit at a time, so code must start at 0, as both callers set it.
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= (uint32_t) (h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= (uint32_t) (h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= (uint32_t) (h - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // One well-formed UTF-8 sequence (no overlong forms, no surrogates, at most U+10FFFF).
    bool copyUtf8Sequence (std::string& out)
    {
        const auto lead = (unsigned char) text[pos];
        int length = 0;
        uint32_t code = 0, minimum = 0;
        if (lead < 0x80)
            length = 1, code = lead;
        else if ((lead & 0xe0) == 0xc0)
            length = 2, code = lead & 0x1fu, minimum = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, code = lead & 0x0fu, minimum = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, code = lead & 0x07u, minimum = 0x10000;
        else
            return false;

        if (pos + (size_t) length > text.size())
            return false;
        for (int i = 1; i < length; ++i)
        {
            const auto c = (unsigned char) text[pos + (size_t) i];
            if ((c & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (c & 0x3fu);
        }
        // Example: C3 A9 gives code (0x03 << 6) | 0x29 = 0xE9, at least 0x80, so it is copied; the
        // overlong C0 80 gives 0 and fails.
        if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        out.append (text.substr (pos, (size_t) length));
        pos += (size_t) length;
        return true;
    }

    // Called only from readEscape, with a code point of at most 0x10FFFF that is not a surrogate;
    // 0xE9, say, becomes C3 A9.
    static void appendUtf8 (std::string& out, uint32_t code)
    {
        if (code < 0x80)
            out += (char) code;
        else if (code < 0x800)
        {
            out += (char) (0xc0 | (code >> 6));
            out += (char) (0x80 | (code & 0x3f));
        }
        else if (code < 0x10000)
        {
            out += (char) (0xe0 | (code >> 12));
            out += (char) (0x80 | ((code >> 6) & 0x3f));
            out += (char) (0x80 | (code & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (code >> 18));
            out += (char) (0x80 | ((code >> 12) & 0x3f));
            out += (char) (0x80 | ((code >> 6) & 0x3f));
            out += (char) (0x80 | (code & 0x3f));
        }
    }

    void skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool consume (char c)
    {
        if (pos < text.size() && text[pos] == c)
        {
            ++pos;
            return true;
        }
        return false;
    }

    std::string_view text;
    size_t pos = 0;
};
} // namespace

const Value* Value::get (std::string_view key) const
{
    // A linear search returning the first member with the key; nullptr when there is none, and for
    // any parsed value that is not an object, whose members stay empty.
    for (const auto& member : members)
        if (member.first == key)
            return &member.second;
    return nullptr;
}

std::optional<int64_t> Value::asInteger() const
{
    // Up to 2^53 every integer is exactly a double; 1e3 gives 1000, while 1.5, NaN, infinity and
    // non-numbers give nullopt.
    constexpr double limit = 9007199254740992.0; // 2^53
    if (type != Type::number || ! std::isfinite (number) || std::floor (number) != number || std::abs (number) > limit)
        return std::nullopt;
    return (int64_t) number;
}

// nullopt when the text is not a single well-formed value.
std::optional<Value> parse (std::string_view text) { return Reader (text).document(); }

std::string quote (std::string_view utf8)
{
    static const char* const hexDigits = "0123456789abcdef";
    std::string out;
    out.reserve (utf8.size() + 2);
    out += '"';
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto c = (unsigned char) utf8[i];
        switch (c)
        {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20)
        {
            out += "\\u00";
            out += hexDigits[c >> 4];
            out += hexDigits[c & 15];
        }
        else if (c == 0xe2 && i + 2 < utf8.size() && (unsigned char) utf8[i + 1] == 0x80
                 && ((unsigned char) utf8[i + 2] == 0xa8 || (unsigned char) utf8[i + 2] == 0xa9))
        {
            // U+2028 and U+2029, bytes E2 80 A8 and E2 80 A9, are written as escapes, and i skips
            // their last two bytes.
            out += (unsigned char) utf8[i + 2] == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        }
        else if (c == '<' && i + 1 < utf8.size() && utf8[i + 1] == '/')
        {
            // "</" is written as "<\/", which decodes to the same two characters, so the quoted
            // text never contains "</".
            out += "<\\/";
            ++i;
        }
        else
            out += (char) c;
    }
    out += '"';
    return out;
}
} // namespace linejson
