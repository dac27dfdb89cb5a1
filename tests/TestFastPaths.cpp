// The parser works on the bytes of most file lines and takes every other line the
// general way, over UTF-16 (the way of AddLine); the writer finds where a piece ends in
// the same pass that writes its plain start. Both shortcuts are checked against the
// plain ways over generated input.
#include "TestUtil.h"

#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

using namespace poparser;
using testutil::MemorySource;
using testutil::MemoryStream;

namespace {

// Everything that a parse yields, entries and the failure that ended it, as text.
std::string Describe(const TPoEntry& e)
{
    std::string out = "[";
    const auto list = [&](const TStringList& l) {
        for (const auto& s : l)
            out += testutil::ToUtf8(s) + "|";
        out += ";";
    };
    list(e.UserCommentList);
    list(e.AutoCommentList);
    list(e.HistCommentList);
    list(e.Flags);
    out += std::to_string(e.IdLine) + ";" + (e.Fuzzy ? "F" : "") + (e.Obsolete ? "O" : "") + ";";
    for (const std::u16string* text : {&e.MsgId, &e.MsgStr}) {
        for (const char16_t c : *text)
            out += std::to_string(static_cast<unsigned>(c)) + ",";
        out += ";";
    }
    return out + "]\n";
}

std::string ParseFile(const std::string& bytes, std::size_t chunk, bool keepAutoComments)
{
    MemorySource source(bytes, chunk);
    TTextFile file(source);
    TPoParser parser;
    parser.SetKeepAutoComments(keepAutoComments);
    std::string log;
    try {
        while (const TPoEntry* e = parser.ReadNextEntry(file))
            log += Describe(*e);
    } catch (const Exception& e) {
        log += "failure: " + testutil::ToUtf8(e.Message());
    }
    return log;
}

// The same lines given to AddLine as UTF-16, which never takes the byte path.
std::string ParseLines(const std::vector<std::string>& lines, bool keepAutoComments)
{
    TPoParser parser;
    parser.SetKeepAutoComments(keepAutoComments);
    std::string log;
    try {
        for (const auto& line : lines) {
            if (const TPoEntry* e = parser.AddLine(testutil::ToUtf16(line)))
                log += Describe(*e);
        }
        if (const TPoEntry* e = parser.AddLine(u""))
            log += Describe(*e);
    } catch (const Exception& e) {
        log += "failure: " + testutil::ToUtf8(e.Message());
    }
    return log;
}

// Lines mostly of well-formed entries, with every sort of piece that turns a line away
// from the byte path mixed in: capital keywords, numeric escapes, escaped quotes at the
// end, stray text between strings, non-ASCII around escapes, blanks of every kind.
class TLineGenerator {
public:
    explicit TLineGenerator(std::uint32_t seed) : FRandom(seed) {}

    std::vector<std::string> Document()
    {
        std::vector<std::string> lines;
        const int entries = Pick(1, 6);
        for (int i = 0; i < entries; ++i) {
            const int count = Pick(1, 8);
            for (int k = 0; k < count; ++k)
                lines.push_back(Line());
            lines.push_back(Pick(0, 3) == 0 ? " \t" : "");
        }
        return lines;
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(FRandom); }

    template <std::size_t N>
    const char* From(const char* const (&choices)[N])
    {
        return choices[static_cast<std::size_t>(Pick(0, static_cast<int>(N) - 1))];
    }

    std::string Text()
    {
        static const char* const kPieces[] = {
            "a",
            "word ",
            " ",
            "\t",
            "\xC3\xA9",
            "\xD0\x96",
            "\xE4\xB8\xAD",
            "\xF0\x9F\x98\x80",
            "\\n",
            "\\t",
            "\\\"",
            "\\\\",
            "\\r",
            "\\a",
            "\\b\\f\\v",
            "\\x41",
            "\\101",
            "\\0",
            "\\7",
            "\\q",
            "\\x4",
            "\"",
            "\\\xC3\xA9",
            "%d",
            "\x01",
            "\x7F",
            "0123456789abcdef",
        };
        std::string text;
        const int count = Pick(0, 3) == 0 ? Pick(10, 60) : Pick(0, 8);
        for (int i = 0; i < count; ++i)
            text += From(kPieces);
        return text;
    }

    std::string Strings()
    {
        // Appended piece by piece: GCC 12 warns wrongly about a literal added to a
        // temporary string.
        std::string out;
        do {
            if (!out.empty())
                out += From({"", " ", "\t", " x "});
            out += '"';
            out += Text();
            out += '"';
        } while (Pick(0, 4) == 0);
        return out;
    }

    std::string Line()
    {
        static const char* const kKeywords[] = {
            "msgid ",      "msgid ",     "msgstr ",  "msgstr ",    "msgid_plural ", "msgstr[0] ",
            "msgstr[1] ",  "msgstr[2] ", "",         "",           "MSGID ",        "MsgStr ",
            "msgstr[12] ", "msgstr[x] ", "msgctxt ", "msgid\t \t", "msgstr\"",      "msgid_pl ",
        };
        static const char* const kComments[] = {
            "#. extracted",
            "#: src/a.c:1",
            "#| msgid \"old\"",
            "# translator",
            "#",
            "#, fuzzy, c-format",
            "#,c-format",
            "#~ msgid \"x\"",
            "#~ msgstr \"y\"",
            "#\xC3\xA9",
            "#  two",
            "#: \xE4\xB8\xAD",
        };
        std::string line = Pick(0, 9) == 0 ? " \t" : "";
        if (Pick(0, 3) == 0) {
            line += From(kComments);
        } else {
            line += From(kKeywords);
            line += Strings();
        }
        switch (Pick(0, 9)) {
        case 1:
            line += " \x1F";
            break;
        case 2:
            // A string left open, or a comment cut short; never inside a character.
            if (!line.empty() && static_cast<unsigned char>(line.back()) < 0x80)
                line.pop_back();
            break;
        default:
            break;
        }
        return line;
    }

    std::mt19937 FRandom;
};

TEST(FastPaths, FileLinesParseAsTheirTextDoesWhereverBlocksEnd)
{
    TLineGenerator generator(20240611);
    for (int round = 0; round < 3000; ++round) {
        const std::vector<std::string> lines = generator.Document();
        std::string bytes;
        for (const auto& line : lines)
            bytes += line + (round % 3 == 0 ? "\r\n" : "\n");
        const bool keep = round % 2 == 0;
        const std::string expected = ParseLines(lines, keep);
        // Sources that cut their blocks at every offset of the first lines.
        for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{1} + round % 97}) {
            SCOPED_TRACE(bytes);
            SCOPED_TRACE(chunk);
            ASSERT_EQ(ParseFile(bytes, chunk, keep), expected);
        }
    }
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
