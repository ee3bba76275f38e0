#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// JSON as it crosses the bridge and as the UI settings file holds it. The framework's own reader
// takes much that is not JSON, overflows on long runs of digits, splits escaped surrogate pairs
// and can be driven off the stack by deeply nested input, and its writer emits escapes that
// JSON.parse refuses ("\a") and "inf" for infinite numbers: text from outside is read here, and
// every value is written as standard JSON. Numbers are read and written in the C locale's form,
// whatever locale the host has set.
namespace WebJson
{
// Deeper nesting than any message or settings object of ours needs; deeper input is refused.
inline constexpr int maxDepth = 64;

// An object or array, or empty unless the text is exactly one: standard JSON (nothing before
// or after it but white space, no trailing commas, no single quotes), nesting no deeper than
// maxDepth, valid UTF-8, every escaped surrogate one half of a pair (a pair is one character),
// no NUL character and no empty member name (a framework string or name holds neither) and no
// exponent of more than nine digits. Integers beyond the 64-bit range are read as doubles, as
// JavaScript reads them.
std::optional<juce::var> parse (const juce::String& text);

// One line of JSON. Undefined values are left out of objects (as JSON.stringify does) and
// written as null elsewhere; non-finite numbers become null, and -0 and numbers below 1e-308
// become 0 (so that parse reads every number back as written). Besides the required escapes,
// U+2028, U+2029 and "</" are escaped, so the text is also a safe JavaScript literal inside a
// script element.
juce::String toCompactString (const juce::var& value);

// Indented JSON with CR LF line ends, for files people may read. Unlike the compact form it
// writes object members with no value (void, what a JSON null reads as) as null, so a file read
// and written again keeps its nulls; undefined members are still left out.
juce::String toIndentedString (const juce::var& value);

// The value as a JavaScript string literal (a JSON string with the escapes above).
juce::String quote (const juce::String& text);
} // namespace WebJson
