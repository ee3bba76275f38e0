/*
 * Checks XmlGuard's two entry points: isSafe, which scans UTF-8 text and decides whether it may
 * reach the framework's parser, and parse, which returns a parsed element or null. A table of
 * named cases fixes what the scan accepts and refuses, each compared with its expected flag and
 * reported by name on failure. The parse checks then cover text that passes the scan but is not
 * well-formed, nesting far past the limit, null input, and the overload taking bytes and a length,
 * which must refuse ill-formed or overlong UTF-8 and keep valid multibyte text intact.
 */
#include "storage/XmlGuard.h"

#include <cstring>
#include <gtest/gtest.h>

// What the scan lets through to the framework's parser. Every refused case is one where the
// parser could recurse deeper than the scan counted, or would expand entities.
TEST (XmlGuard, AcceptsPlainMarkupAndRefusesWhatCouldOutrunTheScan)
{
    // Opens depth tags, then closes as many, so nested (2) gives "<a><a></a></a>" and depth is
    // exactly the nesting the scan counts.
    const auto nested = [] (int depth) {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };

    struct Case
    {
        const char* what;
        juce::String text;
        bool safe;
    };
    // The two cases around maxDepth fix the boundary: maxDepth levels pass, one more fails.
    const Case cases[] {
        { "declaration, comment, CDATA, entities", "<?xml version=\"1.0\"?>\r\n<!-- c <a><a> -->\r\n<R a='x &amp; &#62; &#x3C;'>"
                                                   "<![CDATA[<a><a><a>]]>t &lt; u<P id=\"1\" v = \"2\"/></R>",
          true },
        { "as deep as allowed", nested (XmlGuard::maxDepth), true },
        { "one level deeper", nested (XmlGuard::maxDepth + 1), false },
        { "document type", "<!DOCTYPE R [<!ENTITY e \"<a>\">]><R>&e;</R>", false },
        { "named entity of its own", "<R>&e;</R>", false },
        { "entity without end, hiding a quote", "<R x=\"&e\" y='; \"><a><a>'/>", false },
        { "numeric entity too long", "<R x=\"&#1234567890123;\"/>", false },
        { "numeric entity beyond Unicode", "<R x=\"&#x110000;\"/>", false },
        { "numeric entity of a surrogate", "<R>&#55296;</R>", false },
        { "numeric entity zero", "<R>&#0;</R>", false },
        { "largest character", "<R x=\"&#x10FFFF;&#1114111;\"/>", true },
        { "'<' inside a value", "<R x=\"<a>\"/>", false },
        { "attribute given twice", "<R><P id=\"a\" value=\"0\"value=\"1\"/></R>", false },
        { "binary attribute of a value tree", "<R><P base64:value=\"-1.AAAA\"/></R>", false },
        { "unterminated value", "<R x=\"abc/>", false },
        { "unquoted value", "<R x=1/>", false },
        { "space before the name", "< R/>", false },
        { "name starting with a digit", "<1/>", false },
        { "non-ASCII name", juce::String::fromUTF8 ("<R\xc3\xa9/>"), false },
        { "unterminated comment", "<R><!-- </R>", false },
        { "processing instruction inside the root", "<R><?pi x?>text</R>", false },
        { "closing tag without opening", "</R>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (XmlGuard::isSafe (c.text.toRawUTF8()), c.safe) << c.what;

    EXPECT_NE (XmlGuard::parse ("<R><P/></R>"), nullptr);
    EXPECT_EQ (XmlGuard::parse ("<R><P></R>"), nullptr); // safe to parse, but not well-formed
    // Nesting far beyond maxDepth must be refused by the scan inside parse, so parse returns null
    // for refused text, not only for malformed text.
    EXPECT_EQ (XmlGuard::parse (nested (100000)), nullptr);
    EXPECT_FALSE (XmlGuard::isSafe (nullptr));

    // Bytes: the text ends at the first zero byte, and must be valid UTF-8.
    const char withZero[] = "<R/>\0garbage<<<";
    // The length covers the zero byte and the garbage after it; only "<R/>" is read, so parsing
    // succeeds.
    EXPECT_NE (XmlGuard::parse (withZero, sizeof (withZero)), nullptr);
    const char brokenSequence[] = "<?xml\xff\xff version=\"1.0\"?><R/>";
    // sizeof minus one leaves out the array's own terminating zero, so the length covers only the
    // text.
    EXPECT_EQ (XmlGuard::parse (brokenSequence, sizeof (brokenSequence) - 1), nullptr);
    const char truncatedSequence[] = "<R a=\"\xe2\x82\"/>";
    EXPECT_EQ (XmlGuard::parse (truncatedSequence, sizeof (truncatedSequence) - 1), nullptr);
    // Well-formed sequences that are not UTF-8: each would be read, then written unreadable.
    for (const char* notUtf8 : { "<R a=\"\xed\xbb\xbf\"/>",       // a surrogate (U+DEFF)
                                 "<R a=\"\xc0\xbc\"/>",           // "<" in two bytes
                                 "<R a=\"\xe0\x80\xbc\"/>",       // and in three
                                 "<R a=\"\xf4\x90\x80\x80\"/>" }) // U+110000
        EXPECT_EQ (XmlGuard::parse (notUtf8, std::strlen (notUtf8)), nullptr) << juce::String::toHexString (notUtf8, (int) std::strlen (notUtf8));
    // Code points just outside the refused ranges must still parse, so those ranges end exactly at
    // their bounds.
    for (const char* utf8 : { "<R a=\"\xed\x9f\xbf\xee\x80\x80\"/>",           // U+D7FF, U+E000: around the surrogates
                              "<R a=\"\xf4\x8f\xbf\xbf\xf0\x90\x80\x80\"/>" }) // U+10FFFF, U+10000
        EXPECT_NE (XmlGuard::parse (utf8, std::strlen (utf8)), nullptr) << juce::String::toHexString (utf8, (int) std::strlen (utf8));
    const auto accented = juce::String::fromUTF8 ("<R a=\"caf\xc3\xa9\"/>");
    const auto parsed = XmlGuard::parse (accented.toRawUTF8(), accented.getNumBytesAsUTF8());
    ASSERT_NE (parsed, nullptr);
    // The attribute comes back equal to the decoded input, so a two-byte sequence is read as one
    // character.
    EXPECT_EQ (parsed->getStringAttribute ("a"), juce::String::fromUTF8 ("caf\xc3\xa9"));
    // A null pointer with a nonzero length gives null.
    EXPECT_EQ (XmlGuard::parse (nullptr, 10), nullptr);
}
