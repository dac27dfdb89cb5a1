// The kinds of auto comment, what stripping does with each line, and loading that keeps
// only what stripping leaves.
#include "TestUtil.h"

#include <gmock/gmock.h>

#include <random>
#include <string>
#include <vector>

using namespace poparser;
using testutil::MemorySource;
using testutil::ToUtf16;
using testutil::ToUtf8;

namespace {

// Every field is named because a default TStripOptions strips the four kinds: a field left out
// here would fall back to its own default. The designators must stay in the order in which the
// struct declares the fields.
constexpr TStripOptions kNothing{
    .Extracted = false, .References = false, .Previous = false, .Other = false, .LineNumbers = false};

// References stay switched off, so "#:" lines are kept and lose just their numbers. With
// References on as well, the whole line would go.
TStripOptions LineNumbersOnly()
{
    TStripOptions options = kNothing;
    options.LineNumbers = true;
    return options;
}

// The comment lists of the one entry that the text holds, as the parser reads it.
TPoEntry ParseOne(const std::string& text)
{
    // Reads the first entry and no further, so the text should hold one.
    TPoParser parser;
    MemorySource source(text, 1 << 16);
    TTextFile file(source);
    const TPoEntry* entry = parser.ReadNextEntry(file);
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // So the failure is recorded here, and the test below keeps a null pointer from being
    // followed.
    EXPECT_NE(entry, nullptr);
    // The entry is copied out while the parser and the file are still alive, so the caller does
    // not depend on these locals.
    return entry != nullptr ? *entry : TPoEntry{};
}

// Each line's kind, in UTF-8 and in UTF-16 alike, and the parser puts exactly the
// lines of a kind into AutoCommentList.
TEST(CommentKinds, KindOfEachLineIsTheParsersClassification)
{
    struct Case {
        std::string line;
        TAutoCommentKind kind;
    };
    // What follows the "#" decides. A blank or nothing makes a translator comment, yet a tab with
    // text after it is of the kind Other. U+00A0 does not count as a blank, so that line is Other
    // too. Blanks in front of the "#" do not matter.
    const Case cases[] = {
        {"#. extracted", TAutoCommentKind::Extracted},
        {"#.", TAutoCommentKind::Extracted},
        {"#.no blank", TAutoCommentKind::Extracted},
        {"#: src/a.c:12", TAutoCommentKind::References},
        {"#:", TAutoCommentKind::References},
        {"#| msgid \"old\"", TAutoCommentKind::Previous},
        {"#|", TAutoCommentKind::Previous},
        {"#TODO check", TAutoCommentKind::Other},
        {"## note", TAutoCommentKind::Other},
        {"#\xC3\xA4 umlaut", TAutoCommentKind::Other},
        {"#\xC2\xA0nbsp", TAutoCommentKind::Other},
        {"#!", TAutoCommentKind::Other},
        {"  \t#. blanks around \r ", TAutoCommentKind::Extracted},
        // Not auto comments: translator comments, a lone "#", flags, obsolete lines.
        {"# translator", TAutoCommentKind::None},
        {"#", TAutoCommentKind::None},
        {"#   ", TAutoCommentKind::None},
        {"#\t", TAutoCommentKind::None},
        {"#\tafter a tab", TAutoCommentKind::Other},
        {"#, fuzzy", TAutoCommentKind::None},
        {"#~ msgid \"x\"", TAutoCommentKind::None},
        {"#~| msgid \"x\"", TAutoCommentKind::None},
        {"#~. kept", TAutoCommentKind::None},
        {"msgid \"x\"", TAutoCommentKind::None},
        {"\"#. a string\"", TAutoCommentKind::None},
        {"", TAutoCommentKind::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(AutoCommentKind(c.line), c.kind);
        EXPECT_EQ(AutoCommentKind(ToUtf16(c.line)), c.kind);
        // An obsolete line would make the message that follows obsolete too.
        if (c.line.empty() || c.line.find('#') == std::string::npos || c.line[0] == '"' || c.line[0] == 'm' ||
            c.line.starts_with("#~"))
            continue;
        // The comment line needs a message to belong to. Translator comments and flags take this
        // path as well and must leave the list empty.
        const TPoEntry entry = ParseOne(c.line + "\nmsgid \"m\"\nmsgstr \"\"\n");
        EXPECT_EQ(entry.AutoCommentList.size(), c.kind == TAutoCommentKind::None ? 0u : 1u);
    }
}

struct LineCase {
    std::string line;
    TStripAction action;
    std::string rewritten; // with Rewrite
};

// Each line of a table is one entry's, in order, under the options.
void ExpectActions(const TStripOptions& options, const std::vector<LineCase>& lines)
{
    // One stripper sees the whole table because it remembers the files that the entry has already
    // named. The order of the lines is therefore part of the test: "#: a.c:5" is dropped just
    // because an earlier line named a.c.
    TCommentStripper stripper(options);
    for (const LineCase& c : lines) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(stripper.StripLine(c.line), c.action);
        if (c.action == TStripAction::Rewrite) {
            // The new text is read right after the line it belongs to, before the next line is
            // handed in.
            EXPECT_EQ(stripper.Rewritten(), c.rewritten);
        }
    }
}

TEST(CommentKinds, EachKindGoesOnlyWhenItIsNamed)
{
    // The last four lines are a translator comment, a lone "#", flags and an obsolete line. They
    // are not auto comments, so they stay under every set of options below.
    const std::vector<std::string> lines = {"#. e", "#: r.c:1", "#| msgid \"p\"", "#TODO o",        "## o",
                                            "# t",  "#",        "#, c-format",    "#~| msgid \"h\""};
    struct Case {
        const char* name;
        TStripOptions options;
        // Must have as many values as there are lines, since it is indexed by line without a
        // check.
        std::vector<bool> dropped; // per line
    };
    TStripOptions extracted = kNothing;
    extracted.Extracted = true;
    TStripOptions references = kNothing;
    references.References = true;
    TStripOptions previous = kNothing;
    previous.Previous = true;
    TStripOptions other = kNothing;
    other.Other = true;
    // Where both apply, dropping wins over rewriting: the reference line goes as a whole.
    TStripOptions referencesOverLineNumbers = references;
    referencesOverLineNumbers.LineNumbers = true;
    const Case cases[] = {
        {"all", TStripOptions{}, {true, true, true, true, true, false, false, false, false}},
        {"nothing", kNothing, {false, false, false, false, false, false, false, false, false}},
        {"extracted", extracted, {true, false, false, false, false, false, false, false, false}},
        {"references", references, {false, true, false, false, false, false, false, false, false}},
        {"previous", previous, {false, false, true, false, false, false, false, false, false}},
        {"other", other, {false, false, false, true, true, false, false, false, false}},
        {"references,line-numbers",
         referencesOverLineNumbers,
         {false, true, false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LineCase> expected;
        // The expected action is Drop or Keep, without Rewrite: the one row with line numbers
        // switched on drops the references altogether.
        for (std::size_t i = 0; i < lines.size(); ++i)
            expected.push_back({lines[i], c.dropped[i] ? TStripAction::Drop : TStripAction::Keep, ""});
        ExpectActions(c.options, expected);
    }
}

TEST(CommentKinds, LineNumbersGoFromReferences)
{
    struct Case {
        const char* name;
        std::vector<LineCase> entry;
    };
    // A number goes only from the end of a reference: a.c:12:5 becomes a.c, while b:1.c:2 becomes
    // b:1.c. A line that would not change is Keep and not Rewrite, and ":12" stays because no file
    // name would be left. Files named on an earlier line count too: after "#: c.c", the line "#:
    // c.c d.c:9" becomes "#: d.c".
    const Case cases[] = {
        {"each file once, first-seen order",
         {{"#: src/a.c:12 src/a.c:40 src/b.c:3", TStripAction::Rewrite, "#: src/a.c src/b.c"}}},
        {"Windows paths", {{"#: C:\\src\\a.c:12 D:\\b.c", TStripAction::Rewrite, "#: C:\\src\\a.c D:\\b.c"}}},
        {"a colon in the file name", {{"#: a:b.c:3", TStripAction::Rewrite, "#: a:b.c"}}},
        {"a column goes with the line", {{"#: a.c:12:5 b:1.c:2", TStripAction::Rewrite, "#: a.c b:1.c"}}},
        {"no line numbers at all", {{"#: a.c b.c C:\\x.c", TStripAction::Keep, ""}}},
        {"a colon without digits", {{"#: a.c: b.c:x", TStripAction::Keep, ""}}},
        {"no file before the colon", {{"#: :12", TStripAction::Keep, ""}}},
        {"no reference", {{"#:", TStripAction::Keep, ""}, {"#:   ", TStripAction::Keep, ""}}},
        {"tabs and no blank after the marker", {{"#:a.c:1\tb.c:2", TStripAction::Rewrite, "#: a.c b.c"}}},
        {"blanks around the line stay", {{"  #: a.c:1  \r", TStripAction::Rewrite, "  #: a.c  \r"}}},
        {"non-ASCII file names", {{"#: dä/ü.c:7 😀.c:1", TStripAction::Rewrite, "#: dä/ü.c 😀.c"}}},
        {"several lines of one entry",
         {{"#: a.c:1 b.c:2", TStripAction::Rewrite, "#: a.c b.c"},
          {"#: a.c:5", TStripAction::Drop, ""},
          {"#: c.c", TStripAction::Keep, ""},
          {"#: c.c d.c:9", TStripAction::Rewrite, "#: d.c"},
          {"#: b.c", TStripAction::Drop, ""}}},
        {"other kinds stay", {{"#. a.c:1", TStripAction::Keep, ""}, {"# a.c:1", TStripAction::Keep, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new stripper from the call, so files named in one row do not affect the
        // next.
        ExpectActions(LineNumbersOnly(), c.entry);
    }
}

TEST(CommentKinds, EachEntryHasItsOwnFiles)
{
    // A new stripper is ready for its first entry without a call to StartEntry.
    TCommentStripper stripper(LineNumbersOnly());
    EXPECT_EQ(stripper.StripLine("#: a.c:1"), TStripAction::Rewrite);
    EXPECT_EQ(stripper.StripLine("#: a.c:2"), TStripAction::Drop);
    // Forgets the files of the entry before. Without this call the next line would be dropped,
    // like the same line just above, and the second entry would lose its reference.
    stripper.StartEntry();
    EXPECT_EQ(stripper.StripLine("#: a.c:2"), TStripAction::Rewrite);
    EXPECT_EQ(stripper.Rewritten(), "#: a.c");
}

// A line made of pieces that stress the rules: every kind, references with and without
// numbers, odd names, blanks.
std::string RandomCommentLine(std::mt19937& random)
{
    // "#:" stands three times so that about three lines in ten are references, the kind with the
    // most rules.
    static const char* const starts[] = {"#.", "#:", "#:", "#:", "#|", "#TODO", "##", "#", "# ", "#,"};
    // The same few files come back with different numbers, so one entry often names a file twice.
    // Others have a colon in the name, no name at all, no digits after the colon, or a column.
    static const char* const references[] = {
        "a.c", "a.c:1", "a.c:22", "b.c:3", "C:\\x\\a.c:4", "a:b.c:5", ":6", "ü.c:7", "a.c:", "d.c:8:9", "😀"};
    std::string line = starts[random() % std::size(starts)];
    // Zero to four references. With zero, the marker stands alone.
    const unsigned count = random() % 5;
    for (unsigned i = 0; i < count; ++i) {
        line += random() % 4 == 0 ? "\t" : " ";
        line += references[random() % std::size(references)];
    }
    return line;
}

// The UTF-16 list filter and the line rule agree; stripping what stripping left changes
// nothing; the files that stay are those of the entry, each once.
TEST(CommentKinds, ListFilterAgreesWithTheLineRule)
{
    std::mt19937 random(20270102);
    for (int round = 0; round < 3000; ++round) {
        TStripOptions options;
        options.Extracted = random() % 2 == 0;
        // On in one round of three, so that in most rounds the reference lines survive and can be
        // rewritten.
        options.References = random() % 3 == 0;
        options.Previous = random() % 2 == 0;
        options.Other = random() % 2 == 0;
        options.LineNumbers = random() % 2 == 0;
        std::vector<std::string> lines(random() % 6);
        for (std::string& line : lines)
            line = RandomCommentLine(random);

        // One stripper for the round, since the lines stand for one entry. Its answers in UTF-8
        // are the expectation for the list filter, which works in UTF-16.
        TCommentStripper byLine(options);
        TStringList expected;
        for (const std::string& line : lines) {
            // Keep takes the line as it was and Rewrite takes the new text. Drop adds nothing.
            const TStripAction action = byLine.StripLine(line);
            if (action == TStripAction::Keep)
                expected.push_back(ToUtf16(line));
            else if (action == TStripAction::Rewrite)
                expected.push_back(ToUtf16(byLine.Rewritten()));
        }
        // The list is filled by hand and not by the parser, so it also holds translator comments
        // and flags. The filter must leave those alone, as the line rule does.
        TPoEntry entry;
        for (const std::string& line : lines)
            entry.AutoCommentList.push_back(ToUtf16(line));
        StripAutoComments(entry, options);
        SCOPED_TRACE(testing::Message() << "lines: " << testing::PrintToString(lines));
        ASSERT_EQ(entry.AutoCommentList, expected);

        // The first pass has already taken the numbers and the repeated files, so a second one
        // must find nothing to do.
        TPoEntry again = entry;
        StripAutoComments(again, options);
        ASSERT_EQ(again.AutoCommentList, entry.AutoCommentList);

        // Names are unique just when the numbers go and the references stay. Without LineNumbers a
        // file may well appear twice, and with References there is nothing left to look at.
        if (options.LineNumbers && !options.References) {
            std::vector<std::string> files;
            for (const std::u16string& line : entry.AutoCommentList) {
                if (AutoCommentKind(line) != TAutoCommentKind::References)
                    continue;
                // Two characters are the marker "#:". The random lines have no blanks in front of
                // it, so cutting at a fixed place is enough, and reading by words treats tabs and
                // blanks alike.
                std::istringstream words(ToUtf8(line.substr(2)));
                for (std::string file; words >> file;) {
                    EXPECT_EQ(std::find(files.begin(), files.end(), file), files.end()) << file;
                    files.push_back(file);
                }
            }
        }
    }
}

// Loading with strip options stores what stripping the fully loaded entries leaves,
// "#~|" lines of obsolete entries included as they stand.
TEST(CommentKinds, LoadingKeepsOnlyWhatStrippingLeaves)
{
    // Holds a header that names the charset, a message with every kind of comment, comments
    // without a message, and an obsolete entry with an old msgid.
    const std::string catalogue = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                  "# translator\n#\n#. extracted\n#: a.c:1 b.c:2\n#: a.c:3\n#, c-format\n"
                                  "#TODO later\n## note\n#| msgid \"old\"\nmsgid \"one\"\nmsgstr \"eins\"\n\n"
                                  "#: c.c:4\n#. only comments\n\n"
                                  "#~| msgid \"older\"\n#~ msgid \"gone\"\n#~ msgstr \"weg\"\n";
    // Loaded once without options. For each choice its entries are stripped afterwards, to compare
    // with entries that were stripped while loading.
    TPoEntryList full;
    MemorySource fullSource(catalogue, 1 << 16);
    ASSERT_EQ(full.LoadFrom(fullSource), 0);

    std::mt19937 random(7);
    // Three fixed choices make sure that the defaults, nothing at all and line numbers alone are
    // covered. The thirty random ones come from 32 combinations and may repeat.
    std::vector<TStripOptions> choices = {TStripOptions{}, kNothing, LineNumbersOnly()};
    for (int i = 0; i < 30; ++i)
        choices.push_back(
            {random() % 2 == 0, random() % 2 == 0, random() % 2 == 0, random() % 2 == 0, random() % 2 == 0});
    for (const TStripOptions& options : choices) {
        SCOPED_TRACE(testing::Message() << options.Extracted << options.References << options.Previous
                                        << options.Other << options.LineNumbers);
        TPoEntryList stripped;
        MemorySource source(catalogue, 1 << 16);
        ASSERT_EQ(stripped.LoadFrom(source, TLoadOptions{.Strip = options}), 0);
        // Stripping takes comment lines, not entries. With different counts the walk below would
        // pair entries that do not belong together.
        ASSERT_EQ(stripped.EntryCount(), full.EntryCount());
        const TPoEntry* want = full.FindFirst();
        const TPoEntry* got = stripped.FindFirst();
        // Both lists advance in step and the loop stops at the end of the shorter one. The two
        // null checks after it make sure that both ended together.
        for (; want != nullptr && got != nullptr; want = full.FindNext(want), got = stripped.FindNext(got)) {
            // Works on a copy, because the full list serves as the reference for the other choices
            // too.
            TPoEntry expected = *want;
            StripAutoComments(expected, options);
            EXPECT_EQ(got->AutoCommentList, expected.AutoCommentList);
            // These lists and the flags are compared with the entry before stripping: no option
            // may touch them.
            EXPECT_EQ(got->UserCommentList, want->UserCommentList);
            EXPECT_EQ(got->HistCommentList, want->HistCommentList);
            EXPECT_EQ(got->Flags, want->Flags);
        }
        EXPECT_EQ(want, nullptr);
        EXPECT_EQ(got, nullptr);
    }
    // Makes sure that the catalogue really put a "#~|" line into HistCommentList. Otherwise the
    // comparison of that list above could pass with nothing in it.
    bool previousOfObsolete = false;
    for (const TPoEntry* entry = full.FindFirst(); entry != nullptr; entry = full.FindNext(entry))
        previousOfObsolete = previousOfObsolete || (entry->Obsolete && !entry->HistCommentList.empty() &&
                                                    entry->HistCommentList[0] == u"#~| msgid \"older\"");
    EXPECT_TRUE(previousOfObsolete);
}

} // namespace
