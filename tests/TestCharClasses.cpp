// The vector kernels of the reader's and the writer's scans, and the scalar tests of
// the code-unit classes, checked against the one table of classes: every code unit
// (and every byte) in every lane of a block, at several alignments of the block.
#include "CharClasses.h"
#include "ReaderScans.h"
#include "Utf.h"
#include "WriterScans.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace poparser::detail;

namespace {

// One more than the largest char16_t. The block loops below step through exactly this many units,
// so the block sizes have to divide it; otherwise the last block would reach into the padding.
constexpr std::size_t kUnits = 0x10000;
// Alignments of a block in memory, in elements: aligned, and off by one and by three.
constexpr std::size_t kAlignments[] = {0, 1, 3};

// All code units from first on, wrapping around, starting at offset in the buffer; a
// block of padding after them.
std::vector<char16_t> AllUnits(std::size_t first, std::size_t offset)
{
    std::vector<char16_t> units(offset + kUnits + kWideBlock, u'a');
    // Each value occurs exactly once: with first = 3 the units run 3, 4, ... 0xFFFF, 0, 1, 2. The
    // elements before offset and after the last unit keep the filler 'a'.
    for (std::size_t i = 0; i < kUnits; ++i)
        units[offset + i] = static_cast<char16_t>((first + i) % kUnits);
    return units;
}

// The counterpart of AllUnits for the 256 byte values. Where char is signed, values from 0x80 on
// are stored as negative numbers, so the checks convert back through an unsigned type before they
// compare.
std::vector<char> AllBytes(std::size_t first, std::size_t offset)
{
    std::vector<char> bytes(offset + 256 + kByteBlock, 'a');
    for (std::size_t i = 0; i < 256; ++i)
        bytes[offset + i] = static_cast<char>((first + i) % 256);
    return bytes;
}

// Always four digits, the highest first, so 0x2A gives "002A". Bits above the sixteenth are
// dropped, which loses nothing for a code unit or a byte.
std::string Hex(unsigned value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

// Calls check(p, units) for every block of every arrangement of all code units, where
// units is the block: each unit comes in every lane of a block of size units, at each
// alignment.
template <class Check>
void ForEveryUnitBlock(std::size_t block, Check check)
{
    for (const std::size_t offset : kAlignments) {
        // Raising first by one moves each unit one lane down, so block steps take it through every
        // lane. With 8 lanes, unit 0x41 is in lane 1 for first = 0, in lane 0 for first = 1 and in
        // lane 7 of the block before for first = 2.
        for (std::size_t first = 0; first < block; ++first) {
            const std::vector<char16_t> units = AllUnits(first, offset);
            for (std::size_t at = offset; at < offset + kUnits; at += block)
                check(units.data() + at);
        }
    }
}

template <class Check>
void ForEveryByteBlock(Check check)
{
    // Steps of 5 give a few unaligned starts without trying every one; a block of 16 would be
    // tried at offsets 0, 5, 10 and 15.
    for (std::size_t offset = 0; offset < kByteBlock; offset += 5) {
        for (std::size_t first = 0; first < kByteBlock; ++first) {
            const std::vector<char> bytes = AllBytes(first, offset);
            for (std::size_t at = offset; at < offset + 256; at += kByteBlock)
                check(bytes.data() + at);
        }
    }
}

// Whether the mask has bit k set exactly for the units of the block for which expect is
// true; reports the first that differs.
template <class Unit, class Expect>
::testing::AssertionResult MaskMatches(const char* kernel, const Unit* p, std::size_t block,
                                       std::uint64_t mask, Expect expect)
{
    // Only the low block bits are compared. Bits above them go unnoticed here, so a kernel that
    // must leave them clear needs a check of its own.
    for (std::size_t k = 0; k < block; ++k) {
        const bool set = ((mask >> k) & 1) != 0;
        // Going through the unsigned type of the same width keeps a byte such as 0xE9 at 0xE9; a
        // signed char widened directly would become 0xFFFFFFE9 and be looked up as the wrong unit.
        const auto unit = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(p[k]));
        if (set != expect(static_cast<char16_t>(unit)))
            return ::testing::AssertionFailure()
                   << kernel << " gives " << set << " for U+" << Hex(unit) << " in lane " << k;
    }
    return ::testing::AssertionSuccess();
}

bool Has(char16_t c, std::uint8_t classes)
{
    return HasClass(c, classes);
}

// The units that a PO string escapes as a control, not with a backslash before them.
bool IsControl(char16_t c)
{
    return Has(c, kClassEscaped) && !Has(c, kClassQuoting);
}

} // namespace

TEST(CharClasses, ScalarTestsAgreeWithTheTableForEveryUnit)
{
    // The counter is wider than char16_t on purpose: a char16_t would wrap from 0xFFFF to 0 and
    // never reach kUnits.
    for (std::size_t u = 0; u < kUnits; ++u) {
        const auto c = static_cast<char16_t>(u);
        // The assertions compare mere truth values, so without this trace a failure would not tell
        // which unit it was about.
        SCOPED_TRACE("U+" + Hex(static_cast<unsigned>(u)));
        ASSERT_EQ(IsBlank(c), Has(c, kClassBlank));
        ASSERT_EQ(IsPlainInString(c), !Has(c, kClassEscaped));
        ASSERT_EQ(IsOctalDigit(c), Has(c, kClassOctalDigit));
        // The char overloads must class a byte like the code unit of the same value. From 0x80 on
        // b may be negative, so this also catches an overload that uses it without making it
        // unsigned first.
        if (u < 256) {
            const auto b = static_cast<char>(u);
            ASSERT_EQ(IsBlank(b), Has(c, kClassBlank));
            ASSERT_EQ(IsOctalDigit(b), Has(c, kClassOctalDigit));
            ASSERT_EQ(ByteClasses(b), UnitClasses(c));
        }
    }
}

TEST(CharClasses, UnitKernelsAgreeWithTheTable)
{
    // A failed ASSERT returns from the lambda only, and the walk goes on with the next block; one
    // faulty lane can therefore be reported many times. The lambda must return void for ASSERT to
    // compile.
    ForEveryUnitBlock(kUnitBlock, [](const char16_t* p) {
        ASSERT_TRUE(MaskMatches("PlainStringUnits", p, kUnitBlock, PlainStringUnits(p),
                                [](char16_t c) { return !Has(c, kClassEscaped | kClassNonAscii); }));
        ASSERT_TRUE(MaskMatches("AsciiUnitsFrom(0)", p, kUnitBlock, AsciiUnitsFrom(p, 0),
                                [](char16_t c) { return !Has(c, kClassNonAscii); }));
        // With 0 as the lower bound all of ASCII passes; with kControlEnd exactly the units that
        // IsControl finds must drop out, which ties that constant to the table.
        ASSERT_TRUE(MaskMatches("AsciiUnitsFrom(controls' end)", p, kUnitBlock,
                                AsciiUnitsFrom(p, kControlEnd),
                                [](char16_t c) { return !Has(c, kClassNonAscii) && !IsControl(c); }));
        // Besides two characters that matter in strings, the values with no bit set and with every
        // bit set.
        for (const char16_t value : {kQuote, kBackslash, u'\0', u'\xFFFF'})
            ASSERT_TRUE(MaskMatches("EqualUnits", p, kUnitBlock, EqualUnits(p, value),
                                    [value](char16_t c) { return c == value; }));
        char narrow[kUnitBlock];
        NarrowUnits(p, narrow);
        for (std::size_t k = 0; k < kUnitBlock; ++k) {
            // A unit from 0x100 on does not fit in a byte, and what the kernel stores for it is
            // left open. Units 0x80 to 0xFF must still come out unchanged, although they are not
            // ASCII.
            if (p[k] < 0x100) {
                ASSERT_EQ(static_cast<unsigned char>(narrow[k]), p[k]) << "NarrowUnits, lane " << k;
            }
        }
    });
}

TEST(CharClasses, SixteenUnitKernelsAgreeWithTheTable)
{
    ForEveryUnitBlock(kWideBlock, [](const char16_t* p) {
        for (const bool escape : {false, true}) {
            char out[kWideBlock];
            // Here a set bit marks a unit that stops the scan, the reverse of PlainStringUnits,
            // where it marks one that may pass.
            const unsigned stop = NarrowSixteenUnits(p, out, escape);
            const std::uint8_t stops = escape ? kClassEscaped | kClassNonAscii : kClassNonAscii;
            ASSERT_TRUE(MaskMatches(escape ? "NarrowSixteenUnits(escape)" : "NarrowSixteenUnits", p,
                                    kWideBlock, stop, [stops](char16_t c) { return Has(c, stops); }));
            for (std::size_t k = 0; k < kWideBlock; ++k) {
                // Lanes behind a stop are checked too: if lane 3 stops, lanes 4 and up must still
                // hold their narrowed units. Escaped ASCII units are also expected as they are,
                // not as escape sequences.
                if (!Has(p[k], kClassNonAscii)) {
                    ASSERT_EQ(out[k], static_cast<char>(p[k])) << "NarrowSixteenUnits, lane " << k;
                }
            }
        }
        // Two masks in one value, line feeds in the low 16 bits and spaces above them. A line feed
        // in lane 2 and a space in lane 5 give 0x00200004.
        const std::uint32_t breaks = LineBreakAndSpaceUnits(p);
        ASSERT_TRUE(MaskMatches("LineBreakAndSpaceUnits (LF)", p, kWideBlock, breaks & 0xFFFF,
                                [](char16_t c) { return c == u'\n'; }));
        ASSERT_TRUE(MaskMatches("LineBreakAndSpaceUnits (space)", p, kWideBlock, breaks >> kWideBlock,
                                [](char16_t c) { return c == u' '; }));
    });
}

#if defined(POPARSER_UNIT_VECTORS)
TEST(CharClasses, TextBlockEncodingStopsWhereTheTableSays)
{
    ForEveryUnitBlock(kUnitBlock, [](const char16_t* p) {
        for (const bool escape : {false, true}) {
            const std::uint8_t special = escape ? kClassSurrogate | kClassEscaped : kClassSurrogate;
            // The number of units before the first special one, or the whole block if there is
            // none: special units in lanes 2 and 5 give 2. Surrogates always stop the block, since
            // half a pair has no UTF-8 form of its own.
            std::size_t expected = 0;
            while (expected < kUnitBlock && !Has(p[expected], special))
                ++expected;
            // A single unit that is no surrogate takes at most three bytes in UTF-8; the four
            // further bytes are slack.
            char out[kUnitBlock * 3 + 4];
            char* end = out;
            // The call also moves end past the bytes written, so it has to come before the
            // comparison of the two strings below.
            ASSERT_EQ(EncodeTextBlock(p, end, escape), expected)
                << "at U+" << Hex(p[0]) << ", escape " << escape;
            char utf8[kUnitBlock * 3 + 4];
            char* utf8End = utf8;
            // The reference result, encoded one unit at a time; comparing whole strings checks the
            // length as well as the bytes.
            for (std::size_t k = 0; k < expected; ++k)
                utf8End = PutUtf8(p[k], utf8End);
            ASSERT_EQ(std::string(out, end), std::string(utf8, utf8End)) << "at U+" << Hex(p[0]);
        }
    });
}
#endif

TEST(CharClasses, ByteKernelsAgreeWithTheTable)
{
    ForEveryByteBlock([](const char* p) {
        ASSERT_TRUE(MaskMatches("StringStopBytes", p, kByteBlock, StringStopBytes(p),
                                [](char16_t c) { return Has(c, kClassQuoting | kClassNonAscii); }));
        ASSERT_TRUE(MaskMatches("NonAsciiBytes", p, kByteBlock, NonAsciiBytes(p),
                                [](char16_t c) { return Has(c, kClassNonAscii); }));
        const TUtf8Marks marks = Utf8Marks(p);
        // Makes a test for an inclusive range of byte values.
        const auto in = [](unsigned first, unsigned last) {
            return [first, last](char16_t c) { return c >= first && c <= last; };
        };
        ASSERT_TRUE(MaskMatches("Utf8Marks.Continuation", p, kByteBlock, marks.Continuation, in(0x80, 0xBF)));
        // This mask and Below90 split the continuation bytes where UTF-8 limits the second byte:
        // E0 needs A0 or more and ED less than A0, F0 needs 90 or more and F4 less than 90. That
        // is why these four leads have masks of their own below.
        ASSERT_TRUE(MaskMatches("Utf8Marks.BelowA0", p, kByteBlock, marks.BelowA0, in(0x80, 0x9F)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.Below90", p, kByteBlock, marks.Below90, in(0x80, 0x8F)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.Lead2", p, kByteBlock, marks.Lead2, in(0xC2, 0xDF)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.Lead3", p, kByteBlock, marks.Lead3, in(0xE0, 0xEF)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.Lead4", p, kByteBlock, marks.Lead4, in(0xF0, 0xF4)));
        // C0 and C1 could only begin overlong forms of ASCII, and F5 and up would pass U+10FFFF.
        // With ASCII, the continuation bytes and the three lead masks, this accounts for each byte
        // value once.
        ASSERT_TRUE(MaskMatches("Utf8Marks.Never", p, kByteBlock, marks.Never,
                                [](char16_t c) { return c == 0xC0 || c == 0xC1 || c >= 0xF5; }));
        ASSERT_TRUE(MaskMatches("Utf8Marks.E0", p, kByteBlock, marks.E0, in(0xE0, 0xE0)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.Ed", p, kByteBlock, marks.Ed, in(0xED, 0xED)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.F0", p, kByteBlock, marks.F0, in(0xF0, 0xF0)));
        ASSERT_TRUE(MaskMatches("Utf8Marks.F4", p, kByteBlock, marks.F4, in(0xF4, 0xF4)));
        ASSERT_TRUE(MaskMatches("LowControlBytes", p, kByteBlock, LowControlBytes(p),
                                [](char16_t c) { return Has(c, kClassLowControl); }));
        ASSERT_TRUE(MaskMatches("EscapedBytes", p, kByteBlock, EscapedBytes(p),
                                [](char16_t c) { return Has(c, kClassEscaped); }));
        const TCutBytes cut = CutBytes(p);
        ASSERT_TRUE(MaskMatches("CutBytes.Lf", p, kByteBlock, cut.Lf, [](char16_t c) { return c == u'\n'; }));
        ASSERT_TRUE(
            MaskMatches("CutBytes.Space", p, kByteBlock, cut.Space, [](char16_t c) { return c == u' '; }));
        ASSERT_TRUE(MaskMatches("CutBytes.NonAscii", p, kByteBlock, cut.NonAscii,
                                [](char16_t c) { return Has(c, kClassNonAscii); }));
        ASSERT_TRUE(MaskMatches("CutBytes.Escaped", p, kByteBlock, cut.Escaped,
                                [](char16_t c) { return Has(c, kClassEscaped); }));
        // Rooms below, at and above the counts of a block, and far above them.
        for (const std::int32_t room : {1, 2, 7, 15, 16, 17, 31, 32, 63, 64, 65, 1 << 30}) {
            std::uint8_t through[kByteBlock];
            const unsigned fits = UnitsThroughBytes(p, through, room);
            unsigned count = 0;
            for (std::size_t k = 0; k < kByteBlock; ++k) {
                const auto b = static_cast<unsigned char>(p[k]);
                // Counts the UTF-16 units up to and including this byte: continuation bytes add
                // none, other bytes one, and F0 to F7 a second one for the surrogate pair. C3 A9
                // gives 1, 1 and F0 9F 98 80 gives 2, 2, 2, 2. The rule goes by byte value alone,
                // whether or not the sequence is well formed.
                count += (b < 0x80 || b >= 0xC0 ? 1 : 0) + (b >= 0xF0 && b <= 0xF7 ? 1 : 0);
                ASSERT_EQ(through[k], count) << "UnitsThroughBytes, lane " << k;
                // The running count never falls, so the set bits form one run from lane 0: for
                // "abc" and room 2 the counts are 1, 2, 3 and bits 0 and 1 are set. A room of 1 <<
                // 30 must set every lane, which fails if the room is cut to a byte, as its low
                // bits are zero.
                ASSERT_EQ((fits >> k) & 1, count <= static_cast<unsigned>(room) ? 1u : 0u)
                    << "UnitsThroughBytes, lane " << k << ", room " << room;
            }
            // The loop over the lanes does not see bits above the block, so they are checked here.
            ASSERT_EQ(fits >> kByteBlock, 0u) << "UnitsThroughBytes, room " << room;
        }
        std::uint8_t through[kByteBlock];
        UnitsThroughBytes(p, through, 1);
        // The total of a block is the running count in its last lane. The room of 1 passed above
        // does not matter, because the counts were just shown to be the same for every room tried.
        ASSERT_EQ(UnitsOfBytes(p), through[kByteBlock - 1])
            << "UnitsOfBytes at " << Hex(static_cast<unsigned char>(p[0]));
        char16_t wide[kByteBlock];
        WidenBytes(p, wide);
        // Bytes must be widened with zeros: 0xE9 becomes U+00E9, where sign extension would give
        // U+FFE9.
        for (std::size_t k = 0; k < kByteBlock; ++k)
            ASSERT_EQ(wide[k], static_cast<unsigned char>(p[k])) << "WidenBytes, lane " << k;
    });
}
