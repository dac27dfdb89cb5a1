// The line parser and its text file: line rules, classification, keywords, plural
// forms, obsolete entries, escapes, the wrapped failure messages and the refusals.
// Most inputs are read both as files (also in one-byte blocks, so that every line end
// and escape crosses a block boundary) and line by line through AddLine.
#include "Generators.h"
#include "PoLineParser.h"
#include "TestUtil.h"
#include "TextFile.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <random>

using namespace poparser;
using testutil::Dump;
using testutil::LocaleGuard;
using testutil::MemorySource;
using testutil::ToUtf16;
using testutil::ToUtf8;

namespace {

// What one run over an input gave, in a form that gtest can compare and print. Entries are kept as
// dumped text and not as pointers, because the parser hands out one entry object that it fills
// again for the next message.
struct Parsed {
    std::vector<std::string> entries;
    std::string errorType; // empty when nothing failed
    std::string error;
    // CurrentLineNumber at the end; after a failure, the line that the failure names.
    std::int32_t line = 0;
    std::string reason; // of the failure
    std::vector<std::string> warnings; // "LINE: REASON"
};

// Must run before RecordLine, which takes a non-empty errorType as the sign that the run failed.
void Record(const Exception& e, Parsed& out)
{
    out.errorType = std::string(e.ClassName());
    out.error = e.what();
}

// Collects what the parser still knows once the run is over. It works after a normal end and after
// a caught exception alike, because the warnings and the last error stay readable on the parser.
void RecordLine(const TPoParser& parser, Parsed& out)
{
    for (const TLoadError& warning : parser.Warnings().First)
        out.warnings.push_back(std::to_string(warning.Line) + ": " + ToUtf8(warning.Reason));
    // The parser keeps a limited number of warnings and counts the rest. The count goes in as one
    // more element, so a test that compares the list also notices warnings beyond the kept ones:
    // 10 kept and 15 counted give 11 elements, the last being "15 more".
    if (parser.Warnings().More > 0)
        out.warnings.push_back(std::to_string(parser.Warnings().More) + " more");
    // A run without a failure ends here with the number of lines counted so far. After a failure
    // the line of LastError replaces it, since the two can differ: a value whose escaped bytes
    // stay incomplete is refused at its own line although the parser has already read the next
    // one.
    out.line = parser.CurrentLineNumber();
    if (out.errorType.empty())
        return;
    out.line = parser.LastError().Line;
    out.reason = ToUtf8(parser.LastError().Reason);
}

// Reads bytes as a file, with a source that hands them out in blocks of chunk bytes. The outcome
// lives outside the try block, so the entries completed before a failure are still in it when the
// exception has been recorded.
Parsed ParseFile(std::string bytes, std::size_t chunk)
{
    MemorySource source(std::move(bytes), chunk);
    TTextFile file(source);
    TPoParser parser;
    Parsed out;
    try {
        // The entry must be dumped before the next call, which may overwrite it. A null pointer
        // means the end of the input and not an error; errors arrive as exceptions.
        while (const TPoEntry* e = parser.ReadNextEntry(file))
            out.entries.push_back(Dump(*e));
    } catch (const Exception& e) {
        Record(e, out);
    }
    RecordLine(parser, out);
    return out;
}

// Feeds lines through AddLine, with the end-of-input calls that ReadNextEntry makes.
Parsed ParseLines(const std::vector<std::string>& lines)
{
    TPoParser parser;
    Parsed out;
    try {
        for (const auto& line : lines) {
            // A line returns an entry when it completes one: a blank line after a message does,
            // and so does the msgid or msgctxt of a following message that stands there without a
            // blank line between.
            if (const TPoEntry* e = parser.AddLine(ToUtf16(line)))
                out.entries.push_back(Dump(*e));
        }
        // A blank line closes the entry that is still open, and the loop goes on until one returns
        // null. For the two lines of a single message the first blank returns the entry and the
        // second returns null, so the parser has counted 4 lines, the same as when it reads them
        // from a file.
        while (const TPoEntry* e = parser.AddLine(u""))
            out.entries.push_back(Dump(*e));
    } catch (const Exception& e) {
        Record(e, out);
    }
    RecordLine(parser, out);
    return out;
}

// Input with LF line ends as the lines that AddLine gets.
std::vector<std::string> SplitAtLf(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // With no further LF, find returns npos and min turns that into the end of the text. The
        // last line is then taken whole, and pos = size + 1 ends the loop. A final LF adds no
        // empty line: "a\n" gives pos 2, which is the size, after one line.
        const std::size_t lf = std::min(text.find('\n', pos), text.size());
        lines.emplace_back(text.substr(pos, lf - pos));
        pos = lf + 1;
    }
    return lines;
}

// One byte at a time splits every CR LF, escape and multi-byte character between reads; three
// bytes split them at changing places; 65536 bytes hand over a short input in one read.
constexpr std::size_t kChunks[] = {1, 3, 1 << 16};

// Every way of reading input must give the same result; AddLine only gets the input
// when it can be said as UTF-16 lines.
std::vector<Parsed> ParseAllWays(std::string_view input, bool alsoLines = true)
{
    // Gives three results, one for each block size, and a fourth through AddLine when alsoLines is
    // set. Callers clear the flag for inputs with CR line ends, byte-order marks, end-of-file
    // marks or invalid UTF-8, which belong to the file reader's work and which SplitAtLf and
    // ToUtf16 cannot pass on faithfully.
    std::vector<Parsed> results;
    for (const std::size_t chunk : kChunks)
        results.push_back(ParseFile(std::string(input), chunk));
    if (alsoLines)
        results.push_back(ParseLines(SplitAtLf(input)));
    return results;
}

// Checks both that nothing failed and that the entries match, for each way of reading. The trace
// prints the input with its control characters escaped, as the comparison alone would not show
// which case went wrong.
void ExpectEntries(std::string_view input, const std::vector<std::string>& expected, bool alsoLines = true)
{
    SCOPED_TRACE(testing::PrintToString(std::string(input)));
    for (const auto& result : ParseAllWays(input, alsoLines)) {
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.entries, expected);
    }
}

// Reads to the end and then checks what the end looks like: Eof stays true, and a further ReadLine
// gives an empty line instead of failing. Callers therefore test these two rules with each input
// they read.
std::vector<std::string> ReadAllLines(std::string bytes, std::size_t chunk)
{
    MemorySource source(std::move(bytes), chunk);
    TTextFile file(source);
    std::vector<std::string> lines;
    while (!file.Eof())
        lines.emplace_back(file.ReadLine());
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.ReadLine(), "");
    return lines;
}

// The line rules, said as plainly as possible.
std::vector<std::string> ReferenceLines(std::string s)
{
    // Exactly one 0x1A is dropped, and just when it is the last byte. "\x1A\x1A" thus leaves one
    // line holding "\x1A", and "a\x1A\n" keeps its mark because the LF comes after it.
    if (!s.empty() && s.back() == '\x1A')
        s.pop_back();
    std::vector<std::string> lines;
    std::string current;
    // Tells whether text has come since the last line end. It decides if the end of the input
    // closes a line: "a\nb" gives a second line "b", while "a\n" gives no empty line after "a".
    bool open = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') {
            // Looks past the whole run of CRs. If an LF follows, run and LF are a single line end,
            // and i moves to the LF so that the loop steps over it. If not, i stays, and each CR
            // of the run ends a line in its own round. "a\r\r\nb" gives "a", "b", but "a\r\rb"
            // gives "a", "", "b".
            std::size_t j = i;
            while (j < s.size() && s[j] == '\r')
                ++j;
            if (j < s.size() && s[j] == '\n')
                i = j;
            lines.push_back(current);
            current.clear();
            open = false;
        } else {
            current += s[i];
            open = true;
        }
    }
    if (open)
        lines.push_back(current);
    return lines;
}

// ---------------------------------------------------------------------------
// The text file

TEST(TextFile, SplitsLinesByTheLineEndRules)
{
    struct Case {
        std::string_view bytes;
        std::vector<std::string> lines;
    };
    // Some literals are split because a hexadecimal escape in C++ takes all hexadecimal digits
    // that follow: "\x1A" directly before b would be read as one longer escape. The last case
    // gives its length of 4, since a plain literal would end at its NUL. The rows with 0x1A show
    // that a final mark makes no line of its own, while one further in is ordinary text for the
    // text file.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"\n", {""}},
        {"a\n\n", {"a", ""}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\nb", {"a", "b"}},
        {"a\r\r\r\nb", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\r\rb", {"a", "", "b"}},
        {"a\r", {"a"}},
        {"a\r\r", {"a", ""}},
        {"\r", {""}},
        {"a\r\n\r", {"a", ""}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"a\rb\r\nc\nd", {"a", "b", "c", "d"}},
        {"a\x1A", {"a"}},
        {"a\r\x1A", {"a"}},
        {"a\n\x1A", {"a"}},
        {"\x1A", {}},
        {"a\x1A"
         "b",
         {"a\x1A"
          "b"}},
        {"a\x1A\n", {"a\x1A"}},
        {"a\x1A\r\n", {"a\x1A"}},
        {"\x1A\x1A", {"\x1A"}},
        {"a\r\x1A\x1A", {"a", "\x1A"}},
        {"\xEF\xBB\xBF"
         "a\n",
         {"\xEF\xBB\xBF"
          "a"}},
        {std::string_view("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    for (const auto& c : cases) {
        // In blocks of one byte the reader sees a CR without knowing whether an LF follows, so it
        // has to ask for more before it can end the line. The largest block gives it everything at
        // once, and both must lead to the same lines.
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + " in blocks of " +
                         std::to_string(chunk));
            EXPECT_EQ(ReadAllLines(std::string(c.bytes), chunk), c.lines);
        }
    }
}

TEST(TextFile, AgreesWithTheLineRulesOnGeneratedInput)
{
    // A fixed seed, and the remainder of the raw numbers instead of a standard distribution, make
    // the inputs the same with every standard library: the standard fixes the output of mt19937
    // but not that of its distributions.
    std::mt19937 random(20240601);
    // CR and LF are listed twice to make them more frequent. Each then comes up about twice in
    // seven bytes, so that runs such as CR CR LF and empty lines are common within the 39 bytes at
    // most of an input.
    const char alphabet[] = {'a', 'b', '\r', '\r', '\n', '\n', '\x1A'};
    for (int round = 0; round < 4000; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            bytes += alphabet[random() % sizeof alphabet];
        // Every fourth round reads the input in one block, as 65536 is more than its longest
        // length. The others use blocks of 1 to 6 bytes, which move the block boundaries through
        // the line ends.
        const std::size_t chunk = round % 4 == 0 ? std::size_t{1} << 16 : 1 + random() % 6;
        SCOPED_TRACE(testing::PrintToString(bytes) + " in blocks of " + std::to_string(chunk));
        // An assertion instead of an expectation, so that the first input to disagree stops the
        // rounds and its trace is the one printed.
        ASSERT_EQ(ReadAllLines(bytes, chunk), ReferenceLines(bytes));
    }
}

TEST(TextFile, ReadsLinesLongerThanItsBlock)
{
    // With one-byte reads, any rescanning of the unfinished line would take hours.
    const std::string longLine(1'500'000, 'x');
    // A run of CRs before y is 300,000 line ends, but the reader must look for an LF behind the
    // run before it can tell. Searching the rest of the run again for every one of these lines
    // would take about 300,000 x 300,000 / 2, or 45 billion, steps.
    const std::string crs(300'000, '\r');
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 22}) {
        SCOPED_TRACE(chunk);
        // The input gives the long line at index 0, the empty lines at 1 to 300,000, "y" at
        // 300,001 and the long line again at 300,002. The last one has no line end, so it is
        // closed by the end of the input.
        const auto lines = ReadAllLines(longLine + "\r\n" + crs + "y\n" + longLine, chunk);
        // Every CR of the run ends an empty line of its own.
        ASSERT_EQ(lines.size(), crs.size() + 3);
        EXPECT_EQ(lines.front(), longLine);
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[crs.size()], "");
        EXPECT_EQ(lines[crs.size() + 1], "y");
        EXPECT_EQ(lines.back(), longLine);
    }
}

TEST(TextFile, ReadsLineEndsAroundItsBlockBoundary)
{
    // The reader works in blocks of 1 MiB; put every kind of line end on and next to
    // the boundary, behind a short first line so that the unfinished line moves.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    for (const std::string_view end : {"\n", "\r\n", "\r\r\n", "\r"}) {
        // The prefix counts the first line with its LF: at 1 that line is empty, at 3 it is "pp".
        // The first line is used up before the second is complete, so the second starts at offset
        // 1, 2 or 3 of the buffer.
        for (std::size_t prefix = 1; prefix <= 3; ++prefix) {
            // The second line's end stands at prefix + length, which runs from kBlock - 4 to
            // kBlock + 4 over both loops. The longest line end tried has three bytes, so it is
            // seen wholly before the boundary, across it in each way, and wholly after it.
            for (std::size_t length = kBlock - 5; length <= kBlock + 1; ++length) {
                const std::string first(prefix - 1, 'p');
                const std::string second(length, 'x');
                const std::string bytes = first + "\n" + second + std::string(end) + "b\n";
                // 65536 divides the reader's block evenly, so a read ends exactly on the boundary.
                // 1000 does not, so the last read before the boundary has to be a shorter one.
                for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{1000}}) {
                    SCOPED_TRACE(testing::PrintToString(std::string(end)) + " prefix " +
                                 std::to_string(prefix) + " length " + std::to_string(length) +
                                 " in blocks of " + std::to_string(chunk));
                    const auto lines = ReadAllLines(bytes, chunk);
                    ASSERT_EQ(lines.size(), 3u);
                    EXPECT_EQ(lines[0], first);
                    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, of a
                    // megabyte each, for a mismatch.
                    EXPECT_TRUE(lines[1] == second);
                    EXPECT_EQ(lines[2], "b");
                }
            }
        }
    }
}

// What a reader with a limit makes of bytes: the lines up to the one that it refuses,
// and whether it refused one.
struct LimitedLines {
    std::vector<std::string> lines;
    bool refused = false;
};

// Reads until the end or the first refusal and keeps the lines that came before it. Only
// ELineTooLong is caught, so any other exception fails the test. The message is checked here for
// all callers, as it has to name the limit that the reader was given.
LimitedLines ReadLimitedLines(std::string bytes, std::size_t chunk, std::size_t limit)
{
    MemorySource source(std::move(bytes), chunk);
    detail::TTextReader reader(source, limit);
    LimitedLines out;
    try {
        while (!reader.Eof())
            out.lines.emplace_back(reader.ReadLine());
    } catch (const detail::ELineTooLong& e) {
        out.refused = true;
        EXPECT_EQ(e.Message(), u"a line longer than " + ToUtf16(std::to_string(limit)) + u" bytes");
    }
    return out;
}

TEST(TextFile, RefusesALineLongerThanItsLimit)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> lines; // those read before any refusal
        bool refused;
    };
    const std::string eight(8, 'x');
    // With a limit of 8 the reader holds 9 bytes, and what counts is the text plus what it must
    // see to end the line. Eight x and an LF are 9 and fit; seven x with CR LF are 9 and fit;
    // seven x, a CR and the first byte of the next line are 9 and fit as well.
    const Case cases[] = {
        {eight, {eight}, false},
        {eight + "\n", {eight}, false},
        {eight + "\nab", {eight, "ab"}, false},
        {"xxxxxxx\r\n", {"xxxxxxx"}, false},
        {"a\nxxxxxxx\r" + eight, {"a", "xxxxxxx", eight}, false},
        {eight + "x", {}, true},
        {eight + "x\n", {}, true},
        {"a\n\n" + eight + "x\nb\n", {"a", ""}, true},
        // The reader holds one byte more than the limit: a CR LF after a line of
        // exactly the limit does not fit beside it.
        {eight + "\r\n", {}, true},
        // Nor does the byte after a lone CR that ends such a line, or a run of CRs that
        // the reader has to see the end of.
        {eight + "\rb", {}, true},
        {std::string(12, '\r') + "\n", {}, true},
    };
    for (const Case& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            SCOPED_TRACE(testing::PrintToString(c.bytes) + " in blocks of " + std::to_string(chunk));
            // A refusal may depend on the bytes that stand in the buffer but not on how they
            // arrived, so the same outcome is expected for one-byte reads and for the whole input
            // at once.
            const LimitedLines read = ReadLimitedLines(c.bytes, chunk, 8);
            EXPECT_EQ(read.lines, c.lines);
            EXPECT_EQ(read.refused, c.refused);
        }
    }
}

// A buffer that grows by doubling from a small block reaches the limit exactly; a line
// of the limit's length still fits, one byte more does not.
TEST(TextFile, TakesALineOfExactlyItsLimitWhenTheBufferGrowsToIt)
{
    struct Case {
        std::size_t block;
        std::size_t limit;
    };
    // Doubling leads from the block to the limit as 4, 8, 16 and 3, 6, 12 and 1, 2, 4, 8; in the
    // last pair the block already is the limit. The buffer needs a place for one byte beyond the
    // limit, so stopping the growth at the limit itself would refuse a line that is allowed.
    for (const Case c : {Case{4, 16}, Case{3, 12}, Case{1, 8}, Case{16, 16}}) {
        // The three endings close the line by an LF, by the end of the input and by an LF with
        // more text behind it. With an empty ending the reader has to learn from the source that
        // nothing follows, though its buffer may be full of text.
        for (const std::string_view end : {"\n", "", "\nab\n"}) {
            SCOPED_TRACE("block " + std::to_string(c.block) + ", limit " + std::to_string(c.limit) +
                         ", end " + testing::PrintToString(std::string(end)));
            // Each length gets its own source and reader, so that nothing left over from the
            // accepted line can influence the refused one.
            for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
                MemorySource source(std::string(c.limit + extra, 'x') + std::string(end), c.block);
                detail::TTextReader reader(source, c.limit, c.block);
                if (extra == 0) {
                    ASSERT_FALSE(reader.Eof());
                    EXPECT_EQ(reader.ReadLine(), std::string(c.limit, 'x'));
                } else {
                    EXPECT_THROW(reader.ReadLine(), detail::ELineTooLong);
                }
            }
        }
    }
}

// Memory comes back once a long line is read: the buffer returns to its block.
TEST(TextFile, BufferShrinksBackAfterALongLine)
{
    constexpr std::size_t kBlock = 16;
    // The first line fits into the block of 16 bytes and must leave the capacity alone. The second
    // needs at least 1000 bytes. The hundred short lines behind it give the reader further reads
    // in which it can return to its small buffer.
    std::string bytes = "short\n" + std::string(1000, 'x') + "\n";
    for (int i = 0; i < 100; ++i)
        bytes += "ab\n";
    MemorySource source(bytes, kBlock);
    // The limit is the usual one, far above the 1000 bytes used here, so that the test sees
    // growing and shrinking without a refusal. The last argument sets the block that the capacity
    // is compared with.
    detail::TTextReader reader(source, detail::kMaxLineBytes, kBlock);
    EXPECT_EQ(reader.ReadLine(), "short");
    EXPECT_EQ(reader.Capacity(), kBlock);
    EXPECT_EQ(reader.ReadLine(), std::string(1000, 'x'));
    EXPECT_GE(reader.Capacity(), std::size_t{1000});
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(reader.ReadLine(), "ab") << "line " << i;
    EXPECT_TRUE(reader.Eof());
    // Checked after all the short lines, so the test leaves open at which of them the buffer
    // shrinks. It only requires that the memory is not kept until the reader goes away.
    EXPECT_EQ(reader.Capacity(), kBlock);
}

TEST(TextFile, AgreesWithTheLineRulesUpToTheLineThatPassesItsLimit)
{
    std::mt19937 random(20261226);
    // There is no 0x1A in this alphabet, so each byte is either text of a line or part of a line
    // end. The walk over the bytes further down counts on that.
    const char alphabet[] = {'a', 'b', 'c', '\r', '\n', '\n'};
    for (int round = 0; round < 4000; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 60);
        for (int i = 0; i < length; ++i)
            bytes += alphabet[random() % sizeof alphabet];
        // Limits of 1 to 12 against inputs of up to 59 bytes make lines below, at and above the
        // limit common, and blocks of 1 to 7 bytes move the place where the buffer fills up.
        const std::size_t limit = 1 + random() % 12;
        const std::size_t chunk = 1 + random() % 7;
        SCOPED_TRACE(testing::PrintToString(bytes) + " in blocks of " + std::to_string(chunk) + ", limit " +
                     std::to_string(limit));
        const std::vector<std::string> reference = ReferenceLines(bytes);
        const LimitedLines read = ReadLimitedLines(bytes, chunk, limit);
        // Needed before the comparison below: this form of std::equal takes the length from its
        // first range alone and would read past the end of a shorter reference.
        ASSERT_LE(read.lines.size(), reference.size());
        EXPECT_TRUE(std::equal(read.lines.begin(), read.lines.end(), reference.begin()));
        // No line longer than the limit is ever returned, and a refusal comes only for
        // a line whose text, with the run of CRs after it and the byte after those,
        // passes what the reader holds.
        for (const std::string& line : read.lines)
            EXPECT_LE(line.size(), limit);
        // The implication holds in one direction. Text above the limit must lead to a refusal, but
        // a refusal can also come for a line whose text fits, when the CRs after it do not. The
        // second case is measured below.
        const bool anyTooLong = std::any_of(reference.begin(), reference.end(),
                                            [&](const std::string& line) { return line.size() > limit; });
        if (anyTooLong) {
            EXPECT_TRUE(read.refused);
        }
        if (read.refused) {
            ASSERT_LT(read.lines.size(), reference.size());
            // Becomes the offset of the refused line, by walking over the lines that were returned
            // and their line ends. In "a\r\r\nxx" the line "a" moves it to 1, and the CR run with
            // its LF moves it to 4. In "a\rxx" the CR has no LF behind it, so it moves from 1 to
            // 2.
            std::size_t start = 0;
            for (std::size_t k = 0; k < read.lines.size(); ++k) {
                start += read.lines[k].size();
                // Past this line's end: the CRs of its run that ended it, or its CR or LF.
                if (bytes[start] == '\r' && bytes.find_first_not_of('\r', start) != std::string::npos &&
                    bytes[bytes.find_first_not_of('\r', start)] == '\n')
                    start = bytes.find_first_not_of('\r', start) + 1;
                else
                    ++start;
            }
            // The refused line is the reference line right after the returned ones. The assertion
            // above makes sure that this index exists.
            const std::size_t text = reference[read.lines.size()].size();
            // Length of the CR run behind the refused text. If the CRs reach to the end of the
            // input, the search finds nothing and min puts the end of the bytes in its place.
            const std::size_t crs =
                std::min(bytes.find_first_not_of('\r', start + text), bytes.size()) - (start + text);
            // What the reader would have needed must be more than the limit + 1 bytes it holds. At
            // a limit of 8, eight x with a CR and a b need 8 + 1 + 1 = 10, which is more than 9;
            // twelve CRs before an LF need 0 + 12 + 1 = 13. A refusal of anything that fits into 9
            // bytes fails here.
            EXPECT_GT(text + crs + 1, limit + 1);
        } else {
            EXPECT_EQ(read.lines, reference);
        }
    }
}

TEST(TextFile, ALineTooLongPassesThroughTheParserUnwrappedAndCounted)
{
    // The blank third line completes the entry, so the first call returns before it gets to the
    // long line. That line is the fourth and has 100 bytes against a limit of 64.
    MemorySource source("msgid \"a\"\nmsgstr \"b\"\n\n" + std::string(100, 'x'));
    detail::TTextReader reader(source, 64);
    detail::TLineParser parser;
    ASSERT_NE(parser.ReadNextEntry(reader), nullptr);
    // The exception keeps its own type instead of becoming an "Exception ... in line N" as a
    // malformed line does. The line still counts, so the number checked next is 4 and a caller can
    // name the place.
    EXPECT_THROW(parser.ReadNextEntry(reader), detail::ELineTooLong);
    EXPECT_EQ(parser.CurrentLineNumber(), 4);
}

// A source that never ends and never ends a line, as a pseudo-file can be.
class EndlessSource : public TByteSource {
public:
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        // Fills whatever it is offered and never returns 0, the sign for the end of the input.
        // Whoever reads from it stops only by a limit of its own.
        std::fill_n(buffer, capacity, 'x');
        Total += capacity;
        return capacity;
    }
    // Sums up the bytes handed out, which lets the test bound how far the reader went.
    std::size_t Total = 0;
};

TEST(TextFile, AnEndlessLineStopsTheLoadOnceItPassesTwoGiB)
{
    // The entries before it are kept, as they are before a malformed line.
    MemorySource head("msgid \"a\"\nmsgstr \"b\"\n\n");
    EndlessSource endless;
    // Puts two sources one behind the other. It refers to them without owning them, so both have
    // to outlive it, as the locals above do.
    struct Joined : TByteSource {
        TByteSource& First;
        TByteSource& Second;
        Joined(TByteSource& first, TByteSource& second) : First(first), Second(second) {}
        std::size_t Read(char* buffer, std::size_t capacity) override
        {
            // A result of 0 from the first source passes the same call on to the second, so the
            // reader does not take the seam for the end of the input. The first source is asked
            // again on every later call and must keep answering 0.
            const std::size_t n = First.Read(buffer, capacity);
            return n > 0 ? n : Second.Read(buffer, capacity);
        }
    } source(head, endless);
    TPoEntryList list;
    // The return value is the line at which loading stopped, here the fourth: two lines of the
    // message, a blank one, and the endless one. A load that gets to its end returns 0 instead.
    EXPECT_EQ(list.LoadFrom(source), 4);
    EXPECT_EQ(list.LastLoadError().Line, 4);
    EXPECT_EQ(list.LastLoadError().Reason, u"a line longer than 2147483648 bytes");
    EXPECT_NE(list.FindEntry(u"a"), nullptr);
    // Read up to the limit, and no further than the buffer's last growth.
    EXPECT_GE(endless.Total, std::size_t{1} << 31);
    // The limit is 2 to the power of 31 bytes. One byte more is enough to prove that the line is
    // too long, so reading further would only cost memory and time.
    EXPECT_LE(endless.Total, (std::size_t{1} << 31) + 1);
}

// Hands out its bytes, then fails like a disk that cannot be read.
class FailingSource : public TByteSource {
public:
    explicit FailingSource(std::string bytes) : FBytes(std::move(bytes)) {}
    std::size_t Read(char* buffer, std::size_t capacity) override
    {
        // The first read succeeds and each later one fails, so the error meets a reader that
        // already has complete lines in hand.
        if (FDone)
            throw EInOutError(5, u"Input/output error");
        FDone = true;
        // Copies as much as fits and does not keep the rest for later. The source therefore suits
        // just those texts that fit into one read of its user.
        return FBytes.copy(buffer, capacity);
    }

private:
    std::string FBytes;
    bool FDone = false;
};

TEST(TextFile, ReadErrorsPassThroughTheParserUnwrappedAndUncounted)
{
    FailingSource source("msgid \"a\"\nmsgstr \"b\"\n");
    TTextFile file(source);
    TPoParser parser;
    try {
        // The two lines form a message, but no blank line ends it, so the parser asks for more and
        // runs into the failing read. It must not hand out the message as if the input had ended
        // there.
        parser.ReadNextEntry(file);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        // The class name shows that the error was not wrapped: for a malformed line it would be
        // "Exception". Message and error code have to come through unchanged.
        EXPECT_EQ(e.ClassName(), "EInOutError");
        EXPECT_EQ(e.Message(), u"Input/output error");
        // The cast to a reference throws if the object has another type, which also fails the
        // test.
        EXPECT_EQ(dynamic_cast<const EInOutError&>(e).ErrorCode(), 5);
    }
    // Two lines were read and counted. The read that failed gave no line, so the number stays,
    // unlike after a line that is too long.
    EXPECT_EQ(parser.CurrentLineNumber(), 2);
}

// ---------------------------------------------------------------------------
// Lines and entries

TEST(Parser, ClassifiesLines)
{
    struct Case {
        std::string_view input;
        std::string expected;
    };
    // A "#" alone or before a space goes to the user's comments, "#," holds flags, "#~" makes the
    // entry obsolete, and any other character after "#", even a tab, leads to the automatic
    // comments. Flags are split at commas and trimmed, empty ones are dropped, and a repeated one
    // is kept once; "C-Format" beside "c-format" is not a repetition. Fuzzy is matched in any case
    // and kept apart from the other flags.
    const Case cases[] = {
        {"#, fuzzy", "id: str: fuzzy comment-only"},
        {"#, FuZZy", "id: str: fuzzy comment-only"},
        {"#,fuzzy", "id: str: fuzzy comment-only"},
        {"#, fuzzy, c-format", "id: str: fuzzy flags:c-format comment-only"},
        {"#,c-format,fuzzy ,  no-wrap", "id: str: fuzzy flags:c-format|no-wrap comment-only"},
        {"#, c-format, c-format, fuzzy, FUZZY", "id: str: fuzzy flags:c-format comment-only"},
        {"#, c-format, C-Format", "id: str: flags:c-format|C-Format comment-only"},
        {"#, c-format\n#, no-wrap, c-format", "id: str: flags:c-format|no-wrap comment-only"},
        {"#, , c-format,", "id: str: flags:c-format comment-only"},
        {"#,", "id: str: comment-only"},
        {"# translator", "id: str: user:# translator comment-only"},
        {"#", "id: str: user:# comment-only"},
        {"#    ", "id: str: user:# comment-only"},
        {"  # indented  ", "id: str: user:# indented comment-only"},
        {"#: src/a.c:1", "id: str: auto:#: src/a.c:1 comment-only"},
        {"#. extracted", "id: str: auto:#. extracted comment-only"},
        {"#| msgid \"old\"", "id: str: auto:#| msgid \"old\" comment-only"},
        {"#x", "id: str: auto:#x comment-only"},
        {"#\tafter a tab", "id: str: auto:#<09>after a tab comment-only"},
        {"#~ msgid \"x\"", "id:##1 str: obsolete hist:#~ msgid \"x\""},
        {"#~", "id:##1 str: obsolete hist:#~"},
        {"# a\n#: b\n#, fuzzy\n# c\n#. d\nmsgid \"x\"\nmsgstr \"y\"",
         "id:x str:y line:6 fuzzy user:# a|# c auto:#: b|#. d"},
        {"# \xC3\xA4 \xF0\x9F\x98\x80", "id: str: user:# \xC3\xA4 \xF0\x9F\x98\x80 comment-only"},
    };
    // None of the inputs ends in a blank line, so each entry here is completed by the end-of-input
    // calls.
    for (const auto& c : cases)
        ExpectEntries(c.input, {c.expected});
}

TEST(Parser, ReadsKeywordsStringsAndPluralForms)
{
    struct Case {
        std::string_view input;
        std::vector<std::string> expected;
    };
    // The dump shows a control character as its hexadecimal code in angle brackets, and <00> is
    // the separator between plural forms. A form left out keeps its place: msgstr[1] alone reads
    // as "<00>ds", with an empty form 0. Keywords match in any case and need no blank before the
    // quote. Several strings on a line, or on lines of their own, are joined. A single double
    // quote reads as an empty string.
    const Case cases[] = {
        {"msgid \"a\"\nmsgstr \"b\"", {"id:a str:b line:1"}},
        {"MSGID \"a\"\nMsgStr \"b\"", {"id:a str:b line:1"}},
        {"msgid\"a\"\nmsgstr\"b\"", {"id:a str:b line:1"}},
        {"  msgid \t \"a\"  \nmsgstr\t\"b\"\t", {"id:a str:b line:1"}},
        {"msgid \"\"\n\"a\"\n  \"b\"\nmsgstr \"\"\n\"c\"", {"id:ab str:c line:1"}},
        {"msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"X: y\\n\"",
         {"id: str:Language: de<0A>X: y<0A> line:1"}},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"d\"\nmsgstr[1] \"ds\"\nmsgstr[2] \"dss\"",
         {"id:f<00>fs str:d<00>ds<00>dss line:1"}},
        {"msgid \"f\"\nMSGID_PLURAL \"fs\"\nMsgStr[0] \"d\"", {"id:f<00>fs str:d line:1"}},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[1] \"ds\"", {"id:f<00>fs str:<00>ds line:1"}},
        {"msgid \"f\"\nmsgid_plural\"fs\"\nmsgstr[0]\"\"\nmsgstr[1]\"\"", {"id:f<00>fs str:<00> line:1"}},
        {"msgid \"f\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"", {"id:f str:a<00>b line:1"}},
        {"msgid \"f\"\nmsgid_plural \"\"\n\"fs\"\nmsgstr[0] \"\"\n\"d\"", {"id:f<00>fs str:d line:1"}},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr \"x\"", {"id:f<00>fs str:x line:1"}},
        {"msgid \"a\"\n#~ msgid \"old\"\nmsgstr \"b\"", {"id:a str:b line:1 hist:#~ msgid \"old\""}},
        {"msgid \"a\"\nmsgstr \"b\"\n#~ msgid \"old\"", {"id:a str:b line:1 hist:#~ msgid \"old\""}},
        {"msgid \"a\"\n# between\nmsgstr \"b\"", {"id:a str:b line:1 user:# between"}},
        {"msgid \"abc\" \"def\"\nmsgstr \"a\"\"b\"", {"id:abcdef str:ab line:1"}},
        {"msgid \"a\" \t \"b\"   \"c\"\nmsgstr \"\"", {"id:abc str: line:1"}},
        {"msgid \"\\x41\" \"\\x42\"\nmsgstr \"\"", {"id:AB str: line:1"}},
        {"msgid \"\"\"\"\nmsgstr \"\\\"\"", {"id: str:\" line:1"}},
        {"msgid \"\nmsgstr \"\"", {"id: str: line:1"}},
        {"msgid \"Gr\xC3\xBC\xC3\x9F"
         "e \xF0\x9F\x98\x80\"\nmsgstr \"\xEF\xBB\xBFx\"",
         {"id:Gr\xC3\xBC\xC3\x9F"
          "e \xF0\x9F\x98\x80 str:\xEF\xBB\xBFx line:1"}},
        {"msgid \"a\"\nmsgstr \"b\"\n\n\n \t\nmsgid \"c\"\nmsgstr \"d\"\n\n",
         {"id:a str:b line:1", "id:c str:d line:6"}},
        {"# only\n\nmsgid \"a\"\nmsgstr \"b\"", {"id: str: user:# only comment-only", "id:a str:b line:3"}},
        {"", {}},
        {"\n  \n\t\n", {}},
    };
    for (const auto& c : cases)
        ExpectEntries(c.input, c.expected);
}

TEST(Parser, ReadsContextsCommentBlocksAndMessagesWithoutBlankLines)
{
    struct Case {
        std::string_view input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Message contexts; an empty one is a context too.
        {"msgctxt \"menu\"\nmsgid \"Open\"\nmsgstr \"\xC3\x96"
         "ffnen\"",
         {"id:Open str:\xC3\x96"
          "ffnen line:2 ctxt:menu"}},
        {"MsgCtxt\"\"\nmsgid \"\"\nmsgstr \"\"", {"id: str: line:2 ctxt:"}},
        {"msgctxt \"\"\n\"a\" \"b\"\n\"\\n\"\nmsgid \"x\"\nmsgstr \"y\"", {"id:x str:y line:4 ctxt:ab<0A>"}},
        {"# note\n#, fuzzy\nmsgctxt \"k\"\nmsgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"a\"\nmsgstr[1] "
         "\"b\"",
         {"id:f<00>fs str:a<00>b line:4 fuzzy user:# note ctxt:k"}},
        {"#~ msgctxt \"k\"\n#~ msgid \"a\"\n#| msgctxt \"old\"",
         {"id:##1 str: obsolete auto:#| msgctxt \"old\" hist:#~ msgctxt \"k\"|#~ msgid \"a\""}},
        {"#| msgctxt \"old\"\nmsgid \"a\"\nmsgstr \"b\"", {"id:a str:b line:2 auto:#| msgctxt \"old\""}},
        // A message right after the last one's msgstr lines.
        {"msgid \"a\"\nmsgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"", {"id:a str:b line:1", "id:c str:d line:3"}},
        {"msgid \"a\"\nmsgstr \"b\"\n\"c\"\nmsgctxt \"k\"\nmsgid \"c\"\nmsgstr \"d\"\n#: r.c:1\nmsgid \"e\"",
         {"id:a str:bc line:1", "id:c str:d line:5 ctxt:k", "id:e str: line:8 auto:#: r.c:1"}},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n# next\n#, c-format\nmsgid "
         "\"n\"",
         {"id:f<00>fs str:a<00>b line:1", "id:n str: line:7 flags:c-format user:# next"}},
        {"msgid \"a\"\nmsgstr \"b\"\n#~ msgid \"old\"\nmsgid \"c\"",
         {"id:a str:b line:1 hist:#~ msgid \"old\"", "id:c str: line:4"}},
        // Blocks of comments alone, wherever they stand.
        {"#, c-format\n\nmsgid \"a\"\nmsgstr \"b\"\n\n# trailing\n#: x.c:2",
         {"id: str: flags:c-format comment-only", "id:a str:b line:3",
          "id: str: user:# trailing auto:#: x.c:2 comment-only"}},
        {"msgid \"a\"\nmsgstr \"b\"\n# after\n", {"id:a str:b line:1", "id: str: user:# after comment-only"}},
        {"#, fuzzy\n", {"id: str: fuzzy comment-only"}},
        // The escaped bytes of a value are one UTF-8 text over all its strings.
        {"msgid \"\\303\" \"\\244\"\nmsgstr \"\"", {"id:\xC3\xA4 str: line:1"}},
        {"msgid \"a\"\nmsgid_plural \"\\303\"\n\"\\244\"\nmsgstr[0] \"\"", {"id:a<00>\xC3\xA4 str: line:1"}},
        {"msgid \"a\"\nmsgstr \"\\360\"\n\"\"\n\"\\237\\230\" \"\\200!\"",
         {"id:a str:\xF0\x9F\x98\x80! line:1"}},
        {"msgctxt \"\\xC3\"\n\"\\xA4\"\nmsgid \"a\"", {"id:a str: line:3 ctxt:\xC3\xA4"}},
    };
    for (const auto& c : cases)
        ExpectEntries(c.input, c.expected);
}

TEST(Parser, NumbersObsoleteEntriesAcrossTheInput)
{
    // An obsolete entry gets "##" and a running number as its identifier in place of its msgid,
    // which stays in the kept "#~" lines. The count goes on over the whole input and skips the
    // ordinary messages: the entry for "c" stands between ##1 and ##2 and uses up no number.
    ExpectEntries("#~ msgid \"a\"\n#~ msgstr \"b\"\n\n"
                  "msgid \"c\"\nmsgstr \"d\"\n\n"
                  "# note\n#~ msgid \"e\"\n#~ msgstr \"f\"\n\n"
                  "#, fuzzy\n#~ msgid \"g\"\n",
                  {"id:##1 str: obsolete hist:#~ msgid \"a\"|#~ msgstr \"b\"", "id:c str:d line:4",
                   "id:##2 str: obsolete user:# note hist:#~ msgid \"e\"|#~ msgstr \"f\"",
                   "id:##3 str: fuzzy obsolete hist:#~ msgid \"g\""});
    // "#~" lines right after a header belong to it: the header must not become an
    // obsolete entry and vanish.
    ExpectEntries(
        "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n#~ msgid \"x\"\n#~ msgstr \"y\"\n\n#~ msgid \"z\"",
        {"id: str:Language: de<0A> line:1 hist:#~ msgid \"x\"|#~ msgstr \"y\"",
         "id:##1 str: obsolete hist:#~ msgid \"z\""});
}

TEST(Parser, KeepsTheEntryUntilTheNextNonBlankLine)
{
    // Spells out how long the returned pointer can be used. The entry belongs to the parser, and
    // the caller may read it until a line with text comes in; blank lines leave it as it is.
    TPoParser parser;
    EXPECT_EQ(parser.AddLine(u""), nullptr);
    EXPECT_EQ(parser.AddLine(u"msgid \"a\""), nullptr);
    EXPECT_EQ(parser.AddLine(u"msgstr \"b\""), nullptr);
    TPoEntry* const entry = parser.AddLine(u"");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Dump(*entry), "id:a str:b line:2");
    EXPECT_EQ(parser.AddLine(u"  "), nullptr);
    EXPECT_EQ(parser.AddLine(u""), nullptr);
    EXPECT_EQ(Dump(*entry), "id:a str:b line:2");
    // This line begins the next entry in the same object: the pointer is still good, but the
    // message that it showed is gone. A caller that wants to keep the message must copy it before.
    EXPECT_EQ(parser.AddLine(u"# next"), nullptr);
    EXPECT_EQ(Dump(*entry), "id: str: user:# next");
    EXPECT_EQ(parser.AddLine(u""), entry);
    // Eight calls of AddLine were made. Blank lines and lines that return null count like the
    // others.
    EXPECT_EQ(parser.CurrentLineNumber(), 8);
}

TEST(Parser, ReadNextEntryReturnsEachEntryOnceAndCountsTheEndOfInputCalls)
{
    struct Case {
        std::string_view input;
        std::size_t entries;
        std::int32_t lines; // after ReadNextEntry returned null
    };
    // Each count is the number of lines plus the blank lines added at the end. The empty input
    // gets one, which returns null. Two lines without a blank one behind them get two, since the
    // first returns the message: 2 + 2 = 4. In the fourth case the input's own blank line
    // completes the message, so five lines and one call make 6.
    const Case cases[] = {
        {"", 0, 1},
        {"\n\n", 0, 3},
        {"msgid \"a\"\nmsgstr \"b\"", 1, 4},
        {"msgid \"a\"\nmsgstr \"b\"\n\n\n\n", 1, 6},
        {"msgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"d\"\n", 2, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        for (const auto& result : ParseAllWays(c.input)) {
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.entries.size(), c.entries);
            EXPECT_EQ(result.line, c.lines);
        }
    }
}

TEST(Parser, StaysUsableAfterAFailureWithWhatTheLinePutIntoTheEntry)
{
    TPoParser parser;
    EXPECT_EQ(parser.AddLine(u"# c"), nullptr);
    // The keyword is recognised by its first letters, so msgid is taken off and the message quotes
    // the remaining text, foo "x".
    EXPECT_THAT([&] { parser.AddLine(u"msgidfoo \"x\""); },
                testing::ThrowsMessage<Exception>(
                    testing::StrEq("Exception Exception in line 2:\r\nIllegal line: foo \"x\"")));
    // The entry is still open after the failure and completes as usual. It holds the comment from
    // before and the line number that the refused msgid line had set, but no text. It is not
    // marked as comment-only, because a msgid was seen.
    const TPoEntry* entry = parser.AddLine(u"");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Dump(*entry), "id: str: line:2 user:# c");

    // A failing first line leaves the entry closed: no completion ran for it.
    EXPECT_THROW(parser.AddLine(u"msgid foo"), Exception);
    EXPECT_EQ(parser.AddLine(u""), nullptr);
    EXPECT_EQ(parser.CurrentLineNumber(), 5);
}

TEST(Parser, RemovesOneByteOrderMarkFromEveryFileLine)
{
    // The third line holds nothing but a mark and blanks. It has to count as blank once the mark
    // is off, as otherwise the message would not end there and the comment would not start an
    // entry of its own.
    ExpectEntries("\xEF\xBB\xBFmsgid \"a\"\n\xEF\xBB\xBFmsgstr \"b\"\n\xEF\xBB\xBF  \n\xEF\xBB\xBF# c\n",
                  {"id:a str:b line:1", "id: str: user:# c comment-only"}, false);
    // Just one mark is taken off. The second one stays as text in front of the keyword, which
    // makes the line illegal, and the message quotes it.
    for (const auto& result : ParseAllWays("\xEF\xBB\xBF\xEF\xBB\xBFmsgid \"a\"", false))
        EXPECT_EQ(result.error, "Exception Exception in line 1:\r\nIllegal line: \xEF\xBB\xBFmsgid \"a\"");
    // AddLine gets lines, not a file: it leaves U+FEFF alone.
    TPoParser parser;
    // Called directly, because ParseAllWays expects all its ways to agree and this is where file
    // and AddLine differ.
    EXPECT_THAT([&] { parser.AddLine(u"\uFEFFmsgid \"a\""); },
                testing::ThrowsMessage<Exception>(testing::StrEq(
                    "Exception Exception in line 1:\r\nIllegal line: \xEF\xBB\xBFmsgid \"a\"")));
}

TEST(Parser, ReadsFilesWithCrOnlyAndDoubledCrLineEnds)
{
    ExpectEntries("# c\rmsgid \"a\"\rmsgstr \"b\"\r\rmsgid \"c\"\rmsgstr \"d\"\r",
                  {"id:a str:b line:2 user:# c", "id:c str:d line:5"}, false);
    // CR CR LF is a single line end. Were the extra CR a line of its own, a blank line would stand
    // between msgid and msgstr and the msgstr would be refused.
    ExpectEntries("msgid \"a\"\r\r\nmsgstr \"b\"\r\r\n\r\r\nmsgid \"c\"\r\r\nmsgstr \"d\"",
                  {"id:a str:b line:1", "id:c str:d line:4"}, false);
    // A final 0x1A behind a line end must not become a line, as a line holding that byte would be
    // refused.
    ExpectEntries("msgid \"a\"\nmsgstr \"b\"\n\x1A", {"id:a str:b line:1"}, false);
    ExpectEntries("msgid \"a\"\nmsgstr \"b\"\r\x1A", {"id:a str:b line:1"}, false);
}

TEST(Parser, DecodesEscapes)
{
    struct Case {
        std::string_view text; // between the quotes of a msgid line
        std::u16string_view expected;
    };
    const Case cases[] = {
        {R"(\n\t\r\a\b\f\v)", u"\n\t\r\a\b\f\v"},
        {R"(\"\\\'\?)", u"\"\\'?"},
        {R"(\x41\x7e\x7E\x1B[)", u"A~~\x1B["},
        {R"(a\x4)", u"a\x04"},
        {R"(\xC3\xA4)", u"\u00E4"},
        {R"(\303\244)", u"\u00E4"},
        {R"(\xc3\244)", u"\u00E4"},
        {R"(\360\237\230\200)", u"\U0001F600"},
        {R"(\101\1\12\177)", u"A\x01\n\x7F"},
        {R"(\1234)", u"S4"},
        {R"(\0012)", u"\x01"
                     u"2"},
        {R"(\\n\\x41\\0)", u"\\n\\x41\\0"},
        {"\t raw\x01 controls\x7F", u"\t raw\x01 controls\x7F"},
    };
    // Each text is decoded twice over, as a UTF-16 line and as the bytes of a file, with a fresh
    // parser for each reading so that nothing of an earlier entry can show.
    for (const auto& c : cases) {
        const std::string line = "msgid \"" + std::string(c.text) + "\"";
        SCOPED_TRACE(line);
        TPoParser parser;
        parser.AddLine(ToUtf16(line));
        const TPoEntry* entry = parser.AddLine(u"");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->MsgId, c.expected);
        for (const std::size_t chunk : kChunks) {
            MemorySource source(line, chunk);
            TTextFile file(source);
            TPoParser fileParser;
            const TPoEntry* fromFile = fileParser.ReadNextEntry(file);
            ASSERT_NE(fromFile, nullptr);
            EXPECT_EQ(fromFile->MsgId, c.expected);
        }
    }
}

TEST(Parser, DecodesLongStringsCompletely)
{
    // One group is 14 bytes, so 300,000 of them make a line of 4.2 million bytes, several times
    // the 1 MiB block of the reader. Each group decodes to three characters: a line feed, an A and
    // U+00E4.
    std::string escapes;
    for (int i = 0; i < 300'000; ++i)
        escapes += "\\n\\x41\\303\\244";
    std::u16string expected;
    for (int i = 0; i < 300'000; ++i)
        expected += u"\nA\u00E4";
    const std::string plain(2'000'000, 'p');
    // Blocks of 7 bytes cut through the groups of 14 at two places each, one of them inside an
    // escape. At 1 MiB the reader's own block boundaries fall into the line.
    for (const std::size_t chunk : {std::size_t{7}, std::size_t{1} << 20}) {
        MemorySource source("msgid \"" + escapes + "\"\nmsgstr \"" + plain + "\"\n", chunk);
        TTextFile file(source);
        TPoParser parser;
        const TPoEntry* entry = parser.ReadNextEntry(file);
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->MsgId == expected);
        EXPECT_TRUE(entry->MsgStr == ToUtf16(plain));
    }
}

// ---------------------------------------------------------------------------
// Failures

struct Failure {
    std::string_view input;
    std::int32_t line;
    std::string_view message; // after "Exception Exception in line N:\r\n"
    // Counts the entries that had been returned before the failing line. The entry that this line
    // belongs to is not among them, even if it already has a msgid.
    std::size_t entriesBefore;
    std::string_view reason = {}; // when it is not the message
};

// Checks that every way of reading reports the same failure. The type is "Exception" whatever was
// thrown inside; the inner type appears in the first line of the text.
void ExpectFailure(const Failure& f, bool alsoLines)
{
    SCOPED_TRACE(testing::PrintToString(std::string(f.input)));
    // A reason is one line of a report: it quotes at most 200 units of the message (the
    // long messages of these cases are ASCII there).
    const std::string reason = !f.reason.empty()         ? std::string(f.reason)
                               : f.message.size() <= 200 ? std::string(f.message)
                                                         : std::string(f.message.substr(0, 200)) + "...";
    for (const auto& result : ParseAllWays(f.input, alsoLines)) {
        EXPECT_EQ(result.errorType, "Exception");
        EXPECT_EQ(result.error,
                  "Exception Exception in line " + std::to_string(f.line) + ":\r\n" + std::string(f.message));
        EXPECT_EQ(result.line, f.line);
        // The reason comes from LastError, apart from the exception's text. It has no "in line N"
        // in front, since a report puts the line beside it.
        EXPECT_EQ(result.reason, reason);
        EXPECT_EQ(result.entries.size(), f.entriesBefore);
    }
}

TEST(Parser, WrapsFailuresWithTheirTypeAndLineNumber)
{
    std::string seventeen;
    for (int i = 0; i < 4; ++i)
        seventeen += "# c\nmsgid \"a\"\nmsgstr \"b\"\n\n";
    seventeen += "foo";
    // A message quotes at most a kilobyte of a line, never half a character.
    const std::string kilobyte(1024, 'x');
    const std::string longer = kilobyte + "yz";
    // 1023 letters and a character of two bytes: a cut after 1024 bytes would fall between the
    // two. The quote has to stop before the character, which leaves the 1023 letters and the
    // ellipsis.
    const std::string cutInCharacter = kilobyte.substr(1) + "\xC3\xA4z";
    const std::string quotedWhole = "Illegal line: " + kilobyte;
    // These three bytes are the ellipsis U+2026 in UTF-8. A line of exactly 1024 bytes is quoted
    // without it, so it appears only where something was left out.
    const std::string quotedCut = quotedWhole + "\xE2\x80\xA6";
    const std::string quotedBeforeCharacter = "Illegal line: " + kilobyte.substr(1) + "\xE2\x80\xA6";
    // The reason names the fault and quotes the whole line, a kilobyte of it at most.
    const auto unknown = [](std::string_view word, std::string_view line) {
        return "the unknown keyword \"" + std::string(word) + "\" in: " + std::string(line);
    };
    const std::string kilobyteReason = unknown(kilobyte, kilobyte);
    const std::string cutReason =
        "a line that is neither a comment nor a quoted string in: " + kilobyte.substr(1) + "\xE2\x80\xA6";
    const std::string longerReason = unknown(kilobyte + "\xE2\x80\xA6", kilobyte + "\xE2\x80\xA6");
    // Message and reason quote different things. The message gives the line from the place where
    // reading stopped, after the keyword: [0] "b" or ] "c". The reason says what is wrong and
    // gives the whole line. In both, control characters are written as escapes, so ESC becomes
    // \033 and a report cannot change the terminal that shows it.
    const Failure exception[] = {
        {kilobyte, 1, quotedWhole, 0, kilobyteReason},
        {longer, 1, quotedCut, 0, longerReason},
        {cutInCharacter, 1, quotedBeforeCharacter, 0, cutReason},
        {seventeen, 17, "Illegal line: foo", 4, "the unknown keyword \"foo\" in: foo"},
        {"msgidfoo \"x\"", 1, "Illegal line: foo \"x\"", 0,
         "the unknown keyword \"msgidfoo\" in: msgidfoo \"x\""},
        {"msgctxt msgid \"a\"", 1, "Illegal line: msgid \"a\"", 0,
         "two keywords on one line (put each keyword on its own line) in: msgctxt msgid \"a\""},
        {"msgctxt", 1, "Illegal line: ", 0, "the keyword \"msgctxt\" without a string in: msgctxt"},
        {"msgid", 1, "Illegal line: ", 0, "the keyword \"msgid\" without a string in: msgid"},
        {"msgid \"a\"\nmsgstr", 2, "Illegal line: ", 0, "the keyword \"msgstr\" without a string in: msgstr"},
        {"msgid \"a", 1, "Illegal line: \"a", 0, "a string without its closing quote in: msgid \"a"},
        {"msgid \"a\" x", 1, "Illegal line: \"a\" x", 0, "text after the closing quote in: msgid \"a\" x"},
        {"msgid \"a\"\nmsgstr [0] \"b\"", 2, "Illegal line: [0] \"b\"", 0,
         "a blank between msgstr and [ in: msgstr [0] \"b\""},
        {"msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[10] \"c\"", 3, "Illegal line: ] \"c\"", 0,
         "a plural index of two or more digits in: msgstr[10] \"c\""},
        {"msgid \"a\"\n\"b\"c", 2, "Illegal line: \"b\"c", 0, "text after the closing quote in: \"b\"c"},
        {"msgid \"a\"\x1B[2J\xC2\x9B", 1, "Illegal line: \"a\"\\033[2J\\302\\233", 0,
         "text after the closing quote in: msgid \"a\"\\033[2J\\302\\233"},
        {"msgid \"a\"\t\x01x", 1, "Illegal line: \"a\"\\t\\001x", 0,
         "text after the closing quote in: msgid \"a\"\\t\\001x"},
    };
    for (const auto& f : exception)
        ExpectFailure(f, true);
    // The converter gets up to two characters after \x, with a $ in front, and its message quotes
    // them. "\x4 " gives '$4 ', and "\x" before the closing quote gives '$' alone. A backslash
    // with a t behind \x and a raw tab look alike in the message, because the tab is quoted as \t.
    const Failure convert[] = {
        {"msgid \"\\xZZ\"", 1, "'$ZZ' is not a valid integer value", 0},
        {"msgid \"\\x\"", 1, "'$' is not a valid integer value", 0},
        {"msgid \"a\\xG\"", 1, "'$G' is not a valid integer value", 0},
        {"msgid \"\\x4 \"", 1, "'$4 ' is not a valid integer value", 0},
        {"msgid \"\\x\\t\"", 1, "'$\\t' is not a valid integer value", 0},
        {"msgid \"\\x\t1\"", 1, "'$\\t1' is not a valid integer value", 0},
        {"msgid \"\\x\xC3\xA4\"", 1, "'$\xC3\xA4' is not a valid integer value", 0},
        {"msgid \"\\xa\xF0\x9F\x98\x80\"", 1, "'$a\xF0\x9F\x98\x80' is not a valid integer value", 0},
        {"msgid \"a\"\nmsgstr \"\"\n\"\\x-1\"", 3, "'$-1' is not a valid integer value", 0},
    };
    // These cases have their own loop because the first line names EConvertError, while
    // ExpectFailure expects the name Exception there. The type of the thrown object is Exception
    // here too.
    for (const auto& f : convert) {
        SCOPED_TRACE(testing::PrintToString(std::string(f.input)));
        for (const auto& result : ParseAllWays(f.input)) {
            EXPECT_EQ(result.errorType, "Exception");
            EXPECT_EQ(result.error, "Exception EConvertError in line " + std::to_string(f.line) + ":\r\n" +
                                        std::string(f.message));
            EXPECT_EQ(result.line, f.line);
        }
    }
}

TEST(Parser, RefusesLinesThatWouldCorruptAMessage)
{
    // A blank line ends an entry, so a msgstr after it has no msgid, and the message before it
    // already counts as returned. Plural indexes go up by one: 2 after 0, 0 after 0 and a first
    // index of 2 are all refused. \7777 is read as the octal \777, which is 511 and so above 255.
    // A character left incomplete is noticed when the next part begins, but is reported at the
    // value's own line; empty strings after it do not move that line.
    const Failure cases[] = {
        // Out of order or repeated keywords, and lines that would join the wrong message.
        {"msgid \"a\"\n\nmsgstr \"b\"\n", 3, "msgstr without a msgid before it in this entry", 1},
        {"msgid \"a\"\nmsgstr \"b\"\n\n\"c\"\n", 4, "A string line without a msgid before it in this entry",
         1},
        {"\"c\"", 1, "A string line without a msgid before it in this entry", 0},
        {"# c\nmsgstr \"b\"", 2, "msgstr without a msgid before it in this entry", 0},
        {"msgid \"a\"\nmsgstr \"\"\n\nmsgid_plural \"b\"", 4,
         "msgid_plural without a msgid before it in this entry", 1},
        {"#~ msgid \"a\"\n#~ msgstr \"b\"\nmsgid \"c\"\nmsgstr \"d\"\n", 3,
         "msgid in an obsolete entry (after a \"#~\" line)", 0},
        {"#~ msgid \"a\"\n\"b\"", 2, "A string line in an obsolete entry (after a \"#~\" line)", 0},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"a\"\nmsgstr[2] \"c\"", 4,
         "msgstr[2] follows msgstr[0]", 0},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[0] \"a\"\nmsgstr[0] \"c\"", 4,
         "msgstr[0] follows msgstr[0]", 0},
        {"msgid \"f\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\nmsgstr[0] \"c\"", 4, "msgstr[0] follows msgstr[1]",
         0},
        {"msgid \"f\"\nmsgid_plural \"fs\"\nmsgstr[2] \"c\"", 3, "msgstr[2] follows msgid_plural", 0},
        {"msgid \"f\"\nmsgstr[0] \"a\"\nmsgstr \"b\"", 3, "msgstr follows msgstr[0]", 0},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgstr[1] \"c\"", 3, "msgstr[1] follows msgstr", 0},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"", 3, "msgstr follows msgstr", 0},
        {"msgid \"f\"\nmsgstr[1 \"x\"", 2, "msgstr[ must be followed by one index digit and ]", 0},
        {"msgid \"f\"\nmsgstr[a] \"x\"", 2, "msgstr[ must be followed by one index digit and ]", 0},
        {"msgid \"f\"\nmsgstr[", 2, "msgstr[ must be followed by one index digit and ]", 0},
        {"msgid \"f\"\nmsgstr[12\"x\"", 2, "msgstr[ must be followed by one index digit and ]", 0},
        {"msgid \"f\"\nmsgid_plural \"a\"\nmsgid_plural \"b\"", 3, "msgid_plural follows msgid_plural", 0},
        {"msgid \"f\"\nmsgstr \"x\"\nmsgid_plural \"b\"", 3, "msgid_plural follows msgstr", 0},
        {"msgid \"a\"\nmsgid \"b\"", 2, "msgid follows msgid", 0},
        {"msgid_plural msgid \"b\"", 1, "msgid_plural without a msgid before it in this entry", 0},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgid_plural \"c\"\nmsgstr \"d\"", 3, "msgid_plural follows msgstr", 0},
        // Message contexts: once, before the msgid, followed by it.
        {"msgid \"a\"\nmsgctxt \"c\"", 2, "msgctxt follows msgid", 0},
        {"msgid \"a\"\nmsgid_plural \"b\"\nmsgctxt \"c\"", 3, "msgctxt follows msgid_plural", 0},
        {"msgctxt \"c\"\nmsgctxt \"d\"", 2, "msgctxt follows msgctxt", 0},
        {"msgctxt \"c\"\nmsgstr \"d\"", 2, "msgstr follows msgctxt", 0},
        {"msgctxt \"c\"\nmsgid_plural \"d\"", 2, "msgid_plural follows msgctxt", 0},
        {"msgctxt \"c\"\n# note\nmsgid \"a\"", 2, "A comment line follows msgctxt", 0},
        {"msgctxt \"c\"\n#, fuzzy\nmsgid \"a\"", 2, "A flag line follows msgctxt", 0},
        {"msgctxt \"c\"\n\nmsgid \"a\"", 2, "The entry ends after its msgctxt, without a msgid", 0},
        {"msgctxt \"c\"", 2, "The entry ends after its msgctxt, without a msgid", 0},
        {"#~ msgid \"a\"\nmsgctxt \"c\"", 2, "msgctxt in an obsolete entry (after a \"#~\" line)", 0},
        // Quotes that are neither escaped nor those of a string.
        {"msgid \"a\"b\"", 1, "A double quote inside a string is not escaped (write it as \\\")", 0},
        {"msgid \"a\" b \"c\"", 1, "A double quote inside a string is not escaped (write it as \\\")", 0},
        {"msgid \"a\\\" \"b\"", 1, "A double quote inside a string is not escaped (write it as \\\")", 0},
        {"msgid \"t1\"-4\"\"", 1, "A double quote inside a string is not escaped (write it as \\\")", 0},
        {"msgid \"a\" \"", 1, "A double quote inside a string is not escaped (write it as \\\")", 0},
        {"msgid \"\"\nmsgstr \"\"\"", 2, "A double quote inside a string is not escaped (write it as \\\")",
         0},
        {"msgid \"ab\\\"", 1, "A string ends in an escaped quote (\\\") and is never closed", 0},
        {"msgid \"\\\\abc\\\"", 1, "A string ends in an escaped quote (\\\") and is never closed", 0},
        {"msgid \"\\\"", 1, "A string ends in an escaped quote (\\\") and is never closed", 0},
        {"msgid \"a\"\n\"b\" \"c\\\"", 2, "A string ends in an escaped quote (\\\") and is never closed", 0},
        // Strings that cannot be held: U+0000 and bytes that are no characters.
        {"msgid \"a\\0b\"", 1, "A string holds U+0000 (\\0, a zero escape or a NUL byte)", 0},
        {"msgid \"a\"\nmsgstr \"\\00\"", 2, "A string holds U+0000 (\\0, a zero escape or a NUL byte)", 0},
        {"msgid \"\\000\"", 1, "A string holds U+0000 (\\0, a zero escape or a NUL byte)", 0},
        {"msgid \"\\x0\"", 1, "A string holds U+0000 (\\0, a zero escape or a NUL byte)", 0},
        {"msgid \"\\x00 \"", 1, "A string holds U+0000 (\\0, a zero escape or a NUL byte)", 0},
        {std::string_view("msgid \"a\0\"", 10), 1, "A string holds U+0000 (\\0, a zero escape or a NUL byte)",
         0},
        {"msgid \"\\x41B\"", 1, "Hexadecimal escape \\x41B has more than two digits", 0},
        {"msgid \"\\x4a0\"", 1, "Hexadecimal escape \\x4a0 has more than two digits", 0},
        {"msgid \"\\400\"", 1, "Octal escape \\400 is above \\377", 0},
        {"msgid \"\\7777\"", 1, "Octal escape \\777 is above \\377", 0},
        {"msgid \"\\xFF\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\303z\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
        // The escaped bytes of a value are decoded together, and refused at the line
        // where the value goes wrong, or at its last line.
        {"msgid \"\\303\" \"z\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\303\"\n\"z\"", 2, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\303\"\n\"\\303\"", 2, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\303\"\nmsgstr \"\\244\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"a\"\nmsgstr \"\"\n\"\\342\\202\"\n\n", 3,
         "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"a\"\nmsgstr \"\"\n\"\\342\\202\"", 3, "The escaped bytes of a string are not valid UTF-8",
         0},
        {"msgid \"a\"\nmsgstr \"\\342\"\n# c", 2, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"a\"\nmsgstr \"\\342\"\n\"\"\n\"\"\nmsgid \"b\"", 2,
         "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\340\"\n\"\\200\\200\"", 2, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\355\\240\\200\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\300\\200\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
        {"msgid \"\\xC3\\x28\"", 1, "The escaped bytes of a string are not valid UTF-8", 0},
    };
    // All of these can be given as UTF-16 lines, even the one with a raw NUL, so AddLine has to
    // refuse them with the same words and line numbers.
    for (const auto& f : cases)
        ExpectFailure(f, true);
}

TEST(Parser, RefusesFileLinesThatAreNotText)
{
    const Failure cases[] = {
        {"msgid \"\xFF\"", 1, "The line is not valid UTF-8", 0},
        {"msgid \"a\"\nmsgstr \"\xC0\xAF\"", 2, "The line is not valid UTF-8", 0},
        {"msgid \"a\"\nmsgstr \"b\"\n\n# \xC3", 4, "The line is not valid UTF-8", 1},
        {"#: \xED\xA0\x80", 1, "The line is not valid UTF-8", 0},
        {"msg\xE9id \"a\"", 1, "The line is not valid UTF-8", 0},
        {"msgid \"a\"\nmsgstr \"b\x1A\"\n\nmsgid \"c\"\nmsgstr \"d\"\n", 2,
         "A 0x1A byte (end-of-file mark) stands before the end of the file", 0},
        {"msgid \"a\"\x1A\nmsgstr \"b\"", 1,
         "A 0x1A byte (end-of-file mark) stands before the end of the file", 0},
        {"msgid \"a\"\nmsgstr \"b\"\n\x1A\n", 3,
         "A 0x1A byte (end-of-file mark) stands before the end of the file", 0},
        {"# c\x1A\x1A", 1, "A 0x1A byte (end-of-file mark) stands before the end of the file", 0},
        {"msgid \"a\rb\"", 1, "Illegal line: \"a", 0, "a string without its closing quote in: msgid \"a"},
    };
    for (const auto& f : cases)
        ExpectFailure(f, false);

    TPoParser parser;
    // A lone surrogate is to UTF-16 what an invalid byte is to a file: text that has no UTF-8
    // form.
    EXPECT_THAT([&] { parser.AddLine(u"msgid \"\xD800x\""); },
                testing::ThrowsMessage<Exception>(testing::StrEq(
                    "Exception Exception in line 1:\r\nThe line holds an unpaired surrogate code unit")));
    // Through AddLine a U+001A is a control character like any other.
    parser.AddLine(u"msgid \"a\x1A\"");
    EXPECT_EQ(Dump(*parser.AddLine(u"")), "id:a<1A> str: line:2");
}

TEST(Parser, FindsStrayEofMarksAndNulBytesWhereverTheReadBlocksEnd)
{
    // The reader notes these bytes while it looks for the line end, and reads 1 MiB
    // at a time; put the byte on and next to the boundary, after a NUL in a comment
    // line (which may hold one) that must not be taken for the string line's.
    constexpr std::size_t kBlock = std::size_t{1} << 20;
    // Three lines and 22 bytes. The line numbers and the fill lengths below are worked out from
    // these two sizes.
    const std::string entry = "msgid \"a\"\nmsgstr \"b\"\n\n";
    struct Case {
        char byte;
        std::string_view message;
    };
    const Case cases[] = {
        {'\x1A', "A 0x1A byte (end-of-file mark) stands before the end of the file"},
        {'\0', "A string holds U+0000 (\\0, a zero escape or a NUL byte)"},
    };
    for (const Case& c : cases) {
        for (std::size_t at = kBlock - 3; at <= kBlock + 3; ++at) {
            std::string bytes;
            std::int32_t entries = 0;
            while (bytes.size() + 2 * entry.size() < at) {
                bytes += entry;
                ++entries;
            }
            // The length is given because the text holds a NUL, at which a plain literal would
            // end.
            bytes += std::string_view("# nul \0 here\n", 13);
            const std::string head = "msgid \"";
            bytes += head + std::string(at - bytes.size() - head.size(), 'x');
            // The next byte appended stands at offset at, the place under test. The check guards
            // the arithmetic above.
            ASSERT_EQ(bytes.size(), at);
            bytes += c.byte;
            bytes += "y\"\nmsgstr \"\"\n";
            for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 16}) {
                SCOPED_TRACE(testing::PrintToString(std::string(1, c.byte)) + " at " + std::to_string(at) +
                             " in blocks of " + std::to_string(chunk));
                const Parsed result = ParseFile(bytes, chunk);
                // The entries take three lines each, then comes the comment line, then the msgid
                // line with the byte. The NUL in the comment is on the line before, so a note kept
                // for the wrong line would show as a number too low by one, or as a refused
                // comment.
                const std::int32_t line = 3 * entries + 2;
                EXPECT_EQ(result.error, "Exception Exception in line " + std::to_string(line) + ":\r\n" +
                                            std::string(c.message));
                EXPECT_EQ(result.line, line);
                EXPECT_EQ(result.entries.size(), static_cast<std::size_t>(entries));
            }
        }
    }
    // A final end-of-file mark on the boundary ends the input and no line.
    std::string bytes;
    // Entries fill the block up to 12 bytes before its end, as 1,048,576 is 47,662 x 22 + 12. The
    // comment of "#" and 11 letters takes these 12, which makes the mark the first byte after the
    // boundary.
    while (bytes.size() + entry.size() <= kBlock)
        bytes += entry;
    bytes += "#" + std::string(kBlock - bytes.size() - 1, 'c') + "\x1A";
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 16}) {
        SCOPED_TRACE(chunk);
        const Parsed result = ParseFile(bytes, chunk);
        EXPECT_EQ(result.error, "");
        // The division gives the 47,662 messages, and the one added is the comment block at the
        // end, which is returned as an entry too. The mark must add neither an entry nor an error.
        EXPECT_EQ(result.entries.size(), (kBlock - 1) / entry.size() + 1);
    }
}

TEST(Parser, TranslatesItsMessageTemplates)
{
    KALVANE_POSIX_ONLY();
    const LocaleGuard german("de_DE.UTF-8", "de");
    // Stops here if the locale is not installed, and says what is missing; the comparisons below
    // would otherwise fail on English texts without telling why.
    ASSERT_TRUE(german.Ok()) << german.Missing();
    TPoParser parser;
    EXPECT_THAT([&] { parser.AddLine(u"foo"); },
                testing::ThrowsMessage<Exception>(
                    testing::StrEq("Ausnahme Exception in Zeile 1:\r\nUng\xC3\xBCltige Zeile: foo")));
    EXPECT_THAT(
        [&] { parser.AddLine(u"msgid \"\\xZ\""); },
        testing::ThrowsMessage<Exception>(testing::StrEq(
            "Ausnahme EConvertError in Zeile 2:\r\n'$Z' ist kein g\xC3\xBCltiger ganzzahliger Wert")));
    // The reason is the converter's message alone, without the translated frame.
    EXPECT_EQ(ToUtf8(parser.LastError().Reason), "'$Z' ist kein g\xC3\xBCltiger ganzzahliger Wert");
    MemorySource source(std::string(100, 'x'));
    detail::TTextReader reader(source, 64);
    EXPECT_THAT([&] { reader.ReadLine(); }, testing::ThrowsMessage<detail::ELineTooLong>(
                                                testing::StrEq("eine Zeile l\xC3\xA4nger als 64 Bytes")));
}

// The reason of a stop, beside its line, as the list gives it after loading a file.
struct LoadStop {
    std::int32_t line;
    std::string reason;
};

// Writes the text to a file in a scratch directory and loads it as a user's file would be. The
// line is 0 when the whole file was read.
LoadStop LoadAndStop(std::string_view text)
{
    testutil::ScratchDir dir;
    testutil::WriteBytes(dir / "in.po", std::string(text));
    TPoEntryList list;
    const std::int32_t line = list.LoadFromFile(dir / "in.po");
    // The line is given twice, as the return value and in the error object, and the two must not
    // differ.
    EXPECT_EQ(list.LastLoadError().Line, line);
    return {line, ToUtf8(list.LastLoadError().Reason)};
}

TEST(Parser, AStoppedLoadSaysWhy)
{
    const std::string latin1 =
        "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n";
    // Added to the reason when a line is not valid UTF-8 and the header names another charset.
    // With a header that says UTF-8, or with no header at all, the reason stands alone. Escaped
    // bytes that are not valid UTF-8 do not get the advice either.
    const std::string advice =
        "; the header declares charset=ISO-8859-1 (convert the catalogue to UTF-8 first, "
        "for example with msgconv --to-code=UTF-8)";
    struct Case {
        std::string text;
        std::int32_t line;
        std::string reason;
    };
    const Case cases[] = {
        {"msgid \"a\"\nmsgstr \"b\"\n\nbogus\n", 4, "the unknown keyword \"bogus\" in: bogus"},
        {latin1 + "msgid \"caf\xE9\"\nmsgstr \"\"\n", 5, "The line is not valid UTF-8" + advice},
        {latin1 + "# caf\xE9\n", 5, "The line is not valid UTF-8" + advice},
        // The header that declares it fails itself.
        {"msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\"Last-Translator: "
         "J\xF6rg\\n\"\n",
         4, "The line is not valid UTF-8" + advice},
        {"msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\nmsgid \"\xE9\"\n", 4,
         "The line is not valid UTF-8"},
        {"msgid \"caf\xE9\"\n", 1, "The line is not valid UTF-8"},
        {"msgid \"a\"\nmsgstr \"\\303\"\n\nmsgid \"b\"\n", 2,
         "The escaped bytes of a string are not valid UTF-8"},
        {"msgid \"" + std::string(1000, 'x') + "\" x\n", 1,
         "text after the closing quote in: msgid \"" + std::string(1000, 'x') + "\" x"},
        {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", 3, "msgstr follows msgstr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const LoadStop stop = LoadAndStop(c.text);
        EXPECT_EQ(stop.line, c.line);
        EXPECT_EQ(stop.reason, c.reason);
    }
    const LoadStop none = LoadAndStop("msgid \"a\"\nmsgstr \"b\"\n");
    EXPECT_EQ(none.line, 0);
    EXPECT_EQ(none.reason, "");
}

TEST(Parser, AStoppedLoadSaysWhyInTheUsersLanguage)
{
    KALVANE_POSIX_ONLY();
    const LocaleGuard german("de_DE.UTF-8", "de");
    ASSERT_TRUE(german.Ok()) << german.Missing();
    struct Case {
        std::string text;
        std::string reason;
    };
    // The parts put into a message are translated too: "A comment line" becomes "Eine
    // Kommentarzeile", while keywords such as msgctxt stay as they are. The last case has both the
    // refusal and the advice about the charset in German.
    const Case cases[] = {
        {"msgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n", "msgstr folgt auf msgstr"},
        {"msgctxt \"k\"\n# c\n", "Eine Kommentarzeile folgt auf msgctxt"},
        {"\"c\"\n", "Eine Zeichenkettenzeile ohne msgid davor in diesem Eintrag"},
        {"msgid \"a\"b\"\n",
         "Ein Anf\xC3\xBChrungszeichen in einer Zeichenkette ist nicht maskiert (schreiben Sie es als \\\")"},
        {"msgid \"\"\nmsgstr \"charset=ISO-8859-1\"\n\nmsgid \"\xE9\"\n",
         "Die Zeile ist kein g\xC3\xBCltiges UTF-8; der Kopf gibt charset=ISO-8859-1 an (wandeln Sie den "
         "Katalog "
         "zuerst in UTF-8 um, zum Beispiel mit msgconv --to-code=UTF-8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(LoadAndStop(c.text).reason, c.reason);
    }
}

// A refused line's reason names its fault in words and quotes the whole line as read.
TEST(Parser, RefusedLinesNameTheirFault)
{
    struct Case {
        std::string text;
        std::int32_t line;
        std::string english;
        std::string german;
    };
    // The order of the checks shows in the cases that fit two descriptions. A second keyword on
    // the line is named before the text after the quote, with or without a string of its own. A
    // "#" after a string is called a comment even when quotes follow it. The quoted line keeps its
    // leading tab, written as \t.
    const Case cases[] = {
        {"msgid \"a\"\nmsgstring \"A\"\n", 2, "the unknown keyword \"msgstring\" in: msgstring \"A\"",
         "das unbekannte Schl\xC3\xBCsselwort \"msgstring\" in: msgstring \"A\""},
        {"msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[10] \"C\"\n", 3,
         "a plural index of two or more digits in: msgstr[10] \"C\"",
         "ein Pluralindex mit zwei oder mehr Ziffern in: msgstr[10] \"C\""},
        {"msgid \"one\" msgstr \"first\"\n", 1,
         "two keywords on one line (put each keyword on its own line) in: msgid \"one\" msgstr \"first\"",
         "zwei Schl\xC3\xBCsselw\xC3\xB6rter in einer Zeile (schreiben Sie jedes Schl\xC3\xBCsselwort in "
         "eine "
         "eigene Zeile) in: msgid \"one\" msgstr \"first\""},
        {"msgid \"one\" msgstr\n", 1,
         "two keywords on one line (put each keyword on its own line) in: msgid \"one\" msgstr",
         "zwei Schl\xC3\xBCsselw\xC3\xB6rter in einer Zeile (schreiben Sie jedes Schl\xC3\xBCsselwort in "
         "eine "
         "eigene Zeile) in: msgid \"one\" msgstr"},
        {"msgid \"a\"\nmsgstr \"x\" # note\n", 2,
         "a comment after a string on its line (move the comment above the string) in: msgstr \"x\" # note",
         "ein Kommentar nach einer Zeichenkette in ihrer Zeile (schreiben Sie den Kommentar \xC3\xBC"
         "ber die Zeichenkette) in: msgstr \"x\" # note"},
        {"msgid \"a\"\nmsgstr \"x\" # \"note\"\n", 2,
         "a comment after a string on its line (move the comment above the string) in: msgstr \"x\" # "
         "\"note\"",
         "ein Kommentar nach einer Zeichenkette in ihrer Zeile (schreiben Sie den Kommentar \xC3\xBC"
         "ber die Zeichenkette) in: msgstr \"x\" # \"note\""},
        {"domain \"messages\"\n", 1, "a domain line (domains are not supported) in: domain \"messages\"",
         "eine domain-Zeile (Dom\xC3\xA4nen werden nicht unterst\xC3\xBCtzt) in: domain \"messages\""},
        {"msgid \"a\" x\n", 1, "text after the closing quote in: msgid \"a\" x",
         "Text nach dem schlie\xC3\x9F"
         "enden Anf\xC3\xBChrungszeichen in: msgid \"a\" x"},
        {"msgid \"a\"\n= x\n", 2, "a line that is neither a comment nor a quoted string in: = x",
         "eine Zeile, die weder ein Kommentar noch eine Zeichenkette in Anf\xC3\xBChrungszeichen ist in: = "
         "x"},
        {"msgid \"a\"\n\tmsgstr\n", 2, "the keyword \"msgstr\" without a string in: \\tmsgstr",
         "das Schl\xC3\xBCsselwort \"msgstr\" ohne Zeichenkette in: \\tmsgstr"},
        {"msgid \"a\"\nmsgstr[0]\n", 2, "the keyword \"msgstr[0]\" without a string in: msgstr[0]",
         "das Schl\xC3\xBCsselwort \"msgstr[0]\" ohne Zeichenkette in: msgstr[0]"},
        {"msgid \"a\\P\"\n", 1, "the unknown escape sequence \"\\P\" (write \"\\\\\" for a backslash)",
         "die unbekannte Escape-Sequenz \"\\P\" (schreiben Sie \"\\\\\" f\xC3\xBCr einen Backslash)"},
    };
    // The German texts through the C library's lookup; TestWindows.cpp reads them on Windows.
#if defined(_WIN32)
    constexpr bool kGermanToo = false;
#else
    constexpr bool kGermanToo = true;
#endif
    // The English round comes first, so it has run even if the German locale is missing. Where
    // kGermanToo is false the second round is English again.
    for (const bool german : {false, kGermanToo}) {
        const LocaleGuard locale(german ? "de_DE.UTF-8" : "C", german ? "de" : nullptr);
        if (german && !locale.Ok()) {
            ADD_FAILURE() << locale.Missing();
            // Reports the missing locale as a failure and leaves the round; comparing German texts
            // without it would add one more failure for each case.
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.text) + (german ? " in German" : ""));
            const LoadStop stop = LoadAndStop(c.text);
            EXPECT_EQ(stop.line, c.line);
            EXPECT_EQ(stop.reason, german ? c.german : c.english);
            // The list took its reason from a file on disk. Reading the same text with the parser
            // alone, in several block sizes, must give the same line and the same reason, so the
            // list adds nothing of its own to these refusals.
            for (const auto& result : ParseAllWays(c.text, false)) {
                EXPECT_EQ(result.line, c.line);
                EXPECT_EQ(result.reason, german ? c.german : c.english);
            }
        }
    }
}

// Every escape but the known ones stops the load at its line, quoting the sequence;
// \' and \? read as the character itself, with a warning.
TEST(Parser, RefusesUnknownEscapes)
{
    struct Case {
        std::string text; // a msgstr's strings, after msgid "a" on line 1
        std::string sequence;
    };
    // The sequence quoted is the backslash with the whole character after it, so an emoji appears
    // with all its four bytes. A raw tab after the backslash is shown as \t and gives two
    // backslashes in a row. 8 and 9 are no octal digits, so \8 and \9 are unknown. Valid escapes
    // or strings before the unknown one do not hide it.
    const Case cases[] = {
        {"\"C:\\Program Files\"", "\\P"},
        {"\"\\q\"", "\\q"},
        {"\"a\\ b\"", "\\ "},
        {"\"\\8\"", "\\8"},
        {"\"\\9\"", "\\9"},
        {"\"x\\#\"", "\\#"},
        {"\"\\[\"", "\\["},
        {"\"\\\xC3\xA4\"", "\\\xC3\xA4"},
        {"\"\\\xF0\x9F\x98\x80\"", "\\\xF0\x9F\x98\x80"},
        {"\"\\\t\"", "\\\\t"},
        {"\"ok\" \"\\z\"", "\\z"},
        {"\"\\x41\\N\"", "\\N"},
        {"\"\\303\\244\\e\"", "\\e"},
    };
    for (const Case& c : cases) {
        // Puts the strings once on the msgstr line and once on a line of their own after an empty
        // string. The failure must name the line that holds the escape, 2 or 3, and not the line
        // where the value began.
        for (const bool continuation : {false, true}) {
            const std::string text =
                "msgid \"a\"\n" + std::string(continuation ? "msgstr \"\"\n" : "msgstr ") + c.text + "\n";
            SCOPED_TRACE(testing::PrintToString(text));
            const std::int32_t line = continuation ? 3 : 2;
            const std::string reason =
                "the unknown escape sequence \"" + c.sequence + "\" (write \"\\\\\" for a backslash)";
            for (const auto& result : ParseAllWays(text)) {
                EXPECT_EQ(result.line, line);
                EXPECT_EQ(result.reason, reason);
                EXPECT_EQ(result.error,
                          "Exception Exception in line " + std::to_string(line) + ":\r\n" + reason);
            }
        }
    }
    // The value is read without the backslash and the load goes on, so both lines leave a warning
    // and the message is complete.
    for (const auto& result : ParseAllWays("msgid \"it\\'s\"\nmsgstr \"why\\?\"\n")) {
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.entries, std::vector<std::string>{"id:it's str:why? line:1"});
        EXPECT_EQ(result.warnings,
                  (std::vector<std::string>{"1: the escape sequence \"\\'\", which GNU msgfmt refuses",
                                            "2: the escape sequence \"\\?\", which GNU msgfmt refuses"}));
    }
}

// Where the catalogue reads but GNU msgfmt would refuse it, the parser warns at the
// line that msgfmt names; a catalogue that msgfmt accepts gets no warning.
TEST(Parser, WarnsWhereGnuMsgfmtRefuses)
{
    struct Case {
        std::string text;
        std::vector<std::string> warnings;
    };
    const std::string gnu = ", which GNU msgfmt refuses";
    const Case cases[] = {
        {"msgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr[0] \"d\"\n",
         {"5: msgstr[0] without msgid_plural" + gnu}},
        {"msgid \"a\"\n\nmsgid \"c\"\nmsgstr \"d\"\n", {"1: a message without msgstr" + gnu}},
        {"msgid \"a\"\nmsgid_plural \"b\"\n", {"1: a message without msgstr" + gnu}},
        {"msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[1] \"x\"\n",
         {"3: the first plural form has the index 1, not 0" + gnu}},
        {"msgid \"a\"\nmsgid_plural \"b\"\nmsgstr \"x\"\n", {"3: a plain msgstr after msgid_plural" + gnu}},
        {"MSGID \"a\"\nMsgStr \"x\"\n",
         {"1: the keyword \"MSGID\" is not in lower case" + gnu,
          "2: the keyword \"MsgStr\" is not in lower case" + gnu}},
        {"msgid \"a\"\nmsgID_Plural \"b\"\nmsgstr[0] \"x\"\n",
         {"2: the keyword \"msgID_Plural\" is not in lower case" + gnu}},
        {"Msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"x\"\n",
         {"1: the keyword \"Msgctxt\" is not in lower case" + gnu}},
        {"msgid \"a\"\n# c\n#, fuzzy\nmsgstr \"x\"\n",
         {"2: a comment between msgid and msgstr" + gnu, "3: a comment between msgid and msgstr" + gnu}},
        {"msgid \"a\"\n\"\n\"b\"\nmsgstr \"x\"\n", {"2: a line of one double quote" + gnu}},
        {"\xEF\xBB\xBFmsgid \"a\"\nmsgstr \"x\"\n", {"1: a byte-order mark" + gnu}},
        {"msgid \"a\"\nmsgstr \"x\"\n\n#~ msgid \"old\n#~ msgstr \"x\"\n#~ bogus\n#~| msgid \"older\n#~ "
         "\"\n#~ msgstr \"\\\"\n",
         {"4: an obsolete line that is neither a keyword line nor a string" + gnu,
          "6: an obsolete line that is neither a keyword line nor a string" + gnu,
          "7: an obsolete line that is neither a keyword line nor a string" + gnu,
          "8: an obsolete line that is neither a keyword line nor a string" + gnu,
          "9: an obsolete line that is neither a keyword line nor a string" + gnu}},
        // Each a catalogue that msgfmt accepts.
        {"msgid \"a\"\nmsgstr \"x\"\n", {}},
        {"# c\n#, fuzzy\nmsgctxt \"k\"\nmsgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\n",
         {}},
        {"#~ msgid \"old\"\n#~ msgstr \"x\"\n#~| msgid \"older\"\n#~\n", {}},
        {"msgid \"a\\\"\\\\\\n\\t\\r\\a\\b\\f\\v\\101\\x41\"\nmsgstr \"\"\n\"\"\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // A text with a byte-order mark is read as a file only, because AddLine does not take the
        // mark off and would refuse the line.
        for (const auto& result : ParseAllWays(c.text, c.text.find("\xEF\xBB\xBF") == std::string::npos)) {
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.warnings, c.warnings);
        }
        testutil::ScratchDir dir;
        testutil::WriteBytes(dir / "in.po", c.text);
        TPoEntryList list;
        // Loading the same text as a file must succeed, as a warning does not stop a load, and the
        // list must pass on the parser's warnings unchanged.
        ASSERT_EQ(list.LoadFromFile(dir / "in.po"), 0);
        std::vector<std::string> warnings;
        for (const TLoadError& warning : list.LastLoadWarnings().First)
            warnings.push_back(std::to_string(warning.Line) + ": " + ToUtf8(warning.Reason));
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Every warning in the user's language.
TEST(Parser, WarnsInTheUsersLanguage)
{
    KALVANE_POSIX_ONLY();
    const LocaleGuard german("de_DE.UTF-8", "de");
    ASSERT_TRUE(german.Ok()) << german.Missing();
    const std::string text =
        "\xEF\xBB\xBFmsgid \"a\"\n\nMsgid \"b\"\n# c\nmsgstr \"\\'\"\n\nmsgid \"c\"\nmsgstr[1] "
        "\"x\"\n\nmsgid \"d\"\nmsgid_plural \"e\"\nmsgstr \"y\"\n\"\n\n#~ bogus\n\x1A";
    const std::string gnu = "GNU msgfmt ablehnt";
    const std::vector<std::string> expected = {
        "1: eine Bytereihenfolge-Markierung, die " + gnu,
        "1: eine Meldung ohne msgstr, die " + gnu,
        "3: das Schl\xC3\xBCsselwort \"Msgid\" ist nicht kleingeschrieben, was " + gnu,
        "4: ein Kommentar zwischen msgid und msgstr, den " + gnu,
        "5: die Escape-Sequenz \"\\'\", die " + gnu,
        "8: msgstr[1] ohne msgid_plural, was " + gnu,
        "8: die erste Pluralform hat den Index 1, nicht 0, was " + gnu,
        "12: ein einfaches msgstr nach msgid_plural, das " + gnu,
        "13: eine Zeile aus einem einzelnen Anf\xC3\xBChrungszeichen, die " + gnu,
        "15: eine veraltete Zeile, die weder eine Schl\xC3\xBCsselwortzeile noch eine Zeichenkette ist, "
        "was " +
            gnu,
        "16: ein 0x1A-Byte (Dateiende-Markierung) am Ende der Datei, das " + gnu,
    };
    MemorySource source(text);
    TPoEntryList list;
    ASSERT_EQ(list.LoadFrom(source), 0) << ToUtf8(list.LastLoadError().Reason);
    std::vector<std::string> warnings;
    for (const TLoadError& warning : list.LastLoadWarnings().First)
        warnings.push_back(std::to_string(warning.Line) + ": " + ToUtf8(warning.Reason));
    // Ten of the eleven are kept, so the last, about the 0x1A byte, is only counted. The
    // comparison below therefore takes the first ten expected texts.
    EXPECT_EQ(list.LastLoadWarnings().More, 1);
    EXPECT_EQ(warnings, std::vector<std::string>(expected.begin(), expected.begin() + 10));
    // The eleventh, which only the count told of.
    MemorySource last("msgid \"a\"\nmsgstr \"x\"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\x1A");
    ASSERT_EQ(list.LoadFrom(last), 0);
    ASSERT_EQ(list.LastLoadWarnings().First.size(), 1u);
    EXPECT_EQ(std::to_string(list.LastLoadWarnings().First[0].Line) + ": " +
                  ToUtf8(list.LastLoadWarnings().First[0].Reason),
              expected[10]);
}

// The warnings of a load: at most ten kept, the rest counted; a final 0x1A byte, which
// only the file's reader sees, warns at the line where it stands.
TEST(Parser, KeepsTheFirstTenWarningsOfALoadAndCountsTheRest)
{
    struct Case {
        std::string text;
        std::size_t kept;
        std::int32_t more;
        std::int32_t firstLine;
    };
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "MSGID \"" + std::to_string(i) + "\"\nmsgstr \"x\"\n\n";
    const Case cases[] = {
        {many, 10, 15, 1},
        {"msgid \"a\"\nmsgstr \"x\"\x1A", 1, 0, 2},
        {"msgid \"a\"\nmsgstr \"x\"\n\x1A", 1, 0, 3},
        // Inside a comment GNU msgfmt ignores it, as it ignores what a comment holds.
        {"msgid \"a\"\nmsgstr \"x\"\n# c\x1A", 0, 0, 0},
        {"msgid \"a\"\nmsgstr \"x\"\n\n#~ msgid \"b\"\n#~ msgstr \"y\"\x1A", 1, 0, 5},
        {"msgid \"a\"\nmsgstr \"x\"\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        MemorySource source(c.text, 5);
        TPoEntryList list;
        ASSERT_EQ(list.LoadFrom(source), 0);
        const TLoadWarnings& warnings = list.LastLoadWarnings();
        EXPECT_EQ(warnings.First.size(), c.kept);
        EXPECT_EQ(warnings.More, c.more);
        // front() of an empty list is undefined, so the line is compared only when a warning was
        // kept.
        if (!warnings.First.empty()) {
            EXPECT_EQ(warnings.First.front().Line, c.firstLine);
        }
        // The next load starts without them.
        MemorySource clean("msgid \"a\"\nmsgstr \"x\"\n");
        // Uses the same list again, since the point is that warnings of an earlier load do not
        // stay in it.
        list.LoadFrom(clean);
        EXPECT_TRUE(list.LastLoadWarnings().First.empty());
    }
}

// ---------------------------------------------------------------------------
// Generated catalogues: every accepted form of PO text must read back as the entries
// it was made from, whichever way the lines arrive.

TEST(Parser, ReadsGeneratedCataloguesBackAsTheirEntries)
{
    // The generator returns lines together with the dumps of the entries they stand for, so the
    // expected result does not come from the parser under test. The fixed seed repeats the same
    // catalogues in each run.
    testutil::TLineCatalogueGenerator g(7411);
    for (int round = 0; round < 600; ++round) {
        std::vector<std::string> lines;
        std::vector<std::string> expected;
        g.Generate(lines, expected);
        // The lines as file bytes. The generator is passed on, so that choices about the file's
        // form come from the same seeded numbers.
        const std::string file = testutil::LinesAsFile(lines, g);
        const std::size_t chunk = g.Chance(50) ? std::size_t{1} << 16 : 1 + g.Below(9);
        SCOPED_TRACE(testing::PrintToString(file) + " in blocks of " + std::to_string(chunk));
        const Parsed fromFile = ParseFile(file, chunk);
        ASSERT_EQ(fromFile.error, "");
        ASSERT_EQ(fromFile.entries, expected);
        // The same lines without the file around them. Since both results are compared with one
        // expected list, they also agree with each other.
        const Parsed fromLines = ParseLines(lines);
        ASSERT_EQ(fromLines.error, "");
        ASSERT_EQ(fromLines.entries, expected);
    }
}

} // namespace

namespace {

std::u16string Wide(const std::string& utf8)
{
    return Utf8ToUtf16(utf8);
}

TStringList Wide(const detail::TUtf8List& list)
{
    TStringList out;
    for (const std::string& line : list)
        out.push_back(Wide(line));
    return out;
}

// The loading entry that an entry with UTF-8 texts stands for.
TPoEntry Widened(const detail::TUtf8Entry& e)
{
    // Copies field by field. A field added to both kinds of entry has to be added here too, or the
    // widened entry keeps its default value and the comparison of the two parsers goes wrong or
    // misses it.
    TPoEntry out;
    out.UserCommentList = Wide(e.UserCommentList);
    out.AutoCommentList = Wide(e.AutoCommentList);
    out.HistCommentList = Wide(e.HistCommentList);
    out.IdLine = e.IdLine;
    out.MsgId = Wide(e.MsgId);
    out.MsgStr = Wide(e.MsgStr);
    out.Fuzzy = e.Fuzzy;
    out.Flags = Wide(e.Flags);
    out.Obsolete = e.Obsolete;
    out.MsgCtxt = Wide(e.MsgCtxt);
    out.HasMsgCtxt = e.HasMsgCtxt;
    out.CommentOnly = e.CommentOnly;
    out.StartLine = e.StartLine;
    return out;
}

// What the one pass keeps of an entry with the layout kept.
std::string IdentityDump(const TPoEntry& e)
{
    // The fields not copied keep their defaults, so the dump is the same whatever the entry holds
    // in them. The comparison thus asks nothing about msgstr, flags or comments, which a parser
    // that keeps identities alone need not fill. StartLine is added as text behind the dump.
    TPoEntry identity;
    identity.MsgId = e.MsgId;
    identity.MsgCtxt = e.MsgCtxt;
    identity.HasMsgCtxt = e.HasMsgCtxt;
    identity.Obsolete = e.Obsolete;
    identity.CommentOnly = e.CommentOnly;
    identity.IdLine = e.IdLine;
    return Dump(identity) + " start:" + std::to_string(e.StartLine);
}

// Everything that reading a file tells: its entries, where and why it stopped, the
// warnings, and the line it got to.
struct ReadOutcome {
    std::vector<std::string> Entries;
    std::string Failure;
    std::string Stop;
    std::string Warnings;
    std::int32_t Line = 0;
    // The comparison takes in all members, so two readings are equal only if entries, failure,
    // stop, warnings and line number all agree.
    bool operator==(const ReadOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ReadOutcome& o)
{
    for (const std::string& entry : o.Entries)
        out << entry << "\n";
    return out << "failure " << o.Failure << "\nstop " << o.Stop << "\nwarnings " << o.Warnings << "\nline "
               << o.Line;
}

// Works with each parser that has these calls. The caller passes a function that turns an entry
// into text, which is how entries with UTF-8 and with UTF-16 texts become comparable.
template <class Parser, class DumpEntry>
ReadOutcome ReadWith(Parser& parser, const std::string& bytes, DumpEntry dump)
{
    MemorySource source(bytes);
    detail::TTextReader reader(source);
    ReadOutcome outcome;
    try {
        while (const auto* entry = parser.ReadNextEntry(reader))
            outcome.Entries.push_back(dump(*entry));
    } catch (const Exception& e) {
        outcome.Failure = std::string(e.ClassName()) + ": " + ToUtf8(e.Message());
    }
    outcome.Stop = std::to_string(parser.LastError().Line) + " " + ToUtf8(parser.LastError().Reason);
    for (const TLoadError& warning : parser.Warnings().First)
        outcome.Warnings += std::to_string(warning.Line) + " " + ToUtf8(warning.Reason) + "; ";
    // The count is written even when it is 0. A reading without warnings therefore gives "0" and
    // not an empty string, and the test below looks for exactly that.
    outcome.Warnings += std::to_string(parser.Warnings().More);
    outcome.Line = parser.CurrentLineNumber();
    return outcome;
}

// A generated catalogue, with a few bytes put in at random places now and then, so that
// every kind of refusal and warning comes up.
std::string DamagedCatalogue(unsigned seed)
{
    testutil::TLineCatalogueGenerator g(seed);
    std::vector<std::string> lines;
    std::vector<std::string> expected;
    g.Generate(lines, expected);
    std::string bytes = LinesAsFile(lines, g);
    // The pieces aim at different rules: single quotes and backslashes, parts of characters, bytes
    // that are not UTF-8, a NUL, line ends, a comment sign, unfinished, zero and unknown escapes,
    // and keywords in the wrong place or in capitals. The NUL is given with its length, as a
    // literal would end before it.
    static const std::string_view kDamage[] = {
        "\"",         "\\",    "\xC3", "\xFF",    std::string_view("\0", 1),
        "x",          "\n",    "#",    "\\x",     "\\xC3",
        "\\303\\251", "\\0",   "\\q",  "msgstr ", "\xE2\x82",
        "\\'",        "MSGID "};
    // Some catalogues stay whole, so the test also covers long readings without a failure. An
    // empty one is left out because there is no place to choose in it.
    if (!bytes.empty() && !g.Chance(3)) {
        const int damages = 1 + g.Below(3);
        for (int i = 0; i < damages; ++i) {
            // The size is taken anew for each insertion, so a later piece can land inside an
            // earlier one and make a combination that is not in the table.
            const std::size_t at = static_cast<std::size_t>(g.Below(static_cast<int>(bytes.size())));
            bytes.insert(at,
                         kDamage[static_cast<std::size_t>(g.Below(static_cast<int>(std::size(kDamage))))]);
        }
    }
    return bytes;
}

} // namespace

// The one grammar with both kinds of entry: the entries with UTF-8 texts are the
// loading entries in UTF-8, and every refusal, warning and line number is the same;
// the entries that keep only their identities keep those alike.
TEST(LineParser, EntriesWithUtf8TextsReadAsEntriesWithUtf16Texts)
{
    int failed = 0;
    int warned = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const std::string bytes = DamagedCatalogue(seed);
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (const bool keepAuto : {true, false}) {
            // The parser with UTF-16 entries gives the expected outcome, and the others are
            // measured against it. All get the same bytes and the same setting for automatic
            // comments.
            detail::TLineParser wide;
            wide.SetKeepAutoComments(keepAuto);
            const ReadOutcome expected = ReadWith(wide, bytes, [](const TPoEntry& e) { return Dump(e); });
            detail::TUtf8LineParser utf8;
            utf8.SetKeepAutoComments(keepAuto);
            ASSERT_EQ(ReadWith(utf8, bytes, [](const detail::TUtf8Entry& e) { return Dump(Widened(e)); }),
                      expected);
            // Nearly every keyword line is long at this size of piece.
            detail::TUtf8LineParser pieces;
            pieces.SetKeepAutoComments(keepAuto);
            pieces.SetLongLinePieces(12);
            ASSERT_EQ(ReadWith(pieces, bytes, [](const detail::TUtf8Entry& e) { return Dump(Widened(e)); }),
                      expected);
            // What follows does not depend on this setting, or needs it off. Leaving here for one
            // of its two values makes each seed count once in the totals below.
            if (keepAuto)
                continue;
            failed += expected.Failure.empty() ? 0 : 1;
            warned += expected.Warnings == "0" ? 0 : 1;
            detail::TLineParser wideIdentity;
            // The full parser's entries cut down to their identities. Failures, warnings and line
            // numbers are compared as well, so a parser that keeps less must still check all it
            // reads.
            ReadOutcome identities =
                ReadWith(wideIdentity, bytes, [](const TPoEntry& e) { return IdentityDump(e); });
            detail::TUtf8LineParser identityOnly;
            identityOnly.SetKeepAutoComments(false);
            identityOnly.SetIdentityOnly(true);
            ASSERT_EQ(ReadWith(identityOnly, bytes,
                               [](const detail::TUtf8Entry& e) { return IdentityDump(Widened(e)); }),
                      identities);
        }
    }
    // Both the refusals and the warnings come up often.
    EXPECT_GT(failed, 500);
    // Guards the test itself: if the generator or the damage changed so that few seeds fail or
    // warn, the comparisons above would pass while proving little.
    EXPECT_GT(warned, 500);
}

namespace {

// A long value's text as a string's bytes: plain words, every kind of escape, and
// characters of every length, with runs of escapes and of backslashes, so that no
// place is far from a spot where a cut would change what the string says.
std::string LongStringText(std::mt19937& random, std::size_t bytes)
{
    // Each part is valid by itself, so any order of them is valid text. The run of backslashes is
    // even, so its last one cannot escape what follows. The short hexadecimal and octal escapes
    // carry a character behind them that is no digit, because a digit there would change or spoil
    // the escape.
    static const std::string_view kParts[] = {"word ",
                                              "x",
                                              "\\n",
                                              "\\\"",
                                              "\\\\",
                                              "\\t",
                                              "\\303\\251",
                                              "\\xC3\\xA9-",
                                              "\\101",
                                              "\\x41-",
                                              "\\7 ",
                                              "\xC3\xA9",
                                              "\xE2\x82\xAC",
                                              "\xF0\x9F\x98\x80",
                                              "\\\\\\\\\\\\\\\\",
                                              "\\342\\202\\254",
                                              "z12345678",
                                              "\\x7Fz"};
    std::string text;
    // Stops at the first part that reaches the wanted size, so the text can be longer by less than
    // one part. Parts are never cut, as half an escape would be refused.
    while (text.size() < bytes)
        text += kParts[std::uniform_int_distribution<std::size_t>(0, std::size(kParts) - 1)(random)];
    return text;
}

} // namespace

// A long line decoded a piece at a time, with its bytes given back to the reader as it
// goes, reads as the line decoded whole: at every size of piece, for one long string,
// for many strings on a line, for string lines that continue a value, for plural
// forms, and for a character whose escaped bytes end one string and begin the next.
TEST(LineParser, ALongLineReadInPiecesReadsAsTheWholeLine)
{
    std::mt19937 random(7);
    // Each round of the loop adds three messages: one with a long msgid and msgstr, one with 200
    // strings on its msgstr line and a string line behind it, and one with plural forms.
    std::string catalogue = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int n = 0; n < 6; ++n) {
        catalogue += "msgid \"" + LongStringText(random, 9000) + "\"\n";
        catalogue += "msgstr \"" + LongStringText(random, 30000) + "\"\n\n";
        catalogue += "msgid \"many " + std::to_string(n) + "\"\nmsgstr";
        for (int i = 0; i < 200; ++i)
            catalogue += " \"" + LongStringText(random, 1 + random() % 90) + "\"";
        catalogue += "\n\"" + LongStringText(random, 12000) + "\"\n\n";
        // The bytes \303 and \251 are one character, with the first at the end of a string and the
        // second at the start of the next on the same line. A decoder that finishes its bytes at
        // the end of a string or a piece would refuse it.
        catalogue += "msgid \"one " + std::to_string(n) + "\"\nmsgid_plural \"" +
                     LongStringText(random, 5000) + "\"\nmsgstr[0] \"" + LongStringText(random, 7000) +
                     "\\303\" \"\\251" + LongStringText(random, 7000) + "\"\nmsgstr[1] \"" +
                     LongStringText(random, 20) + "\"\n\n";
    }
    // Reads the whole catalogue with one size of piece and returns the dumps. The source gives
    // blocks of 5000 bytes, so the longer lines are also spread over several reads.
    const auto read = [&catalogue](std::size_t piece) {
        MemorySource source(catalogue, 5000);
        detail::TTextReader reader(source);
        detail::TUtf8LineParser parser;
        parser.SetLongLinePieces(piece);
        std::vector<std::string> entries;
        while (const detail::TUtf8Entry* entry = parser.ReadNextEntry(reader))
            entries.push_back(Dump(Widened(*entry)));
        // The catalogue holds nothing that warns. A warning here would mean that a cut made some
        // part of a line look like something else.
        EXPECT_EQ(parser.Warnings().First.size(), 0U);
        return entries;
    };
    // A size of 0 stands for lines decoded whole, and this result is what the readings in pieces
    // are compared with.
    const std::vector<std::string> whole = read(0);
    // The header and six rounds of three messages make 19. Without this check, readings that all
    // stopped early at the same place would still agree.
    ASSERT_EQ(whole.size(), 19U);
    // The sizes go from 9 bytes, little more than two octal escapes, to 20,000, which only the
    // longest lines exceed. 5000 is also the block of the source, so ends of pieces and ends of
    // reads can meet.
    for (const std::size_t piece : {9, 16, 61, 100, 4096, 5000, 20000})
        EXPECT_EQ(read(piece), whole) << "pieces of " << piece;
}
