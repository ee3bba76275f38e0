#include "XmlGuard.h"

#include <cstring>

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
                                                             (int) std::strlen (name)) == 0)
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
    while (digits < maxDigits && (hex ? isHexDigit (*p) : isDigit (*p)))
    {
        ++p;
        ++digits;
    }
    return digits > 0 && *p++ == ';';
}
} // namespace

bool isSafe (const char* p)
{
    if (p == nullptr)
        return false;

    int depth = 0;
    while (*p != 0)
    {
        if (*p == '&')
        {
            if (! skipEntity (p))
                return false;
            continue;
        }
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, "<!--"))
        {
            p += 4;
            if (! skipPast (p, "-->"))
                return false;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            p += 9;
            if (! skipPast (p, "]]>"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            p += 2;
            if (! skipPast (p, "?>"))
                return false;
        }
        else if (p[1] == '!')
        {
            return false; // a document type declaration or other markup we never write
        }
        else if (p[1] == '/')
        {
            if (--depth < 0)
                return false;
            p += 2;
            if (! skipPast (p, ">"))
                return false;
        }
        else
        {
            // An opening tag: a name, then name="value" pairs, then "/>" or ">".
            ++p;
            if (! isNameStart (*p))
                return false;
            while (isNameChar (*p))
                ++p;

            for (;;)
            {
                while (isSpace (*p))
                    ++p;
                if (p[0] == '/' && p[1] == '>')
                {
                    p += 2;
                    break;
                }
                if (*p == '>')
                {
                    ++p;
                    if (++depth > maxDepth)
                        return false;
                    break;
                }
                if (! isNameStart (*p))
                    return false;
                while (isNameChar (*p))
                    ++p;
                while (isSpace (*p))
                    ++p;
                if (*p++ != '=')
                    return false;
                while (isSpace (*p))
                    ++p;
                const char quote = *p++;
                if (quote != '"' && quote != '\'')
                    return false;
                // '<' is not legal in a value; refusing it keeps this scan and the parser in step
                // even where the parser gives up on a tag and reads the rest as text.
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
            }
        }
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    if (! isSafe (text.toRawUTF8()))
        return nullptr;
    return juce::parseXML (text);
}
} // namespace XmlGuard
