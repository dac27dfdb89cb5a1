// Entries written by the writer and read back by the parser come back unchanged, and
// GNU gettext reads the writer's output as the same catalogue.
#include "TestUtil.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#if !defined(_WIN32)
#include <sys/wait.h>
#endif

using namespace poparser;
using testutil::MemorySource;
using testutil::MemoryStream;

namespace {

constexpr char16_t kNul = 0;

// Random entries of every kind the parser produces. In catalogue mode the entries also
// satisfy GNU msgfmt: unique msgids, plural entries with exactly three forms, and "#~"
// and "#|" lines that are valid PO text themselves.
class TEntryGenerator {
public:
    explicit TEntryGenerator(std::uint32_t seed, bool catalogue = false)
        : FRandom(seed), FCatalogue(catalogue)
    {
    }

    TPoEntry Next()
    {
        ++FCount;
        TPoEntry e;
        Comments(e);
        e.Fuzzy = Chance(25);
        Flags(e);
        const int kind = Below(100);
        // A previous msgid ends the other comments; GNU tools take "#|" lines only there
        // and refuse them in obsolete entries.
        if (Chance(10) && !(FCatalogue && kind < 12))
            e.AutoCommentList.push_back(FCatalogue ? u"#| msgid \"before\"" : u"#| " + CommentText());
        if (kind < 12) {
            e.Obsolete = true;
            e.MsgId = u"##" + ToU16(std::to_string(++FObsoleteCount));
            AddHistLines(e, 1 + Below(4));
            return e;
        }
        std::vector<std::u16string> ids{Text()};
        std::vector<std::u16string> forms;
        if (!FCatalogue && Chance(3))
            ids[0].insert(0, u"##");
        if (kind < 40) {
            ids.push_back(Text());
            forms.resize(FCatalogue ? 3 : 1 + Below(6));
        } else if (!FCatalogue && kind < 46) {
            forms.resize(2 + Below(3)); // indexed translations without a plural msgid
        } else {
            forms.resize(1);
        }
        for (auto& form : forms)
            form = Text();
        if (FCatalogue)
            Conform(ids, forms);
        e.MsgId = Join(ids);
        e.MsgStr = Join(forms);
        if (Chance(8))
            AddHistLines(e, 1 + Below(3));
        return e;
    }

    // A text of the kind msgid and msgstr hold: every control character but U+0000,
    // quotes, backslashes, digits and hex letters right after control characters,
    // characters beyond the Basic Multilingual Plane, long runs with and without blanks.
    std::u16string Text()
    {
        switch (Below(10)) {
        case 0:
            return {};
        case 1:
        case 2:
            return LongText(true);
        case 3:
            return LongText(false);
        default:
            break;
        }
        std::u16string text;
        for (int n = Below(40); n > 0; --n)
            AppendAtom(text);
        return text;
    }

private:
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
    bool Chance(int percent) { return Below(100) < percent; }

    static std::u16string ToU16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    void AppendAtom(std::u16string& text)
    {
        static const std::u16string_view kAtoms[] = {
            u"\"",     u"\\",     u"\\\\",   u"\\n",  u"\\x41",      u"\\0",        u"'",          u"?",
            u" ",      u"  ",     u"\n",     u"\r\n", u"\t",         u"\u00E4",     u"\u20AC",     u"\u0085",
            u"\u00A0", u"\uFEFF", u"\uFFFD", u"\x7F", u"\U00010000", u"\U0001F600", u"\U0010FFFF", u"%s",
            u"%d",     u"&",      u"#",      u"x",    u"n",          u"t",          u"r",          u"a",
            u"f",      u"A",      u"F",      u"g",    u"z",          u"word",
        };
        switch (Below(4)) {
        case 0: {
            // A control character, often followed by something an escape could swallow.
            // U+0004 separates a message context in GNU catalogues, which refuse it in texts.
            char16_t c = static_cast<char16_t>(1 + Below(0x1F));
            if (FCatalogue && c == 4)
                c = 5;
            text += c;
            static const std::u16string_view kFollowers[] = {u"0", u"1", u"7", u"8", u"9",  u"a",  u"F",
                                                             u"x", u"n", u"t", u"r", u"\\", u"\"", u"["};
            if (Chance(70))
                text += kFollowers[Below(static_cast<int>(std::size(kFollowers)))];
            break;
        }
        case 1:
            text += static_cast<char16_t>(u'0' + Below(10));
            break;
        default:
            text += kAtoms[Below(static_cast<int>(std::size(kAtoms)))];
            break;
        }
    }

    std::u16string LongText(bool withBlanks)
    {
        std::u16string text;
        const int target = 70 + Below(400);
        while (static_cast<int>(text.size()) < target) {
            if (withBlanks && Chance(20))
                text += u' ';
            else if (Chance(3))
                text += u'\n';
            else if (Chance(5))
                AppendAtom(text);
            else if (Chance(3))
                text += u"\U0001F600";
            else
                text += static_cast<char16_t>(u'a' + Below(26));
        }
        return text;
    }

    // Printable text for comment lines: no control characters, no blank at either end.
    std::u16string CommentText()
    {
        static const std::u16string_view kParts[] = {
            u"word", u"\u00E4\u00F6", u"\"q\"", u"\\", u"x:12", u"  ", u" ", u"\U0001F600", u"#", u"~", u","};
        std::u16string text = u"c";
        for (int n = Below(8); n > 0; --n)
            text += kParts[Below(static_cast<int>(std::size(kParts)))];
        text += u"e";
        return text;
    }

    static std::u16string Join(const std::vector<std::u16string>& parts)
    {
        std::u16string text;
        for (const auto& part : parts) {
            if (&part != &parts.front())
                text += kNul;
            text += part;
        }
        return text;
    }

    // GNU msgfmt wants the texts of an entry to agree on beginning and ending with an
    // LF, and msgids to be unique.
    void Conform(std::vector<std::u16string>& ids, std::vector<std::u16string>& forms)
    {
        const bool begins = Chance(10);
        const bool ends = Chance(30);
        ids[0] += u" [" + ToU16(std::to_string(FCount)) + u"]";
        for (auto* parts : {&ids, &forms}) {
            for (auto& text : *parts) {
                while (!text.empty() && text.front() == u'\n')
                    text.erase(0, 1);
                while (!text.empty() && text.back() == u'\n')
                    text.pop_back();
                if (text.empty())
                    text = u"e";
                if (begins)
                    text.insert(0, 1, u'\n');
                if (ends)
                    text += u'\n';
            }
        }
    }

    void AddHistLines(TPoEntry& e, int count)
    {
        static const std::u16string_view kPrefixes[] = {u"#~ ", u"#~ msgid ", u"#~| msgid ", u"#~"};
        for (int i = 0; i < count; ++i) {
            if (FCatalogue) {
                e.HistCommentList.push_back(u"#~ msgid \"old " + ToU16(std::to_string(++FHistCount)) + u"\"");
                e.HistCommentList.push_back(u"#~ msgstr \"alt\"");
            } else {
                e.HistCommentList.push_back(
                    std::u16string(kPrefixes[Below(static_cast<int>(std::size(kPrefixes)))]) + CommentText());
            }
        }
    }

    void Comments(TPoEntry& e)
    {
        for (int n = Below(3); n > 0; --n)
            e.UserCommentList.push_back(Chance(15) ? u"#" : u"# " + CommentText());
        static const std::u16string_view kAuto[] = {u"#. ", u"#: ", u"#.", u"#@ "};
        for (int n = Below(3); n > 0; --n)
            e.AutoCommentList.push_back(std::u16string(kAuto[Below(static_cast<int>(std::size(kAuto)))]) +
                                        CommentText());
    }

    void Flags(TPoEntry& e)
    {
        static const std::u16string_view kFlags[] = {u"c-format", u"no-c-format", u"python-format",
                                                     u"no-wrap",  u"java-format", u"kde-format"};
        std::vector<std::u16string_view> flags(std::begin(kFlags), std::end(kFlags));
        std::shuffle(flags.begin(), flags.end(), FRandom);
        for (int n = Chance(70) ? 0 : 1 + Below(3); n > 0; --n)
            e.Flags.emplace_back(flags[static_cast<std::size_t>(n)]);
    }

    std::mt19937 FRandom;
    bool FCatalogue;
    int FCount = 0;
    int FObsoleteCount = 0;
    int FHistCount = 0;
};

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

// The texts as a debugger would show them, for failure messages.
std::string Show(std::u16string_view text)
{
    return testing::PrintToString(testutil::ToUtf8(text));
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
