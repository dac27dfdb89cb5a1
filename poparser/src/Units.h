// Tests over UTF-16 text eight code units at a time, and over UTF-8 bytes sixteen at a
// time, for the parser's and the writer's scans: with 128-bit vector instructions
// where the processor has them (every x86-64 has), else one by one. A test returns a
// mask with bit k set for the k-th unit or byte of the block; the block is read as it
// stands in memory, so p must have a whole block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define POPARSER_UNIT_VECTORS 1
#endif

namespace poparser::detail {

inline constexpr std::size_t kUnitBlock = 8;
inline constexpr unsigned kWholeBlock = (1u << kUnitBlock) - 1;
inline constexpr std::size_t kByteBlock = 16;

#if defined(POPARSER_UNIT_VECTORS)
inline __m128i LoadUnits(const char16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The mask of the lanes of a comparison result that are all ones.
inline unsigned LaneMask(__m128i lanes)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lanes, _mm_setzero_si128())));
}
#endif

// The units that equal value.
inline unsigned EqualUnits(const char16_t* p, char16_t value)
{
#if defined(POPARSER_UNIT_VECTORS)
    return LaneMask(_mm_cmpeq_epi16(LoadUnits(p), _mm_set1_epi16(static_cast<short>(value))));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kUnitBlock; ++k)
        mask |= static_cast<unsigned>(p[k] == value) << k;
    return mask;
#endif
}

// The units from low (at most U+007F) up to U+007F.
inline unsigned AsciiUnitsFrom(const char16_t* p, char16_t low)
{
#if defined(POPARSER_UNIT_VECTORS)
    // Compared as signed numbers, which puts the units from U+8000 on below zero.
    const __m128i units = LoadUnits(p);
    return LaneMask(_mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(static_cast<short>(low - 1))),
                                  _mm_cmplt_epi16(units, _mm_set1_epi16(0x80))));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kUnitBlock; ++k)
        mask |= static_cast<unsigned>(p[k] >= low && p[k] < 0x80) << k;
    return mask;
#endif
}

// The units from U+0020 up to U+007F but the double quote and the backslash: those
// that a PO string holds as they are.
inline unsigned PlainStringUnits(const char16_t* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i units = LoadUnits(p);
    const __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(0x1F)),
                                        _mm_cmplt_epi16(units, _mm_set1_epi16(0x80)));
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(u'"')),
                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(u'\\')));
    return LaneMask(_mm_andnot_si128(quoted, ascii));
#else
    return AsciiUnitsFrom(p, 0x20) & ~(EqualUnits(p, u'"') | EqualUnits(p, u'\\'));
#endif
}

// Writes the block's units as eight bytes at out; only those below U+0100 keep their
// value.
inline void NarrowUnits(const char16_t* p, char* out)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i units = LoadUnits(p);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(units, units));
#else
    for (std::size_t k = 0; k < kUnitBlock; ++k)
        out[k] = static_cast<char>(p[k]);
#endif
}

// The bytes that end a run of plain ASCII inside a PO string: the double quote, the
// backslash and every byte from 0x80 on.
inline unsigned StringStopBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i quoted =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    // The top bit of a byte is the top bit of its lane.
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quoted, bytes)));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        mask |= static_cast<unsigned>(b == '"' || b == '\\' || b >= 0x80) << k;
    }
    return mask;
#endif
}

// The line breaks: CR and LF.
inline unsigned LineBreakBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                                _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k)
        mask |= static_cast<unsigned>(p[k] == '\n' || p[k] == '\r') << k;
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

// Writes the longest start of the eight units at p that holds no surrogate (nor, with
// escape, anything that a PO string escapes) at out as UTF-8: text such as Cyrillic or
// CJK with spaces and punctuation in it, in one step without a branch per character.
// Returns how many units it took, 0 when the first is one of those (or without vector
// instructions, leaving the text to the caller); out moves past the bytes written.
// Four bytes after them may be overwritten.
inline std::size_t EncodeTextBlock(const char16_t* p, char*& out, bool escape)
{
#if defined(POPARSER_UNIT_VECTORS)
    const auto set = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
    const auto masked = [&](__m128i v, int mask, int value) {
        return _mm_cmpeq_epi16(_mm_and_si128(v, set(mask)), set(value));
    };
    const __m128i units = LoadUnits(p);
    __m128i special = masked(units, 0xF800, 0xD800);
    if (escape) {
        special = _mm_or_si128(
            special, _mm_or_si128(masked(units, 0xFFE0, 0), _mm_or_si128(_mm_cmpeq_epi16(units, set('"')),
                                                                         _mm_cmpeq_epi16(units, set('\\')))));
    }
    const auto n = static_cast<unsigned>(std::countr_zero(LaneMask(special) | 1u << kUnitBlock));
    if (n == 0)
        return 0;
    const __m128i ascii = masked(units, 0xFF80, 0);
    const __m128i belowThree = masked(units, 0xF800, 0);
    const __m128i low6 = _mm_or_si128(_mm_and_si128(units, set(0x3F)), set(0x80));
    // The first two bytes of each character as one lane (the first in the low byte),
    // and the third, if any, in another.
    const __m128i two =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi16(units, 6), set(0xC0)), _mm_slli_epi16(low6, 8));
    const __m128i middle6 = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(units, 6), set(0x3F)), set(0x80));
    const __m128i three =
        _mm_or_si128(_mm_or_si128(_mm_srli_epi16(units, 12), set(0xE0)), _mm_slli_epi16(middle6, 8));
    const __m128i multi = _mm_or_si128(_mm_and_si128(belowThree, two), _mm_andnot_si128(belowThree, three));
    const __m128i first = _mm_or_si128(_mm_and_si128(ascii, units), _mm_andnot_si128(ascii, multi));
    const __m128i third = _mm_andnot_si128(belowThree, low6);
    alignas(16) std::uint32_t bytes[kUnitBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_unpacklo_epi16(first, third));
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes + 4), _mm_unpackhi_epi16(first, third));
    // 3, less one for a unit below U+0800 and one more below U+0080; none after the
    // units taken.
    const __m128i taken = _mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), set(static_cast<int>(n)));
    alignas(16) std::uint16_t lengths[kUnitBlock];
    _mm_store_si128(reinterpret_cast<__m128i*>(lengths),
                    _mm_and_si128(taken, _mm_add_epi16(set(3), _mm_add_epi16(ascii, belowThree))));
    for (std::size_t k = 0; k < kUnitBlock; ++k) {
        std::memcpy(out, &bytes[k], 4);
        out += lengths[k];
    }
    return n;
#else
    static_cast<void>(p);
    static_cast<void>(out);
    static_cast<void>(escape);
    return 0;
#endif
}

// The position of the first unit at or after from that equals a or b, or npos.
inline std::size_t FindUnit(std::u16string_view text, char16_t a, char16_t b, std::size_t from = 0)
{
    const char16_t* const p = text.data();
    for (; from + kUnitBlock <= text.size(); from += kUnitBlock) {
        if (const unsigned found = EqualUnits(p + from, a) | EqualUnits(p + from, b))
            return from + static_cast<std::size_t>(std::countr_zero(found));
    }
    for (; from < text.size(); ++from) {
        if (p[from] == a || p[from] == b)
            return from;
    }
    return std::u16string_view::npos;
}

inline std::size_t FindUnit(std::u16string_view text, char16_t unit, std::size_t from = 0)
{
    return FindUnit(text, unit, unit, from);
}

} // namespace poparser::detail
