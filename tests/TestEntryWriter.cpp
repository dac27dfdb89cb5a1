// The writer of UTF-8 entries against the writer of TPoEntry: the same entry, its texts
// converted to UTF-8, writes the same bytes under every option. Generated entries of
// every kind, every short text over an alphabet of the hard cases (four-byte
// characters, controls, LFs, spaces and escapes around the cut) at the smallest
// widths, and huge entries, which go to the stream in blocks.
#include "ByteStreams.h"
#include "EntryDump.h"
#include "EntryWriter.h"
#include "Generators.h"
#include "Utf8Entries.h"

#include <poparser/PoParser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace poparser;

namespace {

using testutil::ToUtf8Entry;
using testutil::TStringStream;

std::string WriteUtf16(const TPoEntry& entry, const TWriteOptions& options)
{
    TStringStream stream;
    entry.WriteToStream(stream, options);
    return stream.Bytes;
}

std::string WriteUtf8(const detail::TUtf8Entry& entry, const TWriteOptions& options)
{
    TStringStream stream;
    detail::WriteEntry(stream, entry, options);
    return stream.Bytes;
}

std::string Describe(const TWriteOptions& options)
{
    return "width " + std::to_string(options.Width) + (options.NoWrap ? ", no wrap" : "") +
           (options.LineEnds == TLineEnds::Lf ? ", LF" : ", CR LF");
}

// Every option that changes the layout: both line ends, the widths around the
// smallest and the usual ones, one wider than any value, and no wrapping.
std::vector<TWriteOptions> AllOptions()
{
    std::vector<TWriteOptions> all;
    for (const TLineEnds ends : {TLineEnds::CrLf, TLineEnds::Lf}) {
        for (const std::int32_t width : {-5, 0, 1, 2, 3, 4, 5, 7, 16, 17, 69, 70, 71, 79, 100000})
            all.push_back({.LineEnds = ends, .Width = width});
        all.push_back({.LineEnds = ends, .NoWrap = true});
    }
    return all;
}

// Whether the entry, as far as UTF-8 carries it, writes the same bytes both ways under
// every option; false when it cannot be converted.
bool CheckBothWays(const TPoEntry& entry, const std::vector<TWriteOptions>& options)
{
    const std::optional<detail::TUtf8Entry> utf8 = ToUtf8Entry(entry);
    if (!utf8)
        return false;
    for (const TWriteOptions& option : options) {
        const std::string expected = WriteUtf16(entry, option);
        const std::string written = WriteUtf8(*utf8, option);
        if (written != expected) {
            ADD_FAILURE() << Describe(option) << "\n"
                          << testutil::Dump(entry) << "\nexpected:\n"
                          << expected << "\nwritten:\n"
                          << written;
            return true;
        }
    }
    return true;
}

TEST(EntryWriter, GeneratedEntriesWriteTheSameBytesBothWays)
{
    const std::vector<TWriteOptions> options = AllOptions();
    int compared = 0;
    int attempts = 0;
    const auto check = [&](const TPoEntry& entry) {
        ++attempts;
        compared += CheckBothWays(entry, options);
    };
    for (const bool catalogue : {false, true}) {
        testutil::TEntryGenerator generator(catalogue ? 4242 : 1717, catalogue);
        for (int i = 0; i < 1500 && !HasFailure(); ++i) {
            TPoEntry entry = generator.Next();
            check(entry);
            // The same entry as a header, a block of comments alone and an obsolete one.
            entry.MsgId.clear();
            entry.HasMsgCtxt = false;
            check(entry);
            entry.CommentOnly = true;
            check(entry);
            entry.CommentOnly = false;
            entry.Obsolete = true;
            check(entry);
        }
    }
    testutil::TRealisticGenerator realistic(777, testutil::TRealisticGenerator::TTexts::EscapeRich);
    realistic.Catalogue(3000, [&](TPoEntry&& entry) {
        if (!HasFailure())
            check(entry);
    });
    // Unpaired surrogates are rare enough that nearly every entry is compared.
    EXPECT_GT(compared * 10, attempts * 9);
}

// Every text of up to five atoms over an alphabet of what a cut must handle: a
// four-byte character, two- and three-byte ones, controls that start the next piece,
// LFs and spaces that end one, and bytes that take escapes with a digit after them;
// written at the widths where a four-byte character falls on the cut.
TEST(EntryWriter, ShortTextsAtTheSmallestWidths)
{
    static const std::u16string_view kAtoms[] = {u"a",  u"\U0001F600", u"\u00E4", u"\u4E2D", u"\t",
                                                 u"\n", u" ",          u"\"",     u"\x01",   u"7"};
    constexpr std::size_t kCount = std::size(kAtoms);
    std::vector<TWriteOptions> options;
    for (const std::int32_t width : {1, 2, 3, 4, 5})
        options.push_back({.LineEnds = TLineEnds::Lf, .Width = width});
    options.push_back({.LineEnds = TLineEnds::Lf, .NoWrap = true});
    TPoEntry entry;
    entry.MsgId = u"id";
    std::size_t combinations = 1;
    for (std::size_t length = 0; length <= 5; ++length, combinations *= kCount) {
        for (std::size_t code = 0; code < combinations && !HasFailure(); ++code) {
            entry.MsgStr.clear();
            for (std::size_t rest = code, k = 0; k < length; ++k, rest /= kCount)
                entry.MsgStr += kAtoms[rest % kCount];
            ASSERT_TRUE(CheckBothWays(entry, options));
        }
    }
}

// A four-byte character at every offset around the cut of the usual widths, after
// runs of plain text, of spaces and of control characters.
TEST(EntryWriter, FourByteCharactersAroundTheCut)
{
    const std::vector<TWriteOptions> options = AllOptions();
    for (const std::u16string_view filler : {u"x", u" ", u"\t", u"\x01\x02", u"\u00E4", u"\U0001F600"}) {
        for (std::size_t before = 0; before < 75; ++before) {
            TPoEntry entry;
            entry.MsgId = u"id";
            for (std::size_t k = 0; k < before; ++k)
                entry.MsgStr += filler;
            entry.MsgStr += u"\U0001F600\U0001F600b c\x03"
                            u"0";
            entry.MsgCtxt = entry.MsgStr;
            entry.HasMsgCtxt = true;
            ASSERT_TRUE(CheckBothWays(entry, options));
        }
    }
}

// A space, an escaped byte or both at every offset of long runs of one-, two-, three-
// and four-byte characters: the cut takes whole blocks of such runs at once and copies
// a piece without escapes as it is, so the last space and the escapes must come out
// wherever they fall in a block, and the width wherever it ends.
TEST(EntryWriter, MarksAtEveryOffsetOfLongRuns)
{
    const std::vector<TWriteOptions> options = AllOptions();
    for (const std::u16string_view filler : {u"x", u"\u00E4", u"\u4E2D", u"\U0001F600", u"x\u00E4\u4E2D"}) {
        for (const std::u16string_view mark : {u" ", u"\"", u"\\", u" \t", u"\n"}) {
            for (std::size_t before = 0; before < 90; ++before) {
                TPoEntry entry;
                for (std::size_t k = 0; k < before; ++k)
                    entry.MsgId += filler;
                entry.MsgId += mark;
                for (std::size_t k = 0; k < 90 - before; ++k)
                    entry.MsgId += filler;
                entry.MsgStr = entry.MsgId + u" " + entry.MsgId;
                ASSERT_TRUE(CheckBothWays(entry, options));
            }
        }
    }
}

// What the cut of UTF-8 text gives where it matters, spelled out.
TEST(EntryWriter, CutsCountCodeUnits)
{
    struct TCase {
        std::string_view Text;
        std::int32_t Width;
        std::string_view Expected;
    };
    static const TCase kCases[] = {
        // The pair of a four-byte character is two units: at a width of 3 it does not
        // fit after two, and it is never split, a width of 1 taking it whole.
        {"ab\xF0\x9F\x98\x80", 3, "msgstr \"ab\"\n\"\xF0\x9F\x98\x80\"\n"},
        {"\xF0\x9F\x98\x80"
         "a",
         1, "msgstr \"\xF0\x9F\x98\x80\"\n\"a\"\n"},
        {"\xC3\xA4\xC3\xA4\xC3\xA4", 2, "msgstr \"\xC3\xA4\xC3\xA4\"\n\"\xC3\xA4\"\n"},
        // A run of controls at the cut starts the next piece.
        {"ab\t\tc", 3, "msgstr \"ab\"\n\"\\t\\tc\"\n"},
        // A NUL in a value before a digit keeps three digits, within the piece only.
        {std::string_view("\0"
                          "7",
                          2),
         1, "msgstr \"\\0\"\n\"7\"\n"},
        {std::string_view("a\0"
                          "7",
                          3),
         3, "msgstr \"a\\0007\"\n"},
    };
    for (const TCase& c : kCases) {
        detail::TUtf8Entry entry;
        entry.MsgCtxt = c.Text;
        entry.HasMsgCtxt = true;
        const std::string written = WriteUtf8(entry, {.LineEnds = TLineEnds::Lf, .Width = c.Width});
        const std::string expected =
            "msgctxt" + std::string(c.Expected.substr(6)) + "msgid \"\"\nmsgstr \"\"\n\n";
        EXPECT_EQ(written, expected) << "width " << c.Width;
    }
}

// Records the size of each request.
class TRequestStream final : public TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        Bytes.append(static_cast<const char*>(data), count);
        Requests.push_back(count);
        return count;
    }
    std::string Bytes;
    std::vector<std::size_t> Requests;
};

// Huge values: wrapped, one line without wrapping, and one of LFs; the UTF-8 writer
// hands them over in blocks of about kWriteBlock bytes and writes the same bytes as
// TPoEntry, which still writes the entry in one request.
TEST(EntryWriter, HugeEntriesGoInBlocks)
{
    std::u16string words;
    while (words.size() < 3 * detail::kWriteBlock)
        words += u"w\u00F6rd \U0001F600 \"q\" ";
    std::u16string lines;
    while (lines.size() < 3 * detail::kWriteBlock)
        lines += u"line\n";
    for (const std::u16string* value : {&words, &lines}) {
        for (const TWriteOptions& options :
             {TWriteOptions{}, TWriteOptions{.NoWrap = true}, TWriteOptions{.Width = 100000}}) {
            TPoEntry entry;
            entry.MsgId = u"huge";
            entry.MsgStr = *value;
            TRequestStream whole;
            entry.WriteToStream(whole, options);
            ASSERT_EQ(whole.Requests.size(), 1u);
            const std::optional<detail::TUtf8Entry> utf8 = ToUtf8Entry(entry);
            ASSERT_TRUE(utf8);
            TRequestStream blocks;
            detail::WriteEntry(blocks, *utf8, options);
            ASSERT_TRUE(blocks.Bytes == whole.Bytes) << Describe(options);
            EXPECT_GE(blocks.Requests.size(), 3u) << Describe(options);
            EXPECT_LE(*std::max_element(blocks.Requests.begin(), blocks.Requests.end()),
                      detail::kWriteBlock + 4 * detail::kWritePart + 64)
                << Describe(options);
        }
    }
}

// A NUL before a digit keeps its three digits where a long piece is escaped in parts
// and the NUL ends a part.
TEST(EntryWriter, NulBeforeDigitAtTheEndOfAPart)
{
    for (std::size_t at = detail::kWritePart - 2; at <= detail::kWritePart + 1; ++at) {
        TPoEntry entry;
        entry.HasMsgCtxt = true;
        entry.MsgCtxt.assign(at, u'a');
        entry.MsgCtxt += u'\0';
        entry.MsgCtxt += u"7 and then some";
        entry.MsgCtxt.append(detail::kWritePart, u'b');
        ASSERT_TRUE(CheckBothWays(entry, {{.NoWrap = true}, {.Width = 1 << 20}}));
        const std::optional<detail::TUtf8Entry> utf8 = ToUtf8Entry(entry);
        ASSERT_TRUE(utf8);
        EXPECT_NE(WriteUtf8(*utf8, {.NoWrap = true}).find("a\\0007 and"), std::string::npos);
    }
}

// A stream that takes less than it is given fails the write, in one request or in
// blocks.
TEST(EntryWriter, ShortStreamFails)
{
    class TShortStream final : public TByteStream {
    public:
        std::size_t Write(const void*, std::size_t count) override { return count / 2; }
    };
    detail::TUtf8Entry small;
    small.MsgId = "id";
    detail::TUtf8Entry huge;
    huge.MsgId = "id";
    huge.MsgStr.assign(2 * detail::kWriteBlock, 'x');
    for (const detail::TUtf8Entry* entry : {&small, &huge}) {
        TShortStream stream;
        EXPECT_THROW(detail::WriteEntry(stream, *entry, {}), Exception);
        // The writer is usable again after a failure.
        EXPECT_EQ(WriteUtf8(small, {.LineEnds = TLineEnds::Lf}), "msgid \"id\"\nmsgstr \"\"\n\n");
    }
}

} // namespace
