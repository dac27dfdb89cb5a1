// The UTF-8 decoder of Utf.cpp for callers that keep their own buffers: the parser
// decodes every line of a file into one buffer that it reuses, and decodes the strings
// of a line itself, one sequence at a time, while it looks for quotes and escapes.
#pragma once

#include "Internal.h"

#include <cstddef>
#include <string_view>

namespace poparser::detail {

inline bool IsContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// Decodes the multi-byte sequence at p (a byte from 0x80 on), of which left bytes are
// there to read. Returns its length and the code point, or 0 when it is not valid
// (overlong, a surrogate, above U+10FFFF or cut short).
inline std::size_t DecodeUtf8Sequence(const char* p, std::size_t left, char32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    const unsigned char lead = byte(0);
    // The two forms of nearly all non-ASCII text (Latin, Greek, Cyrillic, CJK) first.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (left < 2 || !IsContinuation(byte(1)))
            return 0;
        cp = (char32_t{lead} & 0x1F) << 6 | (byte(1) & 0x3F);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !IsContinuation(byte(1)) || !IsContinuation(byte(2)))
            return 0;
        cp = (char32_t{lead} & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !IsContinuation(byte(1)) || !IsContinuation(byte(2)) || !IsContinuation(byte(3)))
            return 0;
        cp =
            (char32_t{lead} & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
        return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// The code point of a surrogate pair.
inline char32_t CombineSurrogates(char16_t high, char16_t low)
{
    return 0x10000 + ((char32_t{high} - 0xD800) << 10) + (char32_t{low} - 0xDC00);
}

// The code point that begins at text[i], a surrogate pair taken as one; i moves past
// it. An unpaired surrogate comes back as itself, for the caller to replace or keep.
inline char32_t NextCodePoint(std::u16string_view text, std::size_t& i)
{
    const char16_t c = text[i++];
    if (IsHighSurrogate(c) && i < text.size() && IsLowSurrogate(text[i]))
        return CombineSurrogates(c, text[i++]);
    return c;
}

// Writes the code point as one or two UTF-16 units at w; returns the end.
inline char16_t* PutCodePoint(char32_t cp, char16_t* w)
{
    if (cp < 0x10000) {
        *w++ = static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    return w;
}

// Writes the code point as UTF-8 at out; returns the end. A surrogate gets the
// three-byte form of its range, which only code-point order keys may hold; the encoder
// of TextEncoder.h writes with it each non-ASCII character that it takes on its own.
inline char* PutUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

inline constexpr std::size_t kInvalidUtf8 = static_cast<std::size_t>(-1);

// Decodes utf8 strictly into out, which has room for utf8.size() code units. Returns
// how many it wrote, or kInvalidUtf8 when utf8 is not valid.
std::size_t DecodeUtf8(std::string_view utf8, char16_t* out);

} // namespace poparser::detail
