// The parser has one grammar, over the bytes of a line, fed two ways: file lines
// through the text file, cut into blocks anywhere, and UTF-16 lines through AddLine;
// its strings are decoded by one pass that takes nearly every line at once and, for
// the rest, by the same pass over texts whose ends are found first. The writer finds
// where a piece ends in the same pass that writes its plain start. Each shortcut is
// checked against the plain way over generated input.
#include "Generators.h"
#include "Internal.h"
#include "PoStrings.h"
#include "TestUtil.h"
#include "Units.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

using namespace poparser;
using testutil::MemorySource;
using testutil::MemoryStream;
using namespace std::string_view_literals;

namespace {

// Everything that a parse yields: the entries and the failure that ended it.
struct Parsed {
    std::vector<TPoEntry> entries;
    std::string failure;

    void Add(const TPoEntry& e) { entries.push_back(e); }
    bool operator==(const Parsed& other) const
    {
        return failure == other.failure && std::equal(entries.begin(), entries.end(), other.entries.begin(),
                                                      other.entries.end(), testutil::SameEntry);
    }
};

void PrintTo(const Parsed& parsed, std::ostream* os)
{
    for (const TPoEntry& e : parsed.entries)
        *os << testutil::Dump(e) << "\n";
    if (!parsed.failure.empty())
        *os << "failure: " << parsed.failure;
}

Parsed ParseFile(const std::string& bytes, std::size_t chunk, bool keepAutoComments)
{
    MemorySource source(bytes, chunk);
    TTextFile file(source);
    TPoParser parser;
    parser.SetKeepAutoComments(keepAutoComments);
    Parsed log;
    try {
        while (const TPoEntry* e = parser.ReadNextEntry(file))
            log.Add(*e);
    } catch (const Exception& e) {
        log.failure = testutil::ToUtf8(e.Message());
    }
    return log;
}

// The same lines given to AddLine as UTF-16, which never meets the text file. What
// UTF-16 cannot carry fails as a file line fails: bytes that are not UTF-8, and the
// end-of-file mark anywhere but at the end of the input.
Parsed ParseLines(const std::vector<std::string>& lines, bool keepAutoComments)
{
    TPoParser parser;
    parser.SetKeepAutoComments(keepAutoComments);
    Parsed log;
    try {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string refusal;
            std::u16string text;
            if (lines[i].find('\x1A') != std::string::npos) {
                refusal = "A 0x1A byte (end-of-file mark) stands before the end of the file";
            } else {
                try {
                    text = Utf8ToUtf16(lines[i]);
                } catch (const EConvertError&) {
                    refusal = "The line is not valid UTF-8";
                }
            }
            if (!refusal.empty()) {
                log.failure = "Exception Exception in line " + std::to_string(i + 1) + ":\r\n" + refusal;
                return log;
            }
            if (const TPoEntry* e = parser.AddLine(text))
                log.Add(*e);
        }
        if (const TPoEntry* e = parser.AddLine(u""))
            log.Add(*e);
    } catch (const Exception& e) {
        log.failure = testutil::ToUtf8(e.Message());
    }
    return log;
}

TEST(FastPaths, FileLinesParseAsTheirTextDoesWhereverBlocksEnd)
{
    testutil::TLineGenerator generator(20240611);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<std::string> lines = generator.Document();
        std::string bytes;
        for (const auto& line : lines)
            bytes += line + (round % 3 == 0 ? "\r\n" : "\n");
        // A final end-of-file mark ends the input and is no line.
        if (round % 5 == 1)
            bytes += '\x1A';
        const bool keep = round % 2 == 0;
        const Parsed expected = ParseLines(lines, keep);
        // Sources that cut their blocks at every offset of the first lines.
        for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{1} + round % 97}) {
            SCOPED_TRACE(bytes);
            SCOPED_TRACE(chunk);
            ASSERT_EQ(ParseFile(bytes, chunk, keep), expected);
        }
    }
}

// Runs of characters of one length, and words with single spaces between, at every
// offset of a 16-byte block and of lengths up to past two blocks, ended by the end of
// the string, an escape, ASCII or the next string; and the same with a broken sequence
// or a NUL or 0x1A byte at the start or the end of the run (where a sequence is cut
// short by the closing quote): a file line decodes, or fails, as its text does, in a
// string, an auto comment and a translator comment.
TEST(FastPaths, RunsOfEveryCharacterLengthDecodeAsTheirTextAtEveryBlockOffset)
{
    static const std::string_view kRuns[] = {
        "\xD0\x96",
        "\xC2\x80\xDF\xBF",
        "\xE4\xB8\xAD",
        "\xE0\xA0\x80\xEF\xBF\xBF\xED\x9F\xBF\xEE\x80\x80",
        "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF\xF0\x90\x80\x80",
        "\xD0\x96\xD0\xB8 ",
        "\xE4\xB8\xAD\xD0\x96"
        "a",
    };
    static const std::string_view kEnds[] = {
        "\"", "\\n\"", "x\"", "\" \"\xD0\x96\"", "\\\"\"", "\\\xD0\x96\"", "\xD0\x96\\\xD0\x96\"",
    };
    // The run whole, then with each broken piece.
    std::vector<std::string_view> wholeOrBroken{""};
    wholeOrBroken.insert(wholeOrBroken.end(), std::begin(testutil::kBrokenUtf8),
                         std::end(testutil::kBrokenUtf8));
    int round = 0;
    for (std::size_t shift = 0; shift <= 16; ++shift) {
        for (const std::string_view run : kRuns) {
            for (const int count : {1, 3, 8, 9, 17}) {
                for (const std::string_view broken : wholeOrBroken) {
                    for (const bool atEnd : {false, true}) {
                        if (broken.empty() && atEnd)
                            continue;
                        std::string text(shift, 'a');
                        for (int i = 0; i < count; ++i)
                            text += run;
                        text.insert(atEnd ? text.size() : shift, broken);
                        // Each broken text gets one of the ends in turn.
                        const std::span<const std::string_view> ends =
                            broken.empty() ? std::span(kEnds)
                                           : std::span(kEnds).subspan(round % std::size(kEnds), 1);
                        for (const std::string_view end : ends) {
                            const std::vector<std::vector<std::string>> documents = {
                                {"msgid \"" + text + std::string(end), "msgstr \"" + text + "\""},
                                {"#. " + text, "msgid \"a\"", "msgstr \"\""},
                                {"# " + text, "msgid \"a\"", "msgstr \"\""},
                            };
                            for (const auto& lines : documents) {
                                std::string bytes;
                                for (const auto& line : lines)
                                    bytes += line + "\n";
                                ++round;
                                const bool keep = round % 2 == 0;
                                // Sources that cut lines into blocks of five bytes, or not.
                                const std::size_t chunk = round % 3 == 0 ? 5 : std::size_t{1} << 16;
                                ASSERT_EQ(ParseFile(bytes, chunk, keep), ParseLines(lines, keep))
                                    << testing::PrintToString(bytes) << " in blocks of " << chunk;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The rest of a keyword line: strings of every piece that the one pass takes or turns
// away, joined by blanks or, now and then, by something else, with a quote escaped at
// the end or a lone quote; always valid UTF-8, as the general pass requires.
std::string QuotedStrings(std::mt19937& random)
{
    static const std::string_view kPieces[] = {
        "a",
        "word ",
        " ",
        "\\t",
        "\\n",
        "\\\"",
        "\\\\",
        "\\x41",
        "\\xC3\\xA4",
        "\\303",
        "\\101",
        "\\0",
        "\\7",
        "\\377",
        "\\x4",
        "\\x4g",
        "\\x414",
        "\\400",
        "\\xC3",
        "\\q",
        "\\\xC3\xA9",
        "\\\xF0\x9F\x98\x80",
        "\xC3\xA9",
        "\xD0\x96\xD0\xB8 \xD0\xB4",
        "\xE4\xB8\xAD\xE6\x96\x87",
        "\xF0\x9F\x98\x80",
        "\"",
        "\\x",
        "\x01",
        "%d",
        "0123456789abcdef0123456789",
    };
    static const std::string_view kBetween[] = {"", " ", "\t", " \t ", " x ", "\\"};
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    if (pick(50) == 0)
        return "\"";
    std::string out;
    const std::size_t strings = 1 + pick(3);
    for (std::size_t i = 0; i < strings; ++i) {
        // Mostly blanks between strings.
        if (i > 0)
            out += kBetween[pick(4) == 0 ? pick(std::size(kBetween)) : pick(4)];
        out += '"';
        const std::size_t count = pick(5) == 0 ? 10 + pick(40) : pick(6);
        for (std::size_t k = 0; k < count; ++k)
            out += kPieces[pick(std::size(kPieces))];
        out += pick(30) == 0 ? "\\\"" : "\"";
    }
    return out;
}

// The quoted strings followed by a block of bytes that the decoders may read past the
// line's end: quotes, backslashes, non-ASCII and NUL among them.
std::string WithReadableTail(const std::string& quoted, std::mt19937& random)
{
    static const char kAfter[] = {'"', '\\', '\x80', 'a', ' ', '\0'};
    std::string bytes = quoted;
    for (std::size_t k = 0; k < detail::kByteBlock; ++k)
        bytes += kAfter[std::uniform_int_distribution<std::size_t>(0, std::size(kAfter) - 1)(random)];
    return bytes;
}

// Whatever the one pass decodes, the general pass decodes alike, without a failure and
// without a zero: the bytes after the line (which the one pass reads a block at a
// time) decide nothing, and where a line holds more than the one pass takes, it leaves
// it to the general pass.
TEST(FastPaths, StringsThatTheOnePassDecodesDecodeAlikeTheGeneralWay)
{
    std::mt19937 random(31337);
    detail::TStringScratch scratch;
    int simple = 0;
    int general = 0;
    for (int round = 0; round < 40000; ++round) {
        const std::string quoted = QuotedStrings(random);
        const std::string bytes = WithReadableTail(quoted, random);
        const std::string_view line(bytes.data(), quoted.size());
        std::vector<char16_t> once(quoted.size() + detail::kByteBlock);
        std::vector<char16_t> plain(quoted.size() + detail::kByteBlock);
        const char16_t* const onceEnd = detail::DecodeSimpleStrings(line, once.data());
        if (onceEnd == nullptr) {
            ++general;
            continue;
        }
        ++simple;
        SCOPED_TRACE(quoted);
        bool zero = false;
        const char16_t* plainEnd = nullptr;
        ASSERT_NO_THROW(plainEnd = detail::DecodeStrings(line, plain.data(), scratch, zero));
        EXPECT_FALSE(zero);
        ASSERT_EQ(std::u16string_view(once.data(), static_cast<std::size_t>(onceEnd - once.data())),
                  std::u16string_view(plain.data(), static_cast<std::size_t>(plainEnd - plain.data())));
    }
    // Both ways are taken often.
    EXPECT_GT(simple, 3000);
    EXPECT_GT(general, 8000);
}

// Bytes with every one outside printable ASCII as \xNN.
std::string Visible(std::string_view bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
            continue;
        }
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The outcome of decoding a line into one kind of output: its text as UTF-8 (empty
// for a text only checked), or the refusal, and what it leaves pending.
struct DecodeOutcome {
    bool Simple = false; // the one pass took the line
    std::string Text;
    std::u16string Refusal;
    bool Zero = false;
    std::string Pending;
    bool operator==(const DecodeOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const DecodeOutcome& o)
{
    return out << (o.Simple ? "simple " : "general ") << Visible(o.Text) << " refusal "
               << testutil::ToUtf8(o.Refusal) << " zero " << o.Zero << " pending " << Visible(o.Pending);
}

std::string Utf8Of(std::u16string_view text)
{
    return testutil::ToUtf8(text);
}

std::string Utf8Of(std::string_view text)
{
    return std::string(text);
}

// Decodes line (with readable bytes after it) into Unit (char16_t, char), or only checks
// it (void): the one pass where it takes the line, else the general pass.
template <class Unit>
DecodeOutcome DecodeInto(std::string_view line)
{
    using Buffer = std::conditional_t<std::is_void_v<Unit>, char, Unit>;
    std::vector<Buffer> room(line.size() + detail::kByteBlock);
    DecodeOutcome outcome;
    const auto text = [&](const Buffer* end) {
        if constexpr (!std::is_void_v<Unit>)
            outcome.Text = Utf8Of(
                std::basic_string_view<Buffer>(room.data(), static_cast<std::size_t>(end - room.data())));
    };
    if constexpr (std::is_void_v<Unit>) {
        detail::TCheckOnly out;
        outcome.Simple = detail::TryDecodeSimpleStrings(line, out);
    } else {
        Buffer* out = room.data();
        outcome.Simple = detail::TryDecodeSimpleStrings(line, out);
        if (outcome.Simple)
            text(out);
    }
    if (outcome.Simple)
        return outcome;
    detail::TStringScratch scratch;
    try {
        if constexpr (std::is_void_v<Unit>)
            detail::DecodeStrings(line, detail::TCheckOnly{}, scratch, outcome.Zero);
        else
            text(detail::DecodeStrings(line, room.data(), scratch, outcome.Zero));
    } catch (const Exception& e) {
        outcome.Text.clear();
        outcome.Refusal = e.Message();
    }
    outcome.Pending = scratch.Bytes;
    return outcome;
}

// The UTF-8 that the pass writes is the UTF-16 that it writes as UTF-8, and a text only
// checked is refused, or taken by the one pass, exactly where the others are: every
// kind of output has the same checks.
TEST(FastPaths, EveryOutputOfTheDecodingHasTheSameTextAndTheSameRefusals)
{
    std::mt19937 random(4711);
    int refused = 0;
    int simple = 0;
    for (int round = 0; round < 40000; ++round) {
        const std::string quoted = QuotedStrings(random);
        const std::string bytes = WithReadableTail(quoted, random);
        const std::string_view line(bytes.data(), quoted.size());
        SCOPED_TRACE(Visible(quoted));
        const DecodeOutcome wide = DecodeInto<char16_t>(line);
        const DecodeOutcome utf8 = DecodeInto<char>(line);
        ASSERT_EQ(utf8, wide);
        DecodeOutcome checked = DecodeInto<void>(line);
        checked.Text = wide.Text;
        ASSERT_EQ(checked, wide);
        refused += wide.Refusal.empty() ? 0 : 1;
        simple += wide.Simple ? 1 : 0;
    }
    EXPECT_GT(refused, 3000);
    EXPECT_GT(simple, 3000);
}

// A character, broken or whole, in the middle of non-ASCII text, which the UTF-8 and
// the checking outputs take whole blocks at a time: at every place in a block, split
// between two blocks or not, it is refused or taken as the UTF-16 output refuses or
// takes it.
TEST(FastPaths, CharactersInsideNonAsciiTextAreTakenAlikeAtEveryBlockOffset)
{
    static const std::string_view kBefore[] = {"\xD0\x96", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                               "\xD0\x96"
                                               "a"};
    // The valid characters at the edges of each lead's range, after the broken ones.
    std::vector<std::string_view> pieces(std::begin(testutil::kBrokenUtf8), std::end(testutil::kBrokenUtf8));
    pieces.insert(pieces.end(), {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                                 "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"});
    static const std::string_view kAfter[] = {"\"", "\xD0\x96\"", "a\"", "\\n\"", "\" \"\xE4\xB8\xAD\""};
    int broken = 0;
    for (const std::string_view before : kBefore) {
        // The blocks start where the non-ASCII text does; ASCII after it moves the piece
        // to every place of one block and of the next.
        for (std::size_t gap = 0; gap < 2 * detail::kByteBlock; ++gap) {
            for (const std::string_view piece : pieces) {
                for (const std::string_view after : kAfter) {
                    std::string quoted = "\"";
                    quoted += before;
                    quoted += std::string(gap, 'a');
                    quoted += piece;
                    quoted += after;
                    // Bytes that go on as continuations, should a check read past the end.
                    const std::string bytes = quoted + std::string(detail::kByteBlock, '\x80');
                    const std::string_view line(bytes.data(), quoted.size());
                    SCOPED_TRACE(Visible(quoted));
                    const DecodeOutcome wide = DecodeInto<char16_t>(line);
                    const DecodeOutcome utf8 = DecodeInto<char>(line);
                    DecodeOutcome checked = DecodeInto<void>(line);
                    // The general pass takes only lines that were found valid UTF-8.
                    if (!detail::IsValidUtf8(quoted)) {
                        ASSERT_FALSE(wide.Simple || utf8.Simple || checked.Simple);
                        ++broken;
                        continue;
                    }
                    ASSERT_EQ(utf8, wide);
                    checked.Text = wide.Text;
                    ASSERT_EQ(checked, wide);
                }
            }
        }
    }
    // Every piece but NUL and 0x1A is broken UTF-8 wherever it stands.
    EXPECT_EQ(broken, static_cast<int>(std::size(kBefore) * 2 * detail::kByteBlock *
                                       (std::size(testutil::kBrokenUtf8) - 2) * std::size(kAfter)));
}

// The same output, piece by piece, from the public routines that the writer's pass
// stands in for.
std::string WrittenPieces(std::u16string_view value)
{
    std::string out;
    do {
        const auto n = static_cast<std::size_t>(FindWrapPosition(value, 70));
        out += testutil::ToUtf8(EscapePoString(value.substr(0, n), true)) + "\r\n";
        value.remove_prefix(n);
    } while (!value.empty());
    return out;
}

TEST(FastPaths, WrittenValuesMatchTheWrapAndTheEscapesPieceByPiece)
{
    static const std::u16string_view kPieces[] = {
        u"a",      u"word ",  u" ",      u"  ",     u"\n",
        u"\t",     u"\"",     u"\\",     u"\x01",   u"\x1F",
        u"\x7F",   u"\u00E9", u"\u0416", u"\u4E2D", u"\U0001F600",
        u"\xD800", u"\xDC00", u"7",      u"\r",     u"0123456789abcdef0123456789",
    };
    std::mt19937 random(777);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    for (int round = 0; round < 20000; ++round) {
        std::u16string id;
        std::u16string str;
        const int length = std::uniform_int_distribution<int>(1, round % 10 == 0 ? 120 : 30)(random);
        for (int i = 0; i < length; ++i)
            id += kPieces[piece(random)];
        for (int i = 0; i < length / 2; ++i)
            str += kPieces[piece(random)];
        TPoEntry entry;
        entry.MsgId = id;
        entry.MsgStr = str;
        MemoryStream stream;
        entry.WriteToStream(stream);
        const std::string expected = "msgid " + WrittenPieces(id) + "msgstr " + WrittenPieces(str) + "\r\n";
        ASSERT_EQ(stream.Bytes, expected) << testutil::ToUtf8(id);
    }
}

// Long values in which LFs, spaces and what a PO string escapes are absent, rare or
// dense, in ASCII or Cyrillic: pieces end at every offset of a block, a window may
// hold no space or no LF for hundreds of units, the next LF may lie many words of
// marks ahead, and a pair or a control character may stand at the cut.
TEST(FastPaths, LongValuesWithSparseOrDenseBreaksAreWrittenPieceByPiece)
{
    struct TMix {
        int Lf; // per thousand units
        int Space;
        int Other;
    };
    static const TMix kMixes[] = {
        {0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {1, 15, 5}, {0, 150, 50}, {20, 100, 300}, {300, 300, 0}, {0, 0, 400},
    };
    static const std::u16string_view kOthers[] = {
        u"\"",     u"\\",     u"\t",         u"\r",     u"\x01",   u"\x7F",
        u"\u00E9", u"\u4E2D", u"\U0001F600", u"\xD800", u"\xDC00", u"7",
    };
    std::mt19937 random(9001);
    std::uniform_int_distribution<int> perThousand(0, 999);
    std::uniform_int_distribution<std::size_t> other(0, std::size(kOthers) - 1);
    for (const TMix& mix : kMixes) {
        for (int round = 0; round < 300; ++round) {
            const char16_t filler = round % 2 == 0 ? u'a' : u'\u0436';
            std::u16string value;
            const int length = std::uniform_int_distribution<int>(1, round % 5 == 0 ? 1500 : 200)(random);
            while (static_cast<int>(value.size()) < length) {
                const int roll = perThousand(random);
                if (roll < mix.Lf)
                    value += u'\n';
                else if (roll < mix.Lf + mix.Space)
                    value += u' ';
                else if (roll < mix.Lf + mix.Space + mix.Other)
                    value += kOthers[other(random)];
                else
                    value += static_cast<char16_t>(filler + round % 7);
            }
            TPoEntry entry;
            entry.MsgId = value;
            entry.MsgStr = value.substr(static_cast<std::size_t>(round) % value.size());
            MemoryStream stream;
            entry.WriteToStream(stream);
            const std::string expected =
                "msgid " + WrittenPieces(value) + "msgstr " + WrittenPieces(entry.MsgStr) + "\r\n";
            ASSERT_EQ(stream.Bytes, expected) << Utf16ToUtf8(value);
        }
    }
}

// Text of mostly two- and three-byte characters with spaces, pairs and unpaired halves
// of surrogates, and what a PO string escapes, shifted by every offset within a block:
// the writer's block step for such text must give the bytes of the plain encoder and
// escapes, in strings and in comment lines.
TEST(FastPaths, DenseNonAsciiTextIsWrittenAsThePlainEncoderWritesIt)
{
    static const std::u16string_view kPieces[] = {
        u"\u0416",       u"\u0436\u0438", u"\u00FC", u"\u07FF", u"\u0080", u"\u0800",
        u"\u4E2D\u6587", u"\uFFFF",       u"\uE000", u"\uD7FF", u" ",      u"a",
        u"\U0001F600",   u"\xD83D",       u"\xDE00", u"\"",     u"\\",     u"\x01",
        u"\t",           u"\x1F",         u"\x7F",   u"\u3002", u"0",
    };
    std::mt19937 random(4242);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    for (int round = 0; round < 4000; ++round) {
        std::u16string text;
        const int length = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < length; ++i)
            text += kPieces[piece(random)];
        for (std::size_t shift = 0; shift < 8; ++shift) {
            const std::u16string value = std::u16string(shift, u'x') + text;
            TPoEntry entry;
            entry.MsgId = value;
            entry.MsgStr = value.substr(0, value.size() / 2);
            entry.UserCommentList.push_back(u"# " + value + u"|");
            MemoryStream stream;
            entry.WriteToStream(stream);
            const std::string expected = "# " + Utf16ToUtf8(value) + "|\r\nmsgid " + WrittenPieces(value) +
                                         "msgstr " + WrittenPieces(entry.MsgStr) + "\r\n";
            ASSERT_EQ(stream.Bytes, expected) << Utf16ToUtf8(value);
        }
    }
}

} // namespace
