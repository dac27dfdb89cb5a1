// The one-pass strip against the keyed list, which stays the reference: on every
// fixture and on generated catalogues of every shape, regenerating in one pass writes
// exactly what loading without auto comments and saving in file order writes, and stops
// (or refuses a duplicate) exactly where and why loading does. The kept layout is
// checked line by line against the input less its auto-comment lines.
#include "Generators.h"
#include "TestUtil.h"

#include "IdentitySet.h"
#include "TextFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
    TLoadWarnings Warnings;
};

void ExpectSame(const TOutcome& expected, const TOutcome& actual)
{
    EXPECT_EQ(expected.Failure, actual.Failure);
    if (expected.Failure.empty()) {
        ASSERT_EQ(expected.Warnings.First.size(), actual.Warnings.First.size());
        for (std::size_t i = 0; i < expected.Warnings.First.size(); ++i) {
            EXPECT_EQ(expected.Warnings.First[i].Line, actual.Warnings.First[i].Line);
            EXPECT_EQ(testutil::ToUtf8(expected.Warnings.First[i].Reason),
                      testutil::ToUtf8(actual.Warnings.First[i].Reason));
        }
        EXPECT_EQ(expected.Warnings.More, actual.Warnings.More);
    }
    EXPECT_EQ(expected.Stop.Line, actual.Stop.Line);
    EXPECT_EQ(testutil::ToUtf8(expected.Stop.Reason), testutil::ToUtf8(actual.Stop.Reason));
    EXPECT_EQ(expected.Count, actual.Count);
    EXPECT_EQ(expected.Bytes, actual.Bytes);
}

// The choices of --strip, and the cuts of values, that a pass may be asked for.
struct TStripChoice {
    const char* Name;
    TStripOptions Options;
};

const TStripChoice kStripChoices[] = {
    {"all", {}},
    {"extracted", {.Extracted = true, .References = false, .Previous = false, .Other = false}},
    {"references", {.Extracted = false, .References = true, .Previous = false, .Other = false}},
    {"previous", {.Extracted = false, .References = false, .Previous = true, .Other = false}},
    {"other", {.Extracted = false, .References = false, .Previous = false, .Other = true}},
    {"line-numbers",
     {.Extracted = false, .References = false, .Previous = false, .Other = false, .LineNumbers = true}},
    {"extracted,previous,line-numbers",
     {.Extracted = true, .References = false, .Previous = true, .Other = false, .LineNumbers = true}},
    {"references,line-numbers",
     {.Extracted = false, .References = true, .Previous = false, .Other = false, .LineNumbers = true}},
};

struct TCut {
    std::int32_t Width = 70;
    bool NoWrap = false;
};

const TCut kCuts[] = {{70, false}, {1, false}, {24, false}, {70, true}};

// Load with the strip options and save in file order with the cut: what the tool did
// before.
TOutcome LoadAndSave(const std::string& text, std::optional<TLineEnds> lineEnds,
                     const TStripOptions& strip = {}, TCut cut = {})
{
    TOutcome outcome;
    TPoEntryList list;
    try {
        MemorySource source(text);
        list.LoadFrom(source, TLoadOptions{.Strip = strip});
    } catch (const Exception& failure) {
        outcome.Failure = failure.what();
    }
    outcome.Stop = list.LastLoadError();
    outcome.Count = list.EntryCount();
    outcome.Warnings = list.LastLoadWarnings();
    if (!outcome.Failure.empty() || outcome.Stop.Line != 0)
        return outcome;
    if (!lineEnds) {
        MemorySource first(text);
        lineEnds = LineEndsToKeep(first);
    }
    testutil::ScratchDir dir;
    list.SaveToFile(
        dir.Path() / "saved.po", true,
        TSaveOptions{.AttributesFrom = {}, .LineEnds = *lineEnds, .Width = cut.Width, .NoWrap = cut.NoWrap});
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
    outcome.Warnings = result.Warnings;
    if (outcome.Failure.empty() && outcome.Stop.Line == 0)
        outcome.Bytes = out.Bytes;
    return outcome;
}

TStripRun Regenerating(std::optional<TLineEnds> lineEnds, const TStripOptions& strip = {}, TCut cut = {})
{
    TStripRun run;
    run.LineEnds = lineEnds;
    run.Strip = strip;
    run.Width = cut.Width;
    run.NoWrap = cut.NoWrap;
    return run;
}

TStripRun KeepingLayout(std::optional<TLineEnds> lineEnds = std::nullopt, const TStripOptions& strip = {})
{
    TStripRun run;
    run.Layout = TLayout::Keep;
    run.LineEnds = lineEnds;
    run.Strip = strip;
    return run;
}

// The regenerated pass against the reference, for each line-end choice; the kept layout
// stops and refuses where the reference does, and counts and warns the same.
void CheckAgainstReference(const std::string& text, const TStripOptions& strip = {}, TCut cut = {})
{
    for (const std::optional<TLineEnds> lineEnds :
         {std::optional(TLineEnds::CrLf), std::optional(TLineEnds::Lf), std::optional<TLineEnds>()}) {
        SCOPED_TRACE(!lineEnds ? "kept line ends" : *lineEnds == TLineEnds::Lf ? "LF" : "CR LF");
        const TOutcome reference = LoadAndSave(text, lineEnds, strip, cut);
        ExpectSame(reference, OnePass(text, Regenerating(lineEnds, strip, cut)));
        // Small reads reach every boundary of the reader's buffer.
        ExpectSame(reference, OnePass(text, Regenerating(lineEnds, strip, cut), 7));
        TOutcome kept = OnePass(text, KeepingLayout(lineEnds, strip));
        kept.Bytes = reference.Bytes;
        ExpectSame(reference, kept);
    }
}

// Every strip choice with the default cut, and every cut stripping every kind.
void CheckEveryChoiceAgainstReference(const std::string& text)
{
    for (const TStripChoice& choice : kStripChoices) {
        SCOPED_TRACE(std::string("--strip=") + choice.Name);
        CheckAgainstReference(text, choice.Options);
    }
    for (const TCut cut : kCuts) {
        SCOPED_TRACE("width " + std::to_string(cut.Width) + (cut.NoWrap ? ", no wrap" : ""));
        CheckAgainstReference(text, {}, cut);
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
        CheckEveryChoiceAgainstReference(testutil::ReadBytes(fixture));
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
        CheckEveryChoiceAgainstReference(cases[i]);
    }
}

// A value too long to be held twice: the pass decodes it a piece at a time and gives
// back the line's bytes behind it, and writes what loading and saving write, or
// refuses what they refuse.
TEST(StripCatalogue, ALongValueAsLoadingAndSaving)
{
    static const std::string_view kParts[] = {"text ",    "\\n",           "\\\"",
                                              "\\\\",     "\\303\\251",    "\\x41-",
                                              "\xC3\xA9", "\xE2\x82\xAC ", "\xF0\x9F\x98\x80",
                                              "\\t"};
    // Where the first piece would end, the middle of an escape.
    std::string value(poparser::detail::kReadBlock - 3, 'x');
    value += "\\303\\251";
    for (std::size_t i = 0; value.size() < 2 * poparser::detail::kReadBlock + 5000; ++i)
        value += kParts[(i * 7 + i / 3) % std::size(kParts)];
    const std::string h = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    const std::string entries = "#. c\nmsgid \"a\"\nmsgstr \"" + value + "\"\n\nmsgid \"b\"\nmsgstr \"\" \"" +
                                value + "\" \"x\"\n\"" + value + "\"\n";
    CheckAgainstReference(h + entries);
    // An unknown escape at the long line's end is refused before any of it is written.
    CheckAgainstReference(h + "msgid \"a\"\nmsgstr \"" + value + "\\q\"\n");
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
        // A strip choice and a cut that the seed picks.
        const std::size_t choices = std::size(kStripChoices);
        const TStripChoice& choice = kStripChoices[seed % choices];
        SCOPED_TRACE(std::string("--strip=") + choice.Name);
        CheckAgainstReference(GeneratedCatalogue(seed), choice.Options,
                              kCuts[(seed / choices) % std::size(kCuts)]);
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

// What the strip options do with a line: a "#:" line whose line numbers go may stay as
// it is, be rewritten, or go when an earlier line of its entry named all its files.
enum class TFate : std::uint8_t { Kept, Gone, Rewritable };

TFate FateOf(std::string_view line, const TStripOptions& strip)
{
    if (!IsAutoComment(line))
        return TFate::Kept;
    const auto gone = [](bool strips) { return strips ? TFate::Gone : TFate::Kept; };
    switch (Trimmed(line)[1]) {
    case '.':
        return gone(strip.Extracted);
    case ':':
        return strip.References ? TFate::Gone : strip.LineNumbers ? TFate::Rewritable : TFate::Kept;
    case '|':
        return gone(strip.Previous);
    default:
        return gone(strip.Other);
    }
}

// The file that a reference names: without a trailing ":DIGITS" after a file name, and
// a line's column with it.
std::string_view ReferencedFile(std::string_view reference)
{
    while (true) {
        const std::size_t colon = reference.find_last_of(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size() ||
            reference.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
            return reference;
        reference = reference.substr(0, colon);
    }
}

std::vector<std::string_view> Words(std::string_view s)
{
    std::vector<std::string_view> words;
    while (true) {
        while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
            s.remove_prefix(1);
        if (s.empty())
            return words;
        std::size_t end = 0;
        while (end < s.size() && static_cast<unsigned char>(s[end]) > 0x20)
            ++end;
        words.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
}

// Whether written can be what a "#:" line became without its line numbers: the line
// itself, or the same blanks around "#:" and distinct files, each named by the line.
bool IsRewriteOf(std::string_view input, std::string_view written)
{
    if (input == written)
        return true;
    const std::string_view in = Trimmed(input);
    const std::string_view out = Trimmed(written);
    const std::size_t before = static_cast<std::size_t>(in.data() - input.data());
    const std::size_t outBefore = static_cast<std::size_t>(out.data() - written.data());
    if (input.substr(0, before) != written.substr(0, outBefore) ||
        input.substr(before + in.size()) != written.substr(outBefore + out.size()) || !out.starts_with("#: "))
        return false;
    std::vector<std::string_view> named;
    for (const std::string_view reference : Words(in.substr(2)))
        named.push_back(ReferencedFile(reference));
    const std::vector<std::string_view> files = Words(out.substr(2));
    std::string rebuilt = "#:";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::find(named.begin(), named.end(), files[i]) == named.end() ||
            std::find(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(i), files[i]) !=
                files.begin() + static_cast<std::ptrdiff_t>(i))
            return false;
        rebuilt += ' ';
        rebuilt += files[i];
    }
    return !files.empty() && rebuilt == out;
}

// The messages that a text reads as with the load options, in no particular order,
// without their places.
std::vector<std::string> Messages(const std::string& text, const TLoadOptions& options)
{
    TPoEntryList list;
    MemorySource source(text);
    EXPECT_EQ(list.LoadFrom(source, options), 0);
    std::vector<std::string> dumps;
    for (const TPoEntry* po = list.FindFirst(); po != nullptr; po = list.FindNext(po)) {
        TPoEntry entry = *po;
        entry.IdEntry = -1;
        entry.IdLine = 0;
        entry.StartLine = 0;
        const bool empty = entry.UserCommentList.empty() && entry.HistCommentList.empty() &&
                           entry.AutoCommentList.empty() && !entry.Fuzzy && entry.Flags.empty();
        if (!(entry.CommentOnly && empty))
            dumps.push_back(Dump(entry));
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

// The kept layout: the input's lines in order, less those that the strip options take
// (a rewritten "#:" line in its place), less the blank line that ends a block whose lines
// all went; the line ends as read or as chosen; the messages those of loading with the
// same options; a second pass changes nothing.
void CheckKeptLayout(const std::string& input, std::optional<TLineEnds> lineEnds,
                     const TStripOptions& strip = {})
{
    const TOutcome first = OnePass(input, KeepingLayout(lineEnds, strip));
    ASSERT_EQ(first.Stop.Line, 0) << testutil::ToUtf8(first.Stop.Reason);
    ASSERT_EQ(first.Failure, "");
    const std::vector<TRawLine> lines = SplitLines(input);
    const std::vector<TRawLine> written = SplitLines(first.Bytes);
    // Each line written, with the input line it came from.
    std::vector<const TRawLine*> from;
    bool blockHasLines = false;
    bool blockKept = false;
    for (const TRawLine& line : lines) {
        bool kept = true;
        if (Trimmed(line.Text).empty()) {
            kept = !blockHasLines || blockKept;
            blockHasLines = blockKept = false;
        } else {
            blockHasLines = true;
            switch (FateOf(line.Text, strip)) {
            case TFate::Kept:
                break;
            case TFate::Gone:
                kept = false;
                break;
            case TFate::Rewritable:
                kept = from.size() < written.size() && IsRewriteOf(line.Text, written[from.size()].Text);
                break;
            }
            blockKept = blockKept || kept;
        }
        if (!kept)
            continue;
        ASSERT_LT(from.size(), written.size()) << "missing: " << line.Text;
        const std::size_t at = from.size();
        if (FateOf(line.Text, strip) != TFate::Rewritable) {
            EXPECT_EQ(line.Text, written[at].Text) << "line " << at + 1 << " written";
        }
        from.push_back(&line);
    }
    const bool inputBom = input.starts_with("\xEF\xBB\xBF");
    if (from.empty() && inputBom) {
        // The catalogue's byte-order mark stays when every line goes.
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(written[0].Bom && written[0].Text.empty() && written[0].End.empty());
    } else {
        ASSERT_EQ(from.size(), written.size()) << first.Bytes;
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1) + " written");
        // The catalogue's byte-order mark stays, whichever line is the first written.
        EXPECT_EQ(from[i]->Bom || (i == 0 && inputBom), written[i].Bom);
        if (from[i]->End.empty()) {
            EXPECT_EQ(written[i].End, "");
        } else if (lineEnds) {
            EXPECT_EQ(written[i].End, *lineEnds == TLineEnds::Lf ? "\n" : "\r\n");
        } else if (from[i]->End.find('\n') == std::string::npos || i == 0 || from[i - 1]->End != "\r") {
            // An empty line after a lone CR that a left-out line separated from it ends
            // with a lone CR too, so that it stays a line.
            EXPECT_EQ(from[i]->End, written[i].End);
        }
    }
    EXPECT_EQ(input.ends_with('\x1A'), first.Bytes.ends_with('\x1A'));
    EXPECT_EQ(Messages(input, TLoadOptions{.Strip = strip}), Messages(first.Bytes, TLoadOptions{}));
    EXPECT_EQ(LoadAndSave(input, TLineEnds::Lf).Count, first.Count);
    const TOutcome second = OnePass(first.Bytes, KeepingLayout(lineEnds, strip));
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

// A catalogue several times the reader's buffer: the runs of lines that go out in one
// write cross its refills, the moves of the unfinished line to its start, and a line
// longer than the buffer, which grows it and gives the room back.
TEST(StripCatalogueKeptLayout, RunsAcrossTheReadersBuffer)
{
    std::string input = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 0; input.size() < 3 * poparser::detail::kReadBlock; ++i) {
        const std::string n = std::to_string(i);
        const std::string end = i % 3 == 0 ? "\r\n" : "\n";
        input += "#. note " + n + end + "# kept " + n + end + "#: file.c:" + n + end;
        input += "msgid \"message " + n + "\"" + end;
        input += "msgstr \"\"" + end + "\"Сообщение " + n + " 中文\"" + end + end;
        if (i % 5000 == 0)
            input += "#~ msgid \"old " + n + "\"" + end + "#~ msgstr \"alt\"" + end + end;
        if (i == 20000)
            input += "#. gone\nmsgid \"long\"\nmsgstr \"" +
                     std::string(poparser::detail::kReadBlock + 100, 'y') + "\"\n\n";
    }
    input += "#. the last line, without a line end";
    CheckKeptLayout(input, std::nullopt);
    CheckKeptLayout(input, TLineEnds::Lf);
}

// Every strip choice: exactly the lines it names go, "#:" lines lose their line numbers.
TEST(StripCatalogueKeptLayout, OnlyTheKindsChosenGo)
{
    const std::string references =
        "msgid \"\"\nmsgstr \"\"\n\n  #: a.c:1 b.c:2:7\t\n#: a.c:3\n#. x\n#| msgid \"o\"\n#% y\nmsgid \"m\"\n"
        "msgstr \"\"\n#: a.c:4 C:\\w\\c.c:5 c.c\nmsgid \"n\"\nmsgstr \"\"\n\n#: a.c:9\n\n";
    for (const TStripChoice& choice : kStripChoices) {
        SCOPED_TRACE(std::string("--strip=") + choice.Name);
        CheckKeptLayout(references, std::nullopt, choice.Options);
        for (unsigned seed = 1; seed <= 120; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            const std::string input = GeneratedCatalogue(seed);
            if (LoadAndSave(input, TLineEnds::Lf).Stop.Line == 0)
                CheckKeptLayout(input, seed % 2 == 0 ? std::nullopt : std::optional(TLineEnds::Lf),
                                choice.Options);
        }
    }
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
        // Obsolete lines that a left-out line set apart from the message before them
        // keep an entry of their own: the line end of that line stays, as an empty line.
        {"msgid \"x\"\nmsgstr \"\"\n#. a\n#~ msgid \"o\"\n#~ msgstr \"\"\n",
         "msgid \"x\"\nmsgstr \"\"\n\n#~ msgid \"o\"\n#~ msgstr \"\"\n"},
        {"msgid \"x\"\nmsgstr \"\"\n#. a\n\n#~ msgid \"o\"\n#~ msgstr \"\"\n",
         "msgid \"x\"\nmsgstr \"\"\n\n#~ msgid \"o\"\n#~ msgstr \"\"\n"},
        {"msgid \"x\"\nmsgstr \"\"\r\n#: a.c:1\r\n#~ msgid \"o\"\r\n",
         "msgid \"x\"\nmsgstr \"\"\r\n\r\n#~ msgid \"o\"\r\n"},
        {"msgidmsgstr\"\n#s\n#~", "msgidmsgstr\"\n\n#~"},
        // Other lines begin an entry of their own after a message: nothing is added.
        {"msgid \"x\"\nmsgstr \"\"\n#. a\n# t\nmsgid \"y\"\nmsgstr \"\"\n",
         "msgid \"x\"\nmsgstr \"\"\n# t\nmsgid \"y\"\nmsgstr \"\"\n"},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(c.Input);
        const TOutcome outcome = OnePass(c.Input, KeepingLayout());
        EXPECT_EQ(outcome.Stop.Line, 0);
        EXPECT_EQ(outcome.Bytes, c.Expected);
        // The kept layout reads back to as many entries as the catalogue held.
        EXPECT_EQ(OnePass(outcome.Bytes, KeepingLayout()).Count, outcome.Count);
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

// The set against a map keyed by the digest bits it tells apart, with digests made to
// share the bits that choose a sub-table, the bits kept, or where a search starts, and
// crowded into a few sub-tables, so that those grow through many sizes and their buckets
// send identities on to the next.
TEST(IdentitySet, AgreesWithAMapOfTheBitsItTellsApart)
{
    constexpr int kTable = detail::TIdentitySet::kTableBits;
    constexpr int kKept = 64 - kTable - detail::TIdentitySet::kExtraBits;
    using TKey = std::pair<std::uint64_t, std::uint64_t>;
    const auto keyOf = [](const detail::TDigest& digest) { return TKey{digest.High >> kKept, digest.Low}; };
    const struct {
        std::int32_t Steps;
        std::int32_t VerifyEvery;
    } runs[] = {{1, 1}, {40, 1}, {6000, 1}, {200000, 5000}};
    std::mt19937_64 random(11);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.Steps);
        detail::TIdentitySet set;
        std::map<TKey, std::int32_t> model;
        std::vector<detail::TDigest> seen;
        const std::uint64_t crowded[] = {random(), random(), random()};
        for (std::int32_t line = 1; line <= run.Steps; ++line) {
            detail::TDigest digest{random(), random()};
            const detail::TDigest& earlier = seen.empty() ? digest : seen[random() % seen.size()];
            switch (random() % 7) {
            case 0: // a repeat
                digest = earlier;
                break;
            case 1: // the same bits kept, another sub-table
                digest.Low = earlier.Low;
                break;
            case 2: // the same sub-table and home, other bits kept
                digest.High = earlier.High;
                digest.Low = (earlier.Low & ~std::uint64_t{0xFFFFFFFF}) | (digest.Low & 0xFFFFFFFF);
                break;
            case 3: { // one bit told apart flipped
                digest = earlier;
                const int bit = static_cast<int>(random() % (64 + 64 - kKept));
                if (bit < 64)
                    digest.Low ^= std::uint64_t{1} << bit;
                else
                    digest.High ^= std::uint64_t{1} << (bit - 64 + kKept);
                break;
            }
            default: // one of a few crowded sub-tables
                digest.High = (crowded[random() % std::size(crowded)] & ~(~std::uint64_t{0} >> kTable)) |
                              (digest.High >> kTable);
                break;
            }
            const auto found = model.find(keyOf(digest));
            const std::int32_t first = found == model.end() ? 0 : found->second;
            ASSERT_EQ(set.FindOrAdd(digest, line), first) << line;
            if (first == 0) {
                model.emplace(keyOf(digest), line);
                seen.push_back(digest);
            }
            ASSERT_EQ(set.Count(), model.size());
            if (line % run.VerifyEvery == 0) {
                ASSERT_TRUE(set.Verify()) << line;
            }
        }
        EXPECT_TRUE(set.Verify());
    }
}

// A line below 1 is kept as 1, so that a repeat of its identity is always told.
TEST(IdentitySet, FirstLineAtLeastOne)
{
    detail::TIdentitySet set;
    const detail::TDigest digest{1, 2};
    EXPECT_EQ(set.FindOrAdd(digest, 0), 0);
    EXPECT_EQ(set.FindOrAdd(digest, 7), 1);
    EXPECT_EQ(set.FindOrAdd(detail::TDigest{3, 4}, -5), 0);
    EXPECT_EQ(set.FindOrAdd(detail::TDigest{3, 4}, 9), 1);
    EXPECT_EQ(set.Count(), 2u);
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

// The copy takes every byte that the new file takes; a discarded new file is gone,
// whether it was created anew with the catalogue's attributes or not, and discarding
// one that could not be created raises that failure, as closing it would.
TEST(StripOutput, TheCopyTakesTheBytesOfTheFileAndADiscardedFileIsGone)
{
    testutil::ScratchDir dir;
    const std::filesystem::path catalogue = dir.Path() / "de.po";
    const std::filesystem::path output = dir.Path() / "de.po.tmp";
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += "#. note\nmsgid \"entry " + std::to_string(i) + "\"\nmsgstr \"Eintrag\"\n\n";
    testutil::WriteBytes(catalogue, text);
    for (const bool anew : {false, true}) {
        SCOPED_TRACE(anew);
        const TSaveOptions save{.AttributesFrom = anew ? catalogue : std::filesystem::path()};
        TStripResult result;
        testutil::MemoryStream copy;
        TStripOutput kept;
        kept.Strip(catalogue, output, TStripRun{}, save, result, &copy);
        kept.Close();
        EXPECT_EQ(result.EntryCount, 30000);
        EXPECT_EQ(testutil::ReadBytes(output), copy.Bytes);
        EXPECT_GT(copy.Bytes.size(), std::size_t{1} << 20);

        TStripOutput discarded;
        discarded.Strip(catalogue, output, TStripRun{}, save, result);
        discarded.Discard();
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    TStripOutput uncreated;
    TStripResult result;
    uncreated.Strip(catalogue, dir.Path() / "missing" / "de.po.tmp", TStripRun{}, TSaveOptions{}, result);
    EXPECT_THROW(uncreated.Discard(), EFCreateError);
}

} // namespace
