// The classes of code units that the PO text form tells apart, stated once in one
// table: what trimming removes, what a PO string escapes, what a line's scans stop at.
// The scalar tests below read the table, and the vector kernels of ReaderScans.h and
// WriterScans.h compare with the bounds derived from it here, which the static
// assertions hold to the table; a test checks every kernel against it unit by unit.
//
// Only the units below U+0100 differ in their classes, besides the surrogates: every
// unit from U+0100 on is non-ASCII, and those from U+D800 to U+DFFF are surrogates.
// A byte's classes are those of the unit of the same value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace poparser::detail {

enum TUnitClass : std::uint8_t {
    // Trimmed from the ends of a line: the space and every unit below it, U+0000 too.
    kClassBlank = 1,
    // Written as an escape inside a PO string: the controls, the quote, the backslash.
    kClassEscaped = 2,
    // Written with a backslash before it, as itself: the quote and the backslash.
    kClassQuoting = 4,
    // From U+0080 on; of a byte, a byte of a multi-byte UTF-8 sequence.
    kClassNonAscii = 8,
    // Half of a surrogate pair.
    kClassSurrogate = 16,
    // U+0000 to U+001A: the line breaks, NUL and the end-of-file mark, with the other
    // controls that the reader's one comparison takes with them.
    kClassLowControl = 32,
    // 0 to 7, the digits of an octal escape.
    kClassOctalDigit = 64,
};

// The rules of the classes of the units below U+0100.
constexpr std::uint8_t ClassifyLowUnit(unsigned c)
{
    unsigned classes = 0;
    if (c <= 0x20)
        classes |= kClassBlank;
    if (c < 0x20 || c == '"' || c == '\\')
        classes |= kClassEscaped;
    if (c == '"' || c == '\\')
        classes |= kClassQuoting;
    if (c >= 0x80)
        classes |= kClassNonAscii;
    if (c <= 0x1A)
        classes |= kClassLowControl;
    if (c >= '0' && c <= '7')
        classes |= kClassOctalDigit;
    return static_cast<std::uint8_t>(classes);
}

inline constexpr std::array<std::uint8_t, 256> kLowUnitClasses = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < table.size(); ++c)
        table[c] = ClassifyLowUnit(c);
    return table;
}();

constexpr std::uint8_t UnitClasses(char16_t c)
{
    if (c < kLowUnitClasses.size())
        return kLowUnitClasses[c];
    return static_cast<std::uint8_t>(kClassNonAscii | (c >= 0xD800 && c <= 0xDFFF ? kClassSurrogate : 0));
}

constexpr std::uint8_t ByteClasses(char c)
{
    return kLowUnitClasses[static_cast<unsigned char>(c)];
}

constexpr bool HasClass(char16_t c, std::uint8_t classes)
{
    return (UnitClasses(c) & classes) != 0;
}

// The bounds of the classes that the vector kernels test by comparison.
namespace classes {

// The first unit that has the class, or U+0100.
constexpr unsigned FirstWith(std::uint8_t cls)
{
    unsigned c = 0;
    while (c < kLowUnitClasses.size() && (kLowUnitClasses[c] & cls) == 0)
        ++c;
    return c;
}

// The first unit from from on that lacks the class, or U+0100.
constexpr unsigned FirstWithout(std::uint8_t cls, unsigned from = 0)
{
    unsigned c = from;
    while (c < kLowUnitClasses.size() && (kLowUnitClasses[c] & cls) != 0)
        ++c;
    return c;
}

// Whether the units below U+0100 that have the class are exactly those from first to
// before end and the extra ones.
constexpr bool IsExactly(std::uint8_t cls, unsigned first, unsigned end, std::u16string_view extra = {})
{
    for (unsigned c = 0; c < kLowUnitClasses.size(); ++c) {
        const bool expected = (c >= first && c < end) || extra.find(static_cast<char16_t>(c)) != extra.npos;
        if (((kLowUnitClasses[c] & cls) != 0) != expected)
            return false;
    }
    return true;
}

} // namespace classes

// Units below this are blank.
inline constexpr char16_t kBlankEnd = classes::FirstWithout(kClassBlank);
// Units below this are controls, which a PO string escapes.
inline constexpr char16_t kControlEnd = classes::FirstWithout(kClassEscaped);
// Units below this are the bytes at which the reader's scan looks twice.
inline constexpr char16_t kLowControlEnd = classes::FirstWithout(kClassLowControl);
// Units below this are ASCII.
inline constexpr char16_t kAsciiEnd = classes::FirstWith(kClassNonAscii);
// The units besides the controls that a PO string escapes.
inline constexpr char16_t kQuote = u'"';
inline constexpr char16_t kBackslash = u'\\';

static_assert(classes::IsExactly(kClassBlank, 0, kBlankEnd));
static_assert(classes::IsExactly(kClassEscaped, 0, kControlEnd, u"\"\\"));
static_assert(classes::IsExactly(kClassQuoting, 0, 0, u"\"\\"));
static_assert(classes::IsExactly(kClassLowControl, 0, kLowControlEnd));
static_assert(classes::IsExactly(kClassNonAscii, kAsciiEnd, 0x100));

constexpr bool IsBlank(char16_t c)
{
    return c < kBlankEnd;
}

constexpr bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) < kBlankEnd;
}

// Whether a PO string holds the code unit as it is; the others take an escape. By the
// bounds, as the writer's hot loop wants it.
constexpr bool IsPlainInString(char16_t c)
{
    return c >= kControlEnd && c != kQuote && c != kBackslash;
}

inline constexpr char16_t kFirstOctalDigit = classes::FirstWith(kClassOctalDigit);
inline constexpr char16_t kOctalDigitsEnd = classes::FirstWithout(kClassOctalDigit, kFirstOctalDigit);
static_assert(classes::IsExactly(kClassOctalDigit, kFirstOctalDigit, kOctalDigitsEnd));

constexpr bool IsOctalDigit(char16_t c)
{
    return c >= kFirstOctalDigit && c < kOctalDigitsEnd;
}

constexpr bool IsOctalDigit(char c)
{
    return IsOctalDigit(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

} // namespace poparser::detail
