// Entries written by the writer and read back by the parser come back unchanged, and
// GNU gettext reads the writer's output as the same catalogue.
#include "Generators.h"
#include "TestUtil.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

using namespace poparser;
using testutil::MemorySource;
using testutil::MemoryStream;
using testutil::Show;
using testutil::TEntryGenerator;

namespace {

constexpr char16_t kNul = 0;

std::string Written(const TPoEntry& entry)
{
    MemoryStream stream;
    entry.WriteToStream(stream);
    return stream.Bytes;
}

std::vector<TPoEntry> ParseAll(std::string bytes, std::size_t chunk)
{
    MemorySource source(std::move(bytes), chunk);
    TTextFile file(source);
    TPoParser parser;
    std::vector<TPoEntry> entries;
    while (const TPoEntry* entry = parser.ReadNextEntry(file))
        entries.push_back(*entry);
    return entries;
}

void ExpectSameContent(const TPoEntry& parsed, const TPoEntry& original)
{
    EXPECT_EQ(Show(parsed.MsgId), Show(original.MsgId));
    EXPECT_EQ(Show(parsed.MsgStr), Show(original.MsgStr));
    EXPECT_EQ(parsed.UserCommentList, original.UserCommentList);
    EXPECT_EQ(parsed.AutoCommentList, original.AutoCommentList);
    EXPECT_EQ(parsed.HistCommentList, original.HistCommentList);
    EXPECT_EQ(parsed.Flags, original.Flags);
    EXPECT_EQ(parsed.Fuzzy, original.Fuzzy);
    EXPECT_EQ(parsed.Obsolete, original.Obsolete);
}

} // namespace

TEST(RoundTrip, WrittenEntriesParseBackUnchanged)
{
    constexpr int kEntries = 4000;
    TEntryGenerator generator(0x5EED2024);
    std::vector<TPoEntry> originals;
    std::vector<std::string> texts;
    std::string all;
    for (int i = 0; i < kEntries; ++i) {
        originals.push_back(generator.Next());
        texts.push_back(Written(originals.back()));
        all += texts.back();
    }
    // Small chunks make lines straddle the reader's refills.
    for (const std::size_t chunk : {std::size_t{1} << 16, std::size_t{997}}) {
        SCOPED_TRACE(chunk);
        std::vector<TPoEntry> parsed;
        ASSERT_NO_THROW(parsed = ParseAll(all, chunk));
        ASSERT_EQ(parsed.size(), originals.size());
        int failures = 0;
        for (std::size_t i = 0; i < parsed.size() && failures < 5; ++i) {
            SCOPED_TRACE(testing::Message() << "entry " << i << ", written as:\n" << texts[i]);
            ExpectSameContent(parsed[i], originals[i]);
            // Output is stable: what was read back is written the same way again.
            EXPECT_EQ(Written(parsed[i]), texts[i]);
            failures += testing::Test::HasFailure() ? 1 : 0;
        }
    }
}

// At any width, and without wrapping, what is written reads back as the same entry
// and is written the same way again; without wrapping every string but the last of a
// value ends in an LF.
TEST(RoundTrip, EntriesWrittenAtAnyWidthParseBackUnchanged)
{
    TEntryGenerator generator(0x3157D7);
    std::mt19937 random(0xD53);
    std::uniform_int_distribution<std::int32_t> width(1, 300);
    std::vector<TPoEntry> originals;
    std::vector<TWriteOptions> options;
    std::vector<std::string> texts;
    std::string all;
    for (int i = 0; i < 3000; ++i) {
        originals.push_back(generator.Next());
        options.push_back({.Width = i % 7 == 0 ? 10000 : width(random), .NoWrap = i % 5 == 0});
        MemoryStream stream;
        originals.back().WriteToStream(stream, options.back());
        texts.push_back(stream.Bytes);
        all += stream.Bytes;
    }
    std::vector<TPoEntry> parsed;
    ASSERT_NO_THROW(parsed = ParseAll(all, 1 << 16));
    ASSERT_EQ(parsed.size(), originals.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i << ", width " << options[i].Width << ", no-wrap "
                                        << options[i].NoWrap << ", written as:\n"
                                        << texts[i]);
        ExpectSameContent(parsed[i], originals[i]);
        MemoryStream again;
        parsed[i].WriteToStream(again, options[i]);
        EXPECT_EQ(again.Bytes, texts[i]);
        if (options[i].NoWrap && !originals[i].Obsolete) {
            // A string under a keyword line follows an empty string there; a string
            // followed by another one ends in "\n".
            std::istringstream lines(texts[i]);
            std::string previous;
            for (std::string line; std::getline(lines, line); previous = line) {
                line.pop_back(); // the CR
                if (line.empty() || line[0] != '"')
                    continue;
                if (previous.starts_with("msg")) {
                    EXPECT_TRUE(previous.ends_with(" \"\"")) << previous;
                } else {
                    EXPECT_TRUE(previous.ends_with("\\n\"")) << previous;
                }
            }
        }
        if (testing::Test::HasFailure())
            return;
    }
}

TEST(RoundTrip, GeneratedTextsSurviveEveryEntryShape)
{
    // Each text alone as msgid, as header msgstr, and as the plural of a plural entry,
    // each written and parsed on its own.
    TEntryGenerator generator(77);
    for (int i = 0; i < 1500; ++i) {
        const std::u16string text = generator.Text();
        TPoEntry shapes[3];
        shapes[0].MsgId = text;
        shapes[0].MsgStr = u"x";
        shapes[1].MsgStr = text;
        shapes[2].MsgId = u"one";
        shapes[2].MsgId += kNul;
        shapes[2].MsgId += text;
        shapes[2].MsgStr = text + kNul + text;
        for (const auto& shape : shapes) {
            const std::string bytes = Written(shape);
            SCOPED_TRACE(testing::Message() << "written as:\n" << bytes);
            std::vector<TPoEntry> parsed;
            ASSERT_NO_THROW(parsed = ParseAll(bytes, 1 << 16));
            ASSERT_EQ(parsed.size(), 1u);
            ExpectSameContent(parsed[0], shape);
            if (testing::Test::HasFailure())
                return;
        }
    }
}

// GNU gettext runs through the shell, on POSIX hosts only.
#if !defined(_WIN32)
namespace {

int RunCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr std::u16string_view kCatalogueHeader =
    u"Project-Id-Version: roundtrip 1.0\n"
    u"MIME-Version: 1.0\n"
    u"Content-Type: text/plain; charset=UTF-8\n"
    u"Content-Transfer-Encoding: 8bit\n"
    u"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n==2 ? 1 : 2);\n";

} // namespace

// GNU msgfmt accepts the writer's output, and what it compiled (decompiled again with
// msgunfmt) holds exactly the messages that were written.
TEST(RoundTrip, GnuGettextReadsTheSameCatalogue)
{
    const testutil::ScratchDir dir;
    TEntryGenerator generator(4242, true);
    TPoEntry header;
    header.MsgStr = kCatalogueHeader;
    std::string bytes = Written(header);
    std::map<std::u16string, std::u16string> expected;
    for (int i = 0; i < 3000; ++i) {
        const TPoEntry entry = generator.Next();
        bytes += Written(entry);
        // msgfmt leaves out fuzzy entries and untranslated ones.
        if (!entry.Obsolete && !entry.Fuzzy && !entry.MsgStr.empty() && entry.MsgStr[0] != kNul)
            expected.emplace(entry.MsgId, entry.MsgStr);
    }
    const auto po = dir / "catalogue.po";
    const auto mo = dir / "catalogue.mo";
    const auto back = dir / "back.po";
    const auto errors = dir / "errors.txt";
    testutil::WriteBytes(po, bytes);

    ASSERT_EQ(RunCommand("msgfmt -o /dev/null '" + po.string() + "' 2>'" + errors.string() + "'"), 0)
        << testutil::ReadBytes(errors);
    ASSERT_EQ(RunCommand("msgfmt -o '" + mo.string() + "' '" + po.string() + "' 2>'" + errors.string() + "'"),
              0)
        << testutil::ReadBytes(errors);
    // --escape: without it msgunfmt writes control characters raw, 0x1A among them,
    // which the reader refuses as an end-of-file mark inside the file.
    ASSERT_EQ(RunCommand("msgunfmt --escape -o '" + back.string() + "' '" + mo.string() + "' 2>'" +
                         errors.string() + "'"),
              0)
        << testutil::ReadBytes(errors);

    std::vector<TPoEntry> decompiled;
    ASSERT_NO_THROW(decompiled = ParseAll(testutil::ReadBytes(back), 1 << 16));
    std::map<std::u16string, std::u16string> actual;
    for (const auto& entry : decompiled) {
        if (!entry.MsgId.empty())
            actual.emplace(entry.MsgId, entry.MsgStr);
    }
    EXPECT_GT(expected.size(), 1000u);
    EXPECT_EQ(actual.size(), expected.size());
    int shown = 0;
    for (const auto& [id, str] : expected) {
        const auto found = actual.find(id);
        if (found == actual.end()) {
            ADD_FAILURE() << "missing from the compiled catalogue: " << Show(id);
        } else if (found->second != str) {
            ADD_FAILURE() << "msgid " << Show(id) << " compiled as " << Show(found->second) << " instead of "
                          << Show(str);
        } else {
            continue;
        }
        if (++shown == 5)
            break;
    }
}
#endif
