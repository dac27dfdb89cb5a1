// What the reader's scans (ReaderScans.h) and the writer's (WriterScans.h) share:
// tests over UTF-16 text eight code units at a time, and over UTF-8 bytes sixteen at
// a time, with 128-bit vector instructions where the processor has them (every x86-64
// has), else one by one. A test returns a mask with bit k set for the k-th unit or
// byte of the block; the block is read as it stands in memory, so p must have a whole
// block. The classes that the tests stand for are those of CharClasses.h.
#pragma once

#include "CharClasses.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define POPARSER_UNIT_VECTORS 1
#endif

namespace poparser::detail {

inline constexpr std::size_t kUnitBlock = 8;
inline constexpr unsigned kWholeBlock = (1u << kUnitBlock) - 1;
inline constexpr std::size_t kByteBlock = 16;
inline constexpr unsigned kWholeByteBlock = (1u << kByteBlock) - 1;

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
