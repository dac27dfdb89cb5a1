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

// The writer's scans, sixteen code units at a time. Packing with unsigned saturation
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
        stop = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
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
        const bool kept = escape ? c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\' : c < 0x80;
        mask |= static_cast<unsigned>(!kept) << k;
    }
    return mask;
#endif
}

// The parser's scans of a file's bytes, sixteen at a time.

// The bytes from 0x80 on.
inline unsigned NonAsciiBytes(const char* p)
{
#if defined(POPARSER_UNIT_VECTORS)
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k)
        mask |= static_cast<unsigned>(static_cast<unsigned char>(p[k]) >= 0x80) << k;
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
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1A)), bytes)));
#else
    unsigned mask = 0;
    for (std::size_t k = 0; k < kByteBlock; ++k)
        mask |= static_cast<unsigned>(static_cast<unsigned char>(p[k]) <= 0x1A) << k;
    return mask;
#endif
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
