// The reader's and the parser's scans of a file's bytes, sixteen at a time: where a
// line ends, where a string's plain ASCII ends, and the widening and decoding of its
// bytes into code units.
#pragma once

#include "Units.h"

#include <bit>
#include <cstddef>

namespace poparser::detail {

// The vector tests take the non-ASCII bytes by their top bit.
static_assert(kAsciiEnd == 0x80);

// The bytes that end a run of plain ASCII inside a PO string: the double quote, the
// backslash and every byte from 0x80 on.
inline unsigned StringStopBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kQuote))),
                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kBackslash))));
    // The top bit of a byte is the top bit of its lane.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quoted, bytes)));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        mask |= static_cast<unsigned>((ByteClasses(p[k]) & (kClassQuoting | kClassNonAscii)) != 0) << k;
    }
    return mask;
#endif
}

// Writes the block's sixteen bytes as sixteen code units of the same values at out.
inline void WidenBytes(const char* p, char16_t* out)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
#else
    for (std::size_t k = 0; k < kByteBlock; ++k)
        out[k] = static_cast<unsigned char>(p[k]);
#endif
}

// The bytes from 0x80 on.
inline unsigned NonAsciiBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k)
        mask |= static_cast<unsigned>((ByteClasses(p[k]) & kClassNonAscii) != 0) << k;
    return mask;
#endif
}

// The bytes from 0x00 to 0x1A: the line breaks, NUL and the end-of-file mark, and the
// other control characters that one test takes with them.
inline unsigned LowControlBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kLowControlEnd - 1)), bytes)));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k)
        mask |= static_cast<unsigned>((ByteClasses(p[k]) & kClassLowControl) != 0) << k;
    return mask;
#endif
}

// What a check of UTF-8 needs to know of each of the sixteen bytes at p.
struct TUtf8Marks {
    unsigned Continuation = 0; // 0x80 to 0xBF
    unsigned BelowA0 = 0; // 0x80 to 0x9F
    unsigned Below90 = 0; // 0x80 to 0x8F
    unsigned Lead2 = 0; // 0xC2 to 0xDF
    unsigned Lead3 = 0; // 0xE0 to 0xEF
    unsigned Lead4 = 0; // 0xF0 to 0xF4
    unsigned Never = 0; // 0xC0, 0xC1 and 0xF5 on: in no valid UTF-8
    // The leads whose second byte has a narrower range: no overlong form, no
    // surrogate, nothing above U+10FFFF.
    unsigned E0 = 0, Ed = 0, F0 = 0, F4 = 0;
};

inline TUtf8Marks Utf8Marks(const char* p)
{
    TUtf8Marks m;
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto mask = [](__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); };
    // As signed bytes every byte from 0x80 on is below every ASCII one.
    const auto below = [&](int bound) {
        return mask(_mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(bound))));
    };
    const auto equal = [&](int value) {
        return mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value))));
    };
    const unsigned belowC2 = below(0xC2);
    const unsigned belowE0 = below(0xE0);
    const unsigned belowF0 = below(0xF0);
    const unsigned belowF5 = below(0xF5);
    m.Continuation = below(0xC0);
    m.BelowA0 = below(0xA0);
    m.Below90 = below(0x90);
    m.Lead2 = belowE0 & ~belowC2;
    m.Lead3 = belowF0 & ~belowE0;
    m.Lead4 = belowF5 & ~belowF0;
    m.Never = (belowC2 & ~m.Continuation) | (mask(bytes) & ~belowF5);
    m.E0 = equal(0xE0);
    m.Ed = equal(0xED);
    m.F0 = equal(0xF0);
    m.F4 = equal(0xF4);
#else
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        const auto bit = [k](bool set) { return static_cast<unsigned>(set) << k; };
        m.Continuation |= bit(b >= 0x80 && b < 0xC0);
        m.BelowA0 |= bit(b >= 0x80 && b < 0xA0);
        m.Below90 |= bit(b >= 0x80 && b < 0x90);
        m.Lead2 |= bit(b >= 0xC2 && b < 0xE0);
        m.Lead3 |= bit(b >= 0xE0 && b < 0xF0);
        m.Lead4 |= bit(b >= 0xF0 && b < 0xF5);
        m.Never |= bit(b == 0xC0 || b == 0xC1 || b >= 0xF5);
        m.E0 |= bit(b == 0xE0);
        m.Ed |= bit(b == 0xED);
        m.F0 |= bit(b == 0xF0);
        m.F4 |= bit(b == 0xF4);
    }
#endif
    return m;
}

// Decodes the longest start of the sixteen bytes at p that is two-byte UTF-8
// sequences, each read as one 16-bit lane, into out (which takes eight units whatever
// that start is). Returns how many characters it took.
inline std::size_t TwoByteChars(const char* p, char16_t* out)
{
#if defined(POPARSER_UNIT_VECTORS)
    const auto set = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
    const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A lead byte from 0xC2 to 0xDF (0xC0 and 0xC1 begin overlong forms) in the low
    // byte, a continuation byte in the high one.
    const __m128i form = _mm_cmpeq_epi16(_mm_and_si128(lanes, set(0xC0E0)), set(0x80C0));
    const __m128i overlong = _mm_cmpeq_epi16(_mm_and_si128(lanes, set(0x001E)), _mm_setzero_si128());
    const __m128i units = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(lanes, set(0x1F)), 6),
                                       _mm_and_si128(_mm_srli_epi16(lanes, 8), set(0x3F)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    const unsigned valid = LaneMask(_mm_andnot_si128(overlong, form));
    return static_cast<std::size_t>(std::countr_zero(~valid));
#else
    std::size_t n = 0;
    for (; n < kUnitBlock; ++n) {
        const auto lead = static_cast<unsigned char>(p[2 * n]);
        const auto next = static_cast<unsigned char>(p[2 * n + 1]);
        if (lead < 0xC2 || lead > 0xDF || (next & 0xC0) != 0x80)
            break;
        out[n] = static_cast<char16_t>((lead & 0x1F) << 6 | (next & 0x3F));
    }
    return n;
#endif
}

} // namespace poparser::detail
