// Tests over UTF-16 text eight code units at a time, and over UTF-8 bytes sixteen at a
// time, for the parser's and the writer's scans: with 128-bit vector instructions
// where the processor has them (every x86-64 has), else one by one. A test returns a
// mask with bit k set for the k-th unit or byte of the block; the block is read as it
// stands in memory, so p must have a whole block.
#pragma once

#include <bit>
#include <cstddef>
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
