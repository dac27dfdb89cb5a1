// The one-pass strip against the keyed list, which stays the reference: on every
// fixture and on generated catalogues of every shape, regenerating in one pass writes
// exactly what loading without auto comments and saving in file order writes, and stops
// (or refuses a duplicate) exactly where and why loading does. The kept layout is
// checked line by line against the input less its auto-comment lines.
#include "Generators.h"
#include "TestUtil.h"

#include "IdentitySet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace poparser;
using testutil::Dump;
using testutil::LinesAsFile;
using testutil::MemorySource;
using testutil::MemoryStream;
using testutil::TFileCatalogueGenerator;
using testutil::TLineCatalogueGenerator;
using testutil::TLineGenerator;

// What a pass or a load came to.
struct TOutcome {
    std::string Bytes; // only when it neither stopped nor refused
    std::int32_t Count = 0;
    TLoadError Stop;
    std::string Failure; // the message of a refusal
};

void ExpectSame(const TOutcome& expected, const TOutcome& actual)
{
    EXPECT_EQ(expected.Failure, actual.Failure);
    EXPECT_EQ(expected.Stop.Line, actual.Stop.Line);
    EXPECT_EQ(testutil::ToUtf8(expected.Stop.Reason), testutil::ToUtf8(actual.Stop.Reason));
    EXPECT_EQ(expected.Count, actual.Count);
    EXPECT_EQ(expected.Bytes, actual.Bytes);
}

// Load without auto comments and save in file order: what the tool did before.
TOutcome LoadAndSave(const std::string& text, std::optional<TLineEnds> lineEnds)
{
    TOutcome outcome;
    TPoEntryList list;
    try {
        MemorySource source(text);
        list.LoadFrom(source, TLoadOptions{.KeepAutoComments = false});
    } catch (const Exception& failure) {
        outcome.Failure = failure.what();
    }
    outcome.Stop = list.LastLoadError();
    outcome.Count = list.EntryCount();
    if (!outcome.Failure.empty() || outcome.Stop.Line != 0)
        return outcome;
    if (!lineEnds) {
        MemorySource first(text);
        lineEnds = LineEndsToKeep(first);
    }
    testutil::ScratchDir dir;
    list.SaveToFile(dir.Path() / "saved.po", true, TSaveOptions{.AttributesFrom = {}, .LineEnds = *lineEnds});
    outcome.Bytes = testutil::ReadBytes(dir.Path() / "saved.po");
    return outcome;
}

TOutcome OnePass(const std::string& text, const TStripRun& run, std::size_t chunk = 1 << 16)
{
    TOutcome outcome;
    MemorySource source(text, chunk);
    MemoryStream out;
    TStripResult result;
    try {
        StripCatalogue(source, out, run, result);
    } catch (const Exception& failure) {
        outcome.Failure = failure.what();
    }
    outcome.Stop = result.Stop;
    outcome.Count = result.EntryCount;
    if (outcome.Failure.empty() && outcome.Stop.Line == 0)
        outcome.Bytes = out.Bytes;
    return outcome;
}

TStripRun Regenerating(std::optional<TLineEnds> lineEnds)
{
    TStripRun run;
    run.LineEnds = lineEnds;
    return run;
}

TStripRun KeepingLayout(std::optional<TLineEnds> lineEnds = std::nullopt)
{
    TStripRun run;
    run.Layout = TLayout::Keep;
    run.LineEnds = lineEnds;
    return run;
}

// The regenerated pass against the reference, for each line-end choice; the kept layout
// stops and refuses where the reference does, and counts the same.
void CheckAgainstReference(const std::string& text)
{
    for (const std::optional<TLineEnds> lineEnds :
         {std::optional(TLineEnds::CrLf), std::optional(TLineEnds::Lf), std::optional<TLineEnds>()}) {
        SCOPED_TRACE(!lineEnds ? "kept line ends" : *lineEnds == TLineEnds::Lf ? "LF" : "CR LF");
        const TOutcome reference = LoadAndSave(text, lineEnds);
        ExpectSame(reference, OnePass(text, Regenerating(lineEnds)));
        // Small reads reach every boundary of the reader's buffer.
        ExpectSame(reference, OnePass(text, Regenerating(lineEnds), 7));
        TOutcome kept = OnePass(text, KeepingLayout(lineEnds));
        kept.Bytes = reference.Bytes;
        ExpectSame(reference, kept);
    }
}

TEST(StripCatalogue, FixturesAsLoadingAndSaving)
{
    std::vector<std::filesystem::path> fixtures;
    for (const auto& item : std::filesystem::recursive_directory_iterator(KALVANE_TEST_DATA)) {
        if (item.path().extension() == ".po")
            fixtures.push_back(item.path());
    }
    ASSERT_GE(fixtures.size(), 3u);
    for (const std::filesystem::path& fixture : fixtures) {
        SCOPED_TRACE(fixture.string());
        CheckAgainstReference(testutil::ReadBytes(fixture));
    }
}

// The shapes whose place in the save order moves, and the refusals of every kind.
TEST(StripCatalogue, ShapesAsLoadingAndSaving)
{
    const char* const header = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n";
    const std::string h = header;
    const std::vector<std::string> cases = {
        "",
        "\n\n \t\n",
        "#. only an extracted comment\n",
        h,
        h + "\n#. x\n#: a.c:1\nmsgid \"a\"\nmsgstr \"b\"\n",
        // No header.
        "msgid \"a\"\nmsgstr \"b\"\n\n# note\nmsgid \"c\"\nmsgstr \"d\"\n",
        // The header not first, with blocks before and after the messages before it.
        "# block one\n\nmsgid \"a\"\nmsgstr \"b\"\n\n# block two\n#. gone\n\n" + h +
            "\nmsgid \"c\"\nmsgstr \"\"\n",
        "msgid \"a\"\nmsgstr \"b\"\n\n#~ msgid \"old\"\n#~ msgstr \"alt\"\n\n" + h,
        // Obsolete entries in the middle, with the blocks that precede them.
        h + "\n#~ msgid \"o1\"\n#~ msgstr \"p1\"\n\n# before o2\n\n#~ msgid \"o2\"\n#~ msgstr \"\"\n\n"
            "# before a\n\nmsgid \"a\"\nmsgstr \"b\"\n\n# trailing\n",
        // Contexts: the same msgid in two contexts and without one is no duplicate.
        h + "\nmsgctxt \"m\"\nmsgid \"a\"\nmsgstr \"1\"\n\nmsgctxt \"\"\nmsgid \"a\"\nmsgstr \"2\"\n\n"
            "msgid \"a\"\nmsgstr \"3\"\n\nmsgctxt \"x\"\nmsgid \"\"\nmsgstr \"4\"\n",
        // Messages that follow each other without blank lines, a plural, flags.
        h + "#. c\nmsgid \"a\"\nmsgstr \"b\"\n#, fuzzy, c-format\nmsgid \"%d file\"\nmsgid_plural \"%d "
            "files\"\n"
            "msgstr[0] \"x\"\nmsgstr[1] \"y\"\n#| msgid \"old\"\nmsgid \"z\"\nmsgstr \"\"",
        // A real msgid "##1" beside the first obsolete entry.
        "msgid \"##1\"\nmsgstr \"a\"\n\n#~ msgid \"##1\"\n#~ msgstr \"b\"\n",
        // Duplicates: of a message, in a context, of the header, after a stop-free start.
        h + "\nmsgid \"a\"\nmsgstr \"1\"\n\nmsgid \"b\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"2\"\n",
        "msgctxt \"k\"\nmsgid \"a\"\nmsgstr \"1\"\n\n#. x\nmsgctxt \"k\"\nmsgid \"a\"\nmsgstr \"2\"\n",
        h + "\n" + h,
        "msgid \"\\303\\244\"\nmsgstr \"\"\n\nmsgid \"ä\"\nmsgstr \"\"\n",
        // A duplicate before a malformed line: the duplicate is what loading finds first.
        "msgid \"a\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n\nbogus\n",
        // Refusals.
        h + "\nmsgid \"a\"\nmsgstr \"b\"\nmsgstr \"c\"\n",
        h + "\nmsgid \"C:\\Program\"\nmsgstr \"\"\n",
        h + "\nmsgid \"a\"\nmsgstr[0] \"b\"\nmsgstr[2] \"c\"\n",
        h + "\nmsgid \"\\303\"\nmsgstr \"\"\n",
        h + "\n#. \xC3\x28\nmsgid \"a\"\nmsgstr \"\"\n",
        h + "\nmsgid \"a\"\n\"x\" \"y\" z\nmsgstr \"\"\n",
        h + "\nmsgid \"a\\0\"\nmsgstr \"\"\n",
        h + "\nmsgid \"a\"\nmsgstr \"b\"\n\x1A\nmsgid \"c\"\nmsgstr \"\"\n",
        h + "\nmsgctxt \"a\"\n\nmsgid \"b\"\nmsgstr \"\"\n",
        h + "\n#~ msgid \"a\"\nmsgstr \"b\"\n",
        "\"lonely string\"\n",
        // Line ends of every kind; a final end-of-file mark; byte-order marks.
        "\xEF\xBB\xBFmsgid \"\"\r\nmsgstr \"\"\r\n\r\n#: x\r\nmsgid \"a\"\r\nmsgstr \"\"\r\n\x1A",
        "msgid \"a\"\rmsgstr \"b\"\r\r#. c\rmsgid \"d\"\rmsgstr \"\"\r",
        "msgid \"a\"\r\r\nmsgstr \"b\"\n",
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        CheckAgainstReference(cases[i]);
    }
}

// A catalogue of every kind of entry, with any mix of line ends, byte-order marks and a
// final end-of-file mark.
std::string GeneratedCatalogue(unsigned seed)
{
    TLineCatalogueGenerator catalogues(seed);
    std::vector<std::string> lines;
    std::vector<std::string> dumps;
    catalogues.Generate(lines, dumps);
    return LinesAsFile(lines, catalogues);
}

TEST(StripCatalogue, GeneratedCataloguesAsLoadingAndSaving)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CheckAgainstReference(GeneratedCatalogue(seed));
        // Lines of every sort, broken ones among them: stops of every kind.
        TLineGenerator documents(seed);
        std::string document;
        for (const std::string& line : documents.Document())
            document += line + (seed % 3 == 0 ? "\r\n" : "\n");
        CheckAgainstReference(document);
    }
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("file seed " + std::to_string(seed));
        TFileCatalogueGenerator files(seed);
        CheckAgainstReference(files.Make(1 + static_cast<int>(seed % 20), static_cast<int>(seed % 4)).text);
    }
}

// A line cut as the reader cuts them, for the test's own view of the kept layout.
struct TRawLine {
    std::string Text; // without a byte-order mark at its start
    std::string End;
    bool Bom = false;
};

std::vector<TRawLine> SplitLines(std::string_view text)
{
    if (text.ends_with('\x1A'))
        text.remove_suffix(1);
    std::vector<TRawLine> lines;
    while (!text.empty()) {
        TRawLine line;
        std::size_t at = text.find_first_of("\r\n");
        if (at == std::string_view::npos) {
            line.Text = text;
            text = {};
        } else {
            line.Text = text.substr(0, at);
            std::size_t end = at;
            while (end < text.size() && text[end] == '\r')
                ++end;
            end = end < text.size() && text[end] == '\n' ? end + 1 : at + 1;
            line.End = text.substr(at, end - at);
            text.remove_prefix(end);
        }
        line.Bom = line.Text.starts_with("\xEF\xBB\xBF");
        if (line.Bom)
            line.Text.erase(0, 3);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.remove_suffix(1);
    return s;
}

// What an auto comment is, as the tool's documentation says: a "#" line that is not a
// lone "#", "# ", "#,", or "#~".
bool IsAutoComment(std::string_view line)
{
    const std::string_view t = Trimmed(line);
    return t.size() >= 2 && t[0] == '#' && t[1] != ' ' && t[1] != ',' && t[1] != '~';
}

// The input's lines less the auto comments, and less the blank line that ends a block
// whose lines were all auto comments.
std::vector<TRawLine> WithoutAutoComments(const std::vector<TRawLine>& lines)
{
    std::vector<TRawLine> kept;
    bool blockHasLines = false;
    bool blockKept = false;
    for (const TRawLine& line : lines) {
        if (Trimmed(line.Text).empty()) {
            if (!blockHasLines || blockKept)
                kept.push_back(line);
            blockHasLines = blockKept = false;
        } else if (IsAutoComment(line.Text)) {
            blockHasLines = true;
        } else {
            blockHasLines = blockKept = true;
            kept.push_back(line);
        }
    }
    return kept;
}

// The messages that a text reads as, in no particular order, without their places.
std::vector<std::string> Messages(const std::string& text)
{
    TPoEntryList list;
    MemorySource source(text);
    EXPECT_EQ(list.LoadFrom(source, TLoadOptions{.KeepAutoComments = false}), 0);
    std::vector<std::string> dumps;
    for (const TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po)) {
        TPoEntry entry = *po;
        entry.IdEntry = -1;
        entry.IdLine = 0;
        entry.StartLine = 0;
        const bool empty = entry.UserCommentList.empty() && entry.HistCommentList.empty() && !entry.Fuzzy &&
                           entry.Flags.empty();
        if (!(entry.CommentOnly && empty))
            dumps.push_back(Dump(entry));
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

void CheckKeptLayout(const std::string& input, std::optional<TLineEnds> lineEnds)
{
    const TOutcome first = OnePass(input, KeepingLayout(lineEnds));
    ASSERT_EQ(first.Stop.Line, 0) << testutil::ToUtf8(first.Stop.Reason);
    ASSERT_EQ(first.Failure, "");
    std::vector<TRawLine> expected = WithoutAutoComments(SplitLines(input));
    // The catalogue's byte-order mark stays, whichever line is the first written.
    if (input.starts_with("\xEF\xBB\xBF")) {
        if (expected.empty())
            expected.push_back({});
        expected.front().Bom = true;
    }
    const std::vector<TRawLine> written = SplitLines(first.Bytes);
    ASSERT_EQ(expected.size(), written.size()) << first.Bytes;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + " written");
        EXPECT_EQ(expected[i].Text, written[i].Text);
        EXPECT_EQ(expected[i].Bom, written[i].Bom);
        if (expected[i].End.empty()) {
            EXPECT_EQ(written[i].End, "");
        } else if (lineEnds) {
            EXPECT_EQ(written[i].End, *lineEnds == TLineEnds::Lf ? "\n" : "\r\n");
        } else if (expected[i].End.find('\n') == std::string::npos || i == 0 || expected[i - 1].End != "\r") {
            // An empty line after a lone CR that a left-out line separated from it ends
            // with a lone CR too, so that it stays a line.
            EXPECT_EQ(expected[i].End, written[i].End);
        }
    }
    EXPECT_EQ(input.ends_with('\x1A'), first.Bytes.ends_with('\x1A'));
    EXPECT_EQ(Messages(input), Messages(first.Bytes));
    EXPECT_EQ(LoadAndSave(input, TLineEnds::Lf).Count, first.Count);
    const TOutcome second = OnePass(first.Bytes, KeepingLayout(lineEnds));
    EXPECT_EQ(first.Bytes, second.Bytes) << "a second run changed the output";
}

TEST(StripCatalogueKeptLayout, OnlyTheAutoCommentLinesGo)
{
    int checked = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string input = GeneratedCatalogue(seed);
        if (LoadAndSave(input, TLineEnds::Lf).Stop.Line != 0)
            continue;
        ++checked;
        for (const std::optional<TLineEnds> lineEnds :
             {std::optional<TLineEnds>(), std::optional(TLineEnds::CrLf), std::optional(TLineEnds::Lf)})
            CheckKeptLayout(input, lineEnds);
    }
    EXPECT_GT(checked, 200);
}

struct TLayoutCase {
    const char* Input;
    const char* Expected;
};

TEST(StripCatalogueKeptLayout, Cases)
{
    const TLayoutCase cases[] = {
        // A block of auto comments alone goes with its blank line; other blank lines stay.
        {"#. a\n#: b\n\nmsgid \"x\"\nmsgstr \"\"\n", "msgid \"x\"\nmsgstr \"\"\n"},
        {"msgid \"x\"\nmsgstr \"\"\n\n\n#. a\n\n\nmsgid \"y\"\nmsgstr \"\"\n",
         "msgid \"x\"\nmsgstr \"\"\n\n\n\nmsgid \"y\"\nmsgstr \"\"\n"},
        // Nothing is re-escaped, re-wrapped or moved: the header stays after a message.
        {"msgid \"a\\x41\"\n\"b\"\nmsgstr \"\"\n  #: x.c:1\n\nmsgid \"\"\nmsgstr \"\"\n",
         "msgid \"a\\x41\"\n\"b\"\nmsgstr \"\"\n\nmsgid \"\"\nmsgstr \"\"\n"},
        // Translator comments, a lone "#", flags and obsolete lines stay; "#|" goes.
        {"#\n# t\n#, fuzzy\n#| msgid \"o\"\n#~ msgid \"z\"\n", "#\n# t\n#, fuzzy\n#~ msgid \"z\"\n"},
        // Line ends as read, a lone CR among them; a byte-order mark stays at the start.
        {"\xEF\xBB\xBF#. a\r\nmsgid \"x\"\rmsgstr \"\"\r\n", "\xEF\xBB\xBFmsgid \"x\"\rmsgstr \"\"\r\n"},
        // An empty line after a lone CR keeps a line end of its own.
        {"msgid \"x\"\nmsgstr \"\"\r#. a\n\nmsgid \"y\"\nmsgstr \"\"\n",
         "msgid \"x\"\nmsgstr \"\"\r\rmsgid \"y\"\nmsgstr \"\"\n"},
        {"msgid \"x\"\nmsgstr \"\"\n#. last", "msgid \"x\"\nmsgstr \"\"\n"},
        {"msgid \"x\"\nmsgstr \"\"\n\x1A", "msgid \"x\"\nmsgstr \"\"\n\x1A"},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(c.Input);
        const TOutcome outcome = OnePass(c.Input, KeepingLayout());
        EXPECT_EQ(outcome.Stop.Line, 0);
        EXPECT_EQ(outcome.Bytes, c.Expected);
    }
}

// The one place where a comment line's fate is decided serves both layouts.
TEST(StripCatalogue, StripOptionsDecideWhatStays)
{
    TStripRun run = KeepingLayout();
    run.Strip = TStripOptions{.Extracted = false, .References = false, .LineNumbers = true};
    const std::string input =
        "#. kept\n#: a.c:1 b.c:2 a.c:3\n#| msgid \"o\"\nmsgid \"x\"\nmsgstr \"\"\n\n#| gone\n\n";
    const std::string expected = "#. kept\n#: a.c b.c\nmsgid \"x\"\nmsgstr \"\"\n\n";
    EXPECT_EQ(OnePass(input, run).Bytes, expected);
    run.Layout = TLayout::Regenerate;
    run.LineEnds = TLineEnds::Lf;
    EXPECT_EQ(OnePass(input, run).Bytes, expected);
}

// A stream that falls short is a failure of the pass, as of saving.
TEST(StripCatalogue, ShortStreamFails)
{
    const std::string input = "msgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"b\"\n";
    for (const TLayout layout : {TLayout::Regenerate, TLayout::Keep}) {
        MemorySource source(input);
        MemoryStream out(10);
        TStripRun run;
        run.Layout = layout;
        TStripResult result;
        EXPECT_THAT([&] { StripCatalogue(source, out, run, result); },
                    testing::ThrowsMessage<Exception>(testing::StrEq("Error when writing to stream.")));
    }
}

// The duplicate test against a set of identities kept in full.
TEST(IdentitySet, FindsEveryRepeatAndNothingElse)
{
    std::mt19937 random(7);
    detail::TIdentitySet set;
    std::vector<std::tuple<bool, bool, std::u16string, std::u16string, std::int32_t>> model;
    const std::u16string pieces[] = {u"",
                                     u"a",
                                     u"\x04",
                                     u"b",
                                     u"\xFF",
                                     u"ä",
                                     std::u16string(1, u'\0'),
                                     u"ab",
                                     std::u16string(700, u'x')}; // two of these make a long identity
    for (std::int32_t line = 1; line <= 5000; ++line) {
        TPoEntry entry;
        entry.Obsolete = random() % 5 == 0;
        entry.HasMsgCtxt = random() % 3 == 0;
        for (int k = static_cast<int>(random() % 3); k > 0; --k)
            entry.MsgCtxt += pieces[random() % std::size(pieces)];
        for (int k = static_cast<int>(random() % 4); k > 0; --k)
            entry.MsgId += pieces[random() % std::size(pieces)];
        if (!entry.HasMsgCtxt)
            entry.MsgCtxt.clear();
        entry.StartLine = line;
        std::int32_t first = 0;
        for (const auto& [obsolete, hasCtxt, ctxt, id, at] : model) {
            if (obsolete == entry.Obsolete && hasCtxt == entry.HasMsgCtxt && ctxt == entry.MsgCtxt &&
                id == entry.MsgId)
                first = at;
        }
        ASSERT_EQ(set.FindOrAdd(entry), first);
        if (first == 0)
            model.emplace_back(entry.Obsolete, entry.HasMsgCtxt, entry.MsgCtxt, entry.MsgId, line);
    }
    EXPECT_EQ(set.Count(), model.size());
    EXPECT_TRUE(set.Verify());
}

// The file form: a stop or a refusal leaves no new file; the count and the bytes are
// those of the pass.
TEST(StripOutput, NewFileOnlyWhenClosed)
{
    testutil::ScratchDir dir;
    const std::filesystem::path catalogue = dir.Path() / "de.po";
    const std::filesystem::path output = dir.Path() / "de.po.tmp";
    const struct {
        const char* Text;
        bool Kept;
    } cases[] = {
        {"msgid \"a\"\nmsgstr \"\"\n#. x\n", true},
        {"msgid \"a\"\nmsgstr \"\"\nbogus\n", false},
        {"msgid \"a\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        testutil::WriteBytes(catalogue, c.Text);
        TStripResult result;
        {
            TStripOutput strip;
            try {
                strip.Strip(catalogue, output, TStripRun{}, TSaveOptions{.AttributesFrom = catalogue},
                            result);
                if (c.Kept)
                    strip.Close();
            } catch (const Exception&) {
                EXPECT_FALSE(c.Kept);
            }
        }
        EXPECT_EQ(std::filesystem::exists(output), c.Kept);
        if (c.Kept) {
            EXPECT_EQ(result.EntryCount, 1);
            EXPECT_EQ(testutil::ReadBytes(output), "msgid \"a\"\r\nmsgstr \"\"\r\n\r\n");
        }
    }
    TStripOutput strip;
    TStripResult result;
    EXPECT_THAT([&] { strip.Strip(dir.Path() / "missing.po", output, TStripRun{}, TSaveOptions{}, result); },
                testing::ThrowsMessage<EInOutError>(testing::StrEq("I/O error 103")));
}

} // namespace
