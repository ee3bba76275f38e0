#pragma once

#include <cstdint>

// UTF-8 as its standard has it. The framework's own check looks only at the shape of each
// sequence: it lets through encoded surrogates, overlong forms and codes beyond Unicode, which
// its strings then hold as characters that no writer puts back as they came.
namespace utf8
{
// The length (1 to 4) of the well-formed sequence that starts at p, or 0 when the bytes there
// are none: broken or cut short by end, overlong, a surrogate, or beyond U+10FFFF.
inline int wellFormedLength (const char* p, const char* end)
{
    const auto lead = (unsigned char) *p;
    int length = 0;
    uint32_t code = 0, minimum = 0;
    if (lead < 0x80)
        return 1;
    if ((lead & 0xe0) == 0xc0)
        length = 2, code = lead & 0x1fu, minimum = 0x80;
    else if ((lead & 0xf0) == 0xe0)
        length = 3, code = lead & 0x0fu, minimum = 0x800;
    else if ((lead & 0xf8) == 0xf0)
        length = 4, code = lead & 0x07u, minimum = 0x10000;
    else
        return 0;

    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i)
    {
        const auto c = (unsigned char) p[i];
        if ((c & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (c & 0x3fu);
    }
    const bool isCharacter = code >= minimum && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
    return isCharacter ? length : 0;
}

// Every byte from begin to end is part of a well-formed sequence.
inline bool isWellFormed (const char* begin, const char* end)
{
    for (auto* p = begin; p < end;)
    {
        const int length = wellFormedLength (p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}
} // namespace utf8
