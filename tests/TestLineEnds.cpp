// The line ends that keep a catalogue's own: judged by its first line end alone.
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using poparser::LineEndsToKeep;
using poparser::TLineEnds;
using testutil::MemorySource;

// Gives both sides of a comparison as text, so that a failure prints LF or CR LF rather than a raw
// enum value. Whatever is not Lf reads as CR LF.
const char* Name(TLineEnds lineEnds)
{
    return lineEnds == TLineEnds::Lf ? "LF" : "CR LF";
}

TEST(LineEnds, TheFirstLineEndDecides)
{
    struct Case {
        const char* name;
        std::string text;
        TLineEnds expect;
    };
    // Without a line end the answer is CR LF, and a first CR gives CR LF even when no LF follows
    // it. The text with a NUL is built with its length, 4, since a plain literal would end at the
    // NUL.
    const Case cases[] = {
        {"empty", "", TLineEnds::CrLf},
        {"no line end", "msgid \"\"", TLineEnds::CrLf},
        {"LF", "msgid \"a\"\nmsgstr \"\"\n", TLineEnds::Lf},
        {"CR LF", "msgid \"a\"\r\nmsgstr \"\"\r\n", TLineEnds::CrLf},
        {"CR only", "msgid \"a\"\rmsgstr \"\"\r", TLineEnds::CrLf},
        {"CR CR LF", "msgid \"a\"\r\r\nmsgstr \"\"\n", TLineEnds::CrLf},
        {"LF first, CR LF later", "# c\nmsgid \"a\"\r\nmsgstr \"\"\r\n", TLineEnds::Lf},
        {"CR LF first, LF later", "# c\r\nmsgid \"a\"\nmsgstr \"\"\n", TLineEnds::CrLf},
        {"blank first line", "\nmsgid \"a\"\r\n", TLineEnds::Lf},
        {"CR at the very end", "msgid \"\"\r", TLineEnds::CrLf},
        {"byte order mark", "\xEF\xBB\xBFmsgid \"\"\n", TLineEnds::Lf},
        {"NUL and 0x1A before it", std::string("a\0b\x1A", 4) + "\n", TLineEnds::Lf},
        {"first line past a block", std::string(5000, 'x') + "\nmsgid\r\n", TLineEnds::Lf},
        {"first line past a block, CR", std::string(5000, 'x') + "\r\nmsgid\n", TLineEnds::CrLf},
    };
    for (const Case& c : cases) {
        // The answer must not depend on the chunk size: at 1 a CR and its LF never share a chunk,
        // while 65536 is more than the longest text here.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 16}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            MemorySource source(c.text, chunk);
            EXPECT_STREQ(Name(LineEndsToKeep(source)), Name(c.expect));
        }
    }
}

// Random texts against the rule said plainly: LF exactly when the first CR or LF byte
// is an LF.
TEST(LineEnds, MatchesTheFirstBreakByteProperty)
{
    std::mt19937 random(20260101);
    // Holds no CR or LF, so line breaks come from the two picks below alone, about one byte in
    // fifty.
    const std::string alphabet = std::string("ab \t\"#\\\x1A\xC3\xA4", 10) + std::string(1, '\0');
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 1200);
        for (int i = 0; i < length; ++i) {
            const unsigned pick = random() % 100;
            text += pick == 0 ? '\r' : pick == 1 ? '\n' : alphabet[random() % alphabet.size()];
        }
        // The test for npos has to come before text[first], because short texts often hold no
        // break byte.
        const std::size_t first = text.find_first_of("\r\n");
        const TLineEnds expect =
            first != std::string::npos && text[first] == '\n' ? TLineEnds::Lf : TLineEnds::CrLf;
        MemorySource source(text, 1 + random() % 700);
        ASSERT_STREQ(Name(LineEndsToKeep(source)), Name(expect)) << round;
    }
}

TEST(LineEnds, FileThatCannotBeOpenedRaisesLikeLoading)
{
    testutil::ScratchDir dir;
    testutil::WriteBytes(dir / "lf.po", "msgid \"\"\nmsgstr \"\"\n");
    // The file that exists is judged first, so that the failure below can be laid to the missing
    // one.
    EXPECT_STREQ(Name(LineEndsToKeep(dir / "lf.po")), "LF");
    try {
        LineEndsToKeep(dir / "missing.po");
        // Reached only when the call returns without raising.
        FAIL() << "no failure";
    } catch (const poparser::EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), poparser::ioFileNotOpen);
        EXPECT_EQ(testutil::ToUtf8(e.Message()), "I/O error 103");
    }
}

} // namespace
