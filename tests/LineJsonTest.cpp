// The web view helper's own JSON reader and string quoting (the helper links no framework):
// what the plug-in and the page send must come through exactly, and nothing malformed or deeply
// nested may pass or bring the helper down.

#include "tools/webview/LineJson.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// A parsed value keeps its exact source text in text, spacing and escapes included, and also
// carries decoded fields: string for strings, number for numbers, items for arrays, and get for
// object members, which returns nullptr when the key is absent.
TEST (LineJson, KeepsEachValuesTextAndDecodesStrings)
{
    const std::string line = R"({"event": {"eventId": "meter", "payload": {"a": [1, -2.5e3, {"b": "\u00e9\ud83d\ude00\n"}], "c": null}}})";
    const auto parsed = linejson::parse (line);
    ASSERT_TRUE (parsed);
    const auto* event = parsed->get ("event");
    ASSERT_NE (event, nullptr);
    EXPECT_EQ (event->get ("eventId")->string, "meter");
    EXPECT_EQ (event->get ("payload")->text, R"({"a": [1, -2.5e3, {"b": "\u00e9\ud83d\ude00\n"}], "c": null})");

    const auto& items = event->get ("payload")->get ("a")->items;
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[1].number, -2500.0);
    EXPECT_EQ (items[2].get ("b")->string, "\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_EQ (parsed->get ("missing"), nullptr);
}

TEST (LineJson, RefusesMalformedText)
{
    // Each case must make parse return an empty result: truncation, trailing commas or text,
    // missing separators, a leading zero, a bare sign or point, partial literals, an unknown
    // escape, lone surrogates, a raw tab inside a string and raw bytes the reader refuses.
    const char* const cases[] {
        "",
        "{",
        "{\"a\":1,}",
        "[1 2]",
        "01",
        "1.",
        "-",
        "\"abc",
        "{\"a\" 1}",
        "{} x",
        "[1],",
        "tru",
        "{\"a\":nul}",
        "\"\\x\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"a\tb\"",
        "\"\xc0\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xff\"",
    };
    for (const auto* text : cases)
        EXPECT_FALSE (linejson::parse (text)) << text;
}

TEST (LineJson, LimitsNesting)
{
    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };
    // A depth of exactly maxDepth brackets still parses and one more is refused, so the outermost
    // array counts as one level.
    EXPECT_TRUE (linejson::parse (nested (linejson::maxDepth)));
    EXPECT_FALSE (linejson::parse (nested (linejson::maxDepth + 1)));
    // At this depth the reader must give up at its limit instead of descending once per bracket.
    EXPECT_FALSE (linejson::parse (nested (100000))); // refused, not a stack overflow
}

TEST (LineJson, IntegersAreWholeAndExact)
{
    EXPECT_EQ (linejson::parse ("7")->asInteger(), 7);
    // The negative of 2^53 is still returned exactly; asInteger is empty for a fraction, for a
    // whole value too large such as 1e300, and for a string that only looks like a number.
    EXPECT_EQ (linejson::parse ("-9007199254740992")->asInteger(), -9007199254740992LL);
    EXPECT_FALSE (linejson::parse ("7.5")->asInteger());
    EXPECT_FALSE (linejson::parse ("1e300")->asInteger());
    EXPECT_FALSE (linejson::parse ("\"7\"")->asInteger());
}

TEST (LineJson, QuotingIsOneLineAndReadsBackUnchanged)
{
    struct Case
    {
        std::string text, quoted;
    };
    const Case cases[] {
        { "plain", "\"plain\"" },
        { "a\"b\\c\nd\re\tf", R"("a\"b\\c\nd\re\tf")" },
        { std::string ("nul\x01", 4) + '\0' + "x", R"("nul\u0001\u0000x")" },
        { "line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")" },
        { "</script><b>", R"("<\/script><b>")" },
        { "\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\"" },
    };
    for (const auto& c : cases)
    {
        const auto quoted = linejson::quote (c.text);
        EXPECT_EQ (quoted, c.quoted);
        // The quoted text must hold no raw newline, so a quoted value never spans more than one
        // line.
        EXPECT_EQ (quoted.find ('\n'), std::string::npos);
        const auto back = linejson::parse (quoted);
        ASSERT_TRUE (back) << quoted;
        EXPECT_EQ (back->string, c.text);
    }
}

// The toolkit sets the user's locale at start; its decimal separator may be a comma.
TEST (LineJson, ReadsNumbersAsJsonWhateverTheLocale)
{
    // The current locale name is copied into a std::string because the pointer setlocale returns
    // may be overwritten by the next call.
    const std::string previous = std::setlocale (LC_ALL, nullptr);
    ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr) << "the locale de_DE.UTF-8 is missing: run scripts/install-deps.sh";
    const auto number = linejson::parse ("7.5");
    const auto size = linejson::parse ("[984.9, 554.5, 1e400]");
    // Restored before any assertion, since a failing ASSERT returns at once and would otherwise
    // leave this locale set for the later tests.
    std::setlocale (LC_ALL, previous.c_str());

    ASSERT_TRUE (number && size);
    EXPECT_EQ (number->number, 7.5);
    ASSERT_EQ (size->items.size(), 3u);
    EXPECT_EQ (size->items[0].number, 984.9);
    // With a comma as the decimal separator a locale-dependent conversion would stop at the '.',
    // so 984.9 must come through whole and must not count as an integer.
    EXPECT_FALSE (size->items[0].asInteger()); // not taken for 984
    EXPECT_EQ (size->items[1].number, 554.5);
    // 1e400 lies beyond the double range; the array still parses, but that element is not an
    // integer.
    EXPECT_FALSE (size->items[2].asInteger());
}
