#pragma once

// The little JSON the web view helper needs for its line protocol, without any framework: a
// strict reader that keeps every value's source text (so a payload can be passed on exactly as
// it came), and string quoting that is safe inside a line and inside a script. The plug-in's
// WebJson reads the same grammar into the framework's values; its escape and number code is a
// deliberate second copy, since the helper links no framework and WebJson needs one (the
// page-message fuzz target checks that the two readers agree).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace linejson
{
struct Value
{
    enum class Type
    {
        null,
        boolean,
        number,
        string,
        array,
        object
    };

    Type type = Type::null;
    bool boolean = false;
    double number = 0.0;
    std::string string; // decoded, UTF-8
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
    std::string_view text; // the value's own source text; valid while the parsed text lives

    bool isString() const { return type == Type::string; }
    bool isNumber() const { return type == Type::number; }
    bool isObject() const { return type == Type::object; }

    // The first member of that name, or null when this is no object or has none.
    const Value* get (std::string_view key) const;

    // A whole number that fits 53 bits exactly, or nothing.
    std::optional<int64_t> asInteger() const;
};

// One JSON value, optionally surrounded by white space, and nothing else. Nesting deeper than
// maxDepth, malformed text, unpaired surrogates and invalid UTF-8 are refused.
constexpr int maxDepth = 512;
std::optional<Value> parse (std::string_view text);

// A JSON string literal. Besides what JSON requires it escapes U+2028 and U+2029 (line breaks
// to older script engines) and "</" (so the text can never close a script element), so the
// result is one line and a valid script expression too.
std::string quote (std::string_view utf8);
} // namespace linejson
