// The writer's scans of UTF-16 text: the units that a PO string or a comment line
// holds as they are, narrowed to bytes eight or sixteen at a time, runs of non-ASCII
// text encoded as UTF-8 a block at a time, and the line breaks and spaces at which a
// value may be cut; and the same tests over UTF-8 text, sixteen bytes at a time.
#pragma once

#include "Units.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace poparser::detail {

// The vector tests take the controls by their bits above the lowest five, the
// non-ASCII units by their bits above the lowest seven.
static_assert(kControlEnd == 0x20 && kAsciiEnd == 0x80);

// The units from low (at most U+007F) up to U+007F.
inline unsigned AsciiUnitsFrom(const char16_t* p, char16_t low)
{
#if defined(POPARSER_UNIT_VECTORS)
    // Compared as signed numbers, which puts the units from U+8000 on below zero.
    const __m128i units = LoadUnits(p);
    return LaneMask(_mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(static_cast<short>(low - 1))),
                                  _mm_cmplt_epi16(units, _mm_set1_epi16(kAsciiEnd))));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kUnitBlock; ++k)
        mask |= static_cast<unsigned>(p[k] >= low && p[k] < kAsciiEnd) << k;
    return mask;
#endif
}

// The units from U+0020 up to U+007F but the double quote and the backslash: those
// that a PO string holds as they are.
inline unsigned PlainStringUnits(const char16_t* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i units = LoadUnits(p);
    const __m128i ascii = _mm_and_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(kControlEnd - 1)),
                                        _mm_cmplt_epi16(units, _mm_set1_epi16(kAsciiEnd)));
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16(kQuote)),
                                        _mm_cmpeq_epi16(units, _mm_set1_epi16(kBackslash)));
    return LaneMask(_mm_andnot_si128(quoted, ascii));
#else
    return AsciiUnitsFrom(p, kControlEnd) & ~(EqualUnits(p, kQuote) | EqualUnits(p, kBackslash));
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
        special = _mm_or_si128(special, _mm_or_si128(masked(units, ~(kControlEnd - 1), 0),
                                                     _mm_or_si128(_mm_cmpeq_epi16(units, set(kQuote)),
                                                                  _mm_cmpeq_epi16(units, set(kBackslash)))));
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

// Scans sixteen code units at a time. Packing with unsigned saturation
// keeps every unit below U+0100 as its byte and turns the others into 0xFF, or 0x00
// from U+8000 on (they count as negative): a byte from 0x01 to 0x7F of the packed
// block stands for the unit of that value and for no other.
inline constexpr std::size_t kWideBlock = 16;

#if defined(POPARSER_UNIT_VECTORS)
inline __m128i PackSixteenUnits(const char16_t* p)
{
    return _mm_packus_epi16(LoadUnits(p), LoadUnits(p + kUnitBlock));
}
#endif

// The LFs of the sixteen units at p in bits 0 to 15 and the spaces in bits 16 to 31.
inline std::uint32_t LineBreakAndSpaceUnits(const char16_t* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = PackSixteenUnits(p);
    const auto lf = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
    const auto space =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    return lf | space << kWideBlock;
#else
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < kWideBlock; ++k) {
        mask |= static_cast<std::uint32_t>(p[k] == u'\n') << k;
        mask |= static_cast<std::uint32_t>(p[k] == u' ') << (k + kWideBlock);
    }
    return mask;
#endif
}

// Writes the sixteen units at p as sixteen bytes at out, of which those of the units
// below U+0080 keep their value, and returns the mask of the units that a PO string
// (escape) or a comment line does not hold as they are.
inline unsigned NarrowSixteenUnits(const char16_t* p, char* out, bool escape)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = PackSixteenUnits(p);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    __m128i stop;
    if (escape) {
        // Compared as signed bytes, every byte from 0x80 on is below 0x20 as well.
        stop =
            _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(kControlEnd)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kQuote))),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kBackslash)))));
    } else {
        // Signed saturation turns the units from U+8000 on into 0x80, which has the
        // top bit that unsigned saturation took from them.
        stop = _mm_or_si128(bytes, _mm_packs_epi16(LoadUnits(p), LoadUnits(p + kUnitBlock)));
    }
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kWideBlock; ++k) {
        const char16_t c = p[k];
        out[k] = static_cast<char>(c);
        const bool kept = !HasClass(c, escape ? kClassEscaped | kClassNonAscii : kClassNonAscii);
        mask |= static_cast<unsigned>(!kept) << k;
    }
    return mask;
#endif
}

// The bytes of the sixteen at p that a PO string does not hold as they are: the
// controls, the double quote and the backslash. The bytes of a multi-byte character,
// all from 0x80 on, are held as they are.
inline unsigned EscapedBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kControlEnd - 1)), bytes);
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kQuote))),
                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kBackslash))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, quoted)));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k)
        mask |= static_cast<unsigned>((ByteClasses(p[k]) & kClassEscaped) != 0) << k;
    return mask;
#endif
}

// The LFs, the spaces, the bytes from 0x80 on and the bytes that a PO string escapes
// (as EscapedBytes) of the sixteen bytes at p: what the cut of a piece and the copy of
// its bytes need, from one load.
struct TCutBytes {
    unsigned Lf = 0;
    unsigned Space = 0;
    unsigned NonAscii = 0;
    unsigned Escaped = 0;
};

inline TCutBytes CutBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lf = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(kControlEnd - 1)), bytes);
    const __m128i quoted = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kQuote))),
                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kBackslash))));
    return {static_cast<unsigned>(_mm_movemask_epi8(lf)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))),
            static_cast<unsigned>(_mm_movemask_epi8(bytes)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, quoted)))};
#else
    TCutBytes marks;
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        marks.Lf |= static_cast<unsigned>(p[k] == '\n') << k;
        marks.Space |= static_cast<unsigned>(p[k] == ' ') << k;
        marks.NonAscii |= static_cast<unsigned>((ByteClasses(p[k]) & kClassNonAscii) != 0) << k;
        marks.Escaped |= static_cast<unsigned>((ByteClasses(p[k]) & kClassEscaped) != 0) << k;
    }
    return marks;
#endif
}

// The code units of the sixteen bytes at p, each character counted at the byte that
// begins it (all but the continuation bytes, from 0x80 to 0xBF) and a four-byte one
// (0xF0 to 0xF7) as the two units of its surrogate pair: through[k] is the count of
// the bytes up to and with byte k. Returns the mask of the bytes whose count is at
// most room: as the counts only grow, the bytes that fit in room units, which end
// where the width does.
inline unsigned UnitsThroughBytes(const char* p, std::uint8_t* through, std::int32_t room)
{
    // Sixteen bytes count at most 32 units, so a larger room is as good as 64.
    const std::int32_t within = room < 64 ? room : 64;
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto masked = [&](int mask, int value) {
        return _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(mask))),
                              _mm_set1_epi8(static_cast<char>(value)));
    };
    const __m128i continuation = masked(0xC0, 0x80);
    // Each comparison gives -1 where it holds: a lead counts 1, a four-byte lead 2.
    __m128i units = _mm_sub_epi8(_mm_add_epi8(continuation, _mm_set1_epi8(1)), masked(0xF8, 0xF0));
    units = _mm_add_epi8(units, _mm_slli_si128(units, 1));
    units = _mm_add_epi8(units, _mm_slli_si128(units, 2));
    units = _mm_add_epi8(units, _mm_slli_si128(units, 4));
    units = _mm_add_epi8(units, _mm_slli_si128(units, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(through), units);
    const __m128i beyond = _mm_cmpgt_epi8(units, _mm_set1_epi8(static_cast<char>(within)));
    return ~static_cast<unsigned>(_mm_movemask_epi8(beyond)) & 0xFFFFu;
#else
    unsigned fits = 0;
    unsigned count = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        count += static_cast<unsigned>((b & 0xC0) != 0x80) + static_cast<unsigned>((b & 0xF8) == 0xF0);
        through[k] = static_cast<std::uint8_t>(count);
        fits |= static_cast<unsigned>(count <= static_cast<unsigned>(within)) << k;
    }
    return fits;
#endif
}

// The code units of the sixteen bytes at p, counted as UnitsThroughBytes counts them:
// through[15] without the prefix sums.
inline std::int32_t UnitsOfBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto masked = [&](int mask, int value) {
        return _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(mask))),
                              _mm_set1_epi8(static_cast<char>(value)));
    };
    const __m128i units =
        _mm_sub_epi8(_mm_add_epi8(masked(0xC0, 0x80), _mm_set1_epi8(1)), masked(0xF8, 0xF0));
    // The sums of the two halves' bytes, in the low bits of each half.
    const __m128i sums = _mm_sad_epu8(units, _mm_setzero_si128());
    return _mm_cvtsi128_si32(_mm_add_epi32(sums, _mm_srli_si128(sums, 8)));
#else
    std::int32_t count = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        count +=
            static_cast<std::int32_t>((b & 0xC0) != 0x80) + static_cast<std::int32_t>((b & 0xF8) == 0xF0);
    }
    return count;
#endif
}

} // namespace poparser::detail
