// The code-unit rules of the PO text form as the library writes it, each stated once:
// which code units a PO string holds as they are, the escapes of the others, and
// UTF-16 text as UTF-8 (an unpaired surrogate becomes U+FFFD). The entry writer,
// EscapePoString, Utf16ToUtf8 and the messages that quote catalogue text all use
// them.
//
// EncodeUtf8 and EncodePoString convert a text in one pass. Catalogue text is mostly
// ASCII, and its non-ASCII text comes in runs (a word of Cyrillic, a sentence of CJK)
// mixed with spaces and punctuation. So the encoder narrows sixteen units at a time
// while they are plain ASCII, takes runs of non-ASCII text eight units at a time with
// the ASCII in them, and goes one unit at a time, through PutStringEscape and PutUtf8,
// only for an escape, a surrogate, or a single character amid ASCII. The vector tests
// of WriterScans.h that it uses (NarrowSixteenUnits, PlainStringUnits, EncodeTextBlock) are
// IsPlainInString for a whole block. It is inline: the writer calls it for every piece
// of every value, a few dozen code units each.
#pragma once

#include "Internal.h"
#include "Utf.h"
#include "WriterScans.h"

#include <bit>
#include <cstddef>
#include <string_view>

namespace poparser::detail {

// Writes the escape of a control character or of a byte (a code unit below U+0100)
// at out and returns the end: \n, \t, \r, or a backslash and three octal digits. A
// \x escape would take any hexadecimal digit that follows it into its number, and
// three octal digits are all that an octal escape reads, so whatever follows reads
// back as itself.
template <class Char>
Char* PutControlEscape(char16_t c, Char* out)
{
    *out++ = '\\';
    switch (c) {
    case u'\n':
        *out++ = 'n';
        break;
    case u'\t':
        *out++ = 't';
        break;
    case u'\r':
        *out++ = 'r';
        break;
    default:
        *out++ = static_cast<Char>('0' + ((c >> 6) & 7));
        *out++ = static_cast<Char>('0' + ((c >> 3) & 7));
        *out++ = static_cast<Char>('0' + (c & 7));
    }
    return out;
}

// Writes the escape of a code unit that a PO string does not hold as it is at out
// and returns the end; octalDigitFollows tells whether the unit after it in the text
// is an octal digit.
template <class Char>
Char* PutStringEscape(char16_t c, bool octalDigitFollows, Char* out)
{
    if (c >= kControlEnd) {
        *out++ = '\\';
        *out++ = static_cast<Char>(c);
        return out;
    }
    // Octal escapes take up to three digits: a short \0 would swallow a digit that
    // follows it.
    if (c == 0 && !octalDigitFollows) {
        *out++ = '\\';
        *out++ = '0';
        return out;
    }
    return PutControlEscape(c, out);
}

// At most this many UTF-8 bytes stand for one code unit, escaped or not: \000, or
// three bytes of a character of the Basic Multilingual Plane (a surrogate pair gives
// four bytes for two units).
inline constexpr std::size_t kMaxBytesPerUnit = 4;

// The room that the encoders need at out for a text of this many code units.
constexpr std::size_t EncodedRoom(std::size_t units)
{
    return units * kMaxBytesPerUnit + kWideBlock;
}

// The steps of the encoder.

// The ASCII units of the block at p that a PO string (Escape) or plain text holds as
// they are.
template <bool Escape>
inline unsigned PlainUnits(const char16_t* p)
{
    return Escape ? PlainStringUnits(p) : AsciiUnitsFrom(p, 0);
}

// Writes a surrogate code unit (with the one after it, for a pair) at out and returns
// the end; an unpaired surrogate becomes U+FFFD.
inline char* EncodeSurrogate(const char16_t*& p, const char16_t* const end, char* out)
{
    const char16_t c = *p++;
    char32_t cp = 0xFFFD;
    if (IsHighSurrogate(c) && p < end && IsLowSurrogate(*p))
        cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (*p++ - 0xDC00);
    return PutUtf8(cp, out);
}

// Writes the non-ASCII run at p: a block at a time with the ASCII in it where the
// run goes on, one unit at a time where it does not.
template <bool Escape>
inline char* EncodeNonAscii(const char16_t*& p, const char16_t* const end, char* out)
{
    if (end - p >= static_cast<std::ptrdiff_t>(kUnitBlock) && p[1] >= 0x80) {
        if (const std::size_t taken = EncodeTextBlock(p, out, Escape)) {
            p += taken;
            return out;
        }
    }
    do {
        const char16_t u = *p;
        if (u < 0xD800 || u > 0xDFFF) {
            out = PutUtf8(u, out);
            ++p;
        } else {
            out = EncodeSurrogate(p, end, out);
        }
    } while (p < end && *p >= 0x80);
    return out;
}

// Narrows the plain ASCII at p, sixteen units or a block at a time; stops at the
// first unit that is not plain or at the end of the text. The last units of the text
// are taken in a block that reads on past its end where the text is readable.
template <bool Escape>
inline void EncodePlainRun(const char16_t*& p, const char16_t* const end, const char16_t* const last,
                           char*& out)
{
    constexpr std::size_t kWide = kWideBlock;
    const auto keep = [&](std::size_t kept) {
        p += kept;
        out += kept;
    };
    while (end - p >= static_cast<std::ptrdiff_t>(kWide)) {
        const unsigned stop = NarrowSixteenUnits(p, out, Escape);
        keep(static_cast<std::size_t>(std::countr_zero(stop | 1u << kWide)));
        if (stop != 0)
            return;
    }
    while (p < end) {
        if (last - p >= static_cast<std::ptrdiff_t>(kWide)) {
            const unsigned stop = NarrowSixteenUnits(p, out, Escape) | 1u << (end - p);
            keep(static_cast<std::size_t>(std::countr_zero(stop)));
            return;
        }
        if (end - p < static_cast<std::ptrdiff_t>(kUnitBlock))
            return;
        NarrowUnits(p, out);
        const auto kept = static_cast<std::size_t>(std::countr_one(PlainUnits<Escape>(p)));
        keep(kept);
        if (kept < kUnitBlock)
            return;
    }
}

// Writes text at out and returns the end: with Escape, as the inside of a PO string.
template <bool Escape>
inline char* Encode(std::u16string_view text, std::size_t readable, char* out)
{
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    const char16_t* const last = p + readable;
    while (p < end) {
        EncodePlainRun<Escape>(p, end, last, out);
        if (p == end)
            break;
        const char16_t c = *p;
        if (c >= 0x80) {
            out = EncodeNonAscii<Escape>(p, end, out);
            continue;
        }
        ++p;
        if (!Escape || IsPlainInString(c))
            *out++ = static_cast<char>(c);
        else
            out = PutStringEscape(c, p < end && IsOctalDigit(*p), out);
    }
    return out;
}

// Write text at out and return the end: EncodeUtf8 as UTF-8, EncodePoString as the
// inside of a PO string. The readable code units from the start of text, at least
// its size, may be read (the text is often the start of a longer one), and out has
// EncodedRoom(text.size()) bytes.
inline char* EncodeUtf8(std::u16string_view text, std::size_t readable, char* out)
{
    return Encode<false>(text, readable, out);
}

inline char* EncodePoString(std::u16string_view text, std::size_t readable, char* out)
{
    return Encode<true>(text, readable, out);
}

} // namespace poparser::detail
