/*
 * Pins down, byte for byte, the text that a TPoEntry writes to a stream, along with the two
 * routines behind it, EscapePoString and FindWrapPosition. Table tests build an entry with
 * MakeEntry, pass it through Written or WrittenWith into a memory stream and compare the bytes
 * with those that Lines assembles. Random entries are checked against WrittenByTheRoutines, a
 * second and slower rendering made of the public routines, so a change to the format has to be
 * made in both. Further tests cover how requests reach the stream, what a short write leaves
 * behind, and clearing and copying an entry.
 */
#include "Generators.h"
#include "TestUtil.h"

#include <gmock/gmock.h>

#include <clocale>
#include <functional>
#include <initializer_list>
#include <random>

using namespace poparser;
using testutil::GeneratedEntry;
using testutil::GeneratedText;
using testutil::LocaleGuard;
using testutil::MemoryStream;

namespace {

// Writes with the default options, which the tests below show to be a width of 70 and CR LF line
// ends. A failed write would escape as an exception and end the calling test.
std::string Written(const TPoEntry& entry)
{
    MemoryStream stream;
    entry.WriteToStream(stream);
    return stream.Bytes;
}

// Every line followed by CR LF; the caller lists the final empty line too.
std::string Lines(std::initializer_list<std::string_view> lines)
{
    std::string text;
    for (const auto line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Sets the two texts and leaves the rest as a new entry has it, so a case states just what it
// changes. A U+0000 in id parts the msgid from its plural, and one in str parts the plural forms.
TPoEntry MakeEntry(std::u16string_view id, std::u16string_view str)
{
    TPoEntry entry;
    entry.MsgId = id;
    entry.MsgStr = str;
    return entry;
}

// The count is of units as passed, not of UTF-16 code units: Repeat of U+1F600 with a count of 35
// gives 70 code units, because each such character is a surrogate pair.
std::u16string Repeat(std::u16string_view unit, std::size_t count)
{
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Makes a std::u16string from a literal that holds U+0000.
template <std::size_t N>
std::u16string WithNul(const char16_t (&literal)[N])
{
    // The explicit length keeps the U+0000 units inside the literal, where construction from the
    // pointer alone would stop at the first one. Subtracting 1 drops just the terminator the
    // compiler adds, so a literal "a\0" gives two units and, as a msgstr, an empty last form.
    return std::u16string(literal, N - 1);
}

// One row of a table test. The entry is made by a function because most rows need several
// assignments, which fit in a lambda inside the initializer list.
struct EntryCase {
    const char* name;
    std::function<TPoEntry()> make;
    std::string expected;
};

// Uses EXPECT, so that one wrong row does not hide the ones after it; the trace names the row that
// failed.
void ExpectWritten(const std::vector<EntryCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Written(c.make()), c.expected);
    }
}

} // namespace

// One example for each shape an entry can take. The "pieces" row shows that a text shorter than
// the width is still cut: the msgid has 49 units, yet its last space, at position 44, lies beyond
// half of 70, so "again" goes to a line of its own.
TEST(WriteToStream, WorkedExamples)
{
    ExpectWritten({
        {"translator and auto comments, fuzzy",
         [] {
             // The flag line comes from Fuzzy and not from a comment list, and it is expected
             // below the automatic comments and directly above the msgid.
             TPoEntry e = MakeEntry(u"Hello", u"Hallo");
             e.UserCommentList = {u"# Greeting shown at start"};
             e.AutoCommentList = {u"#: forms/start.xml:12"};
             e.Fuzzy = true;
             return e;
         },
         Lines({"# Greeting shown at start", "#: forms/start.xml:12", "#, fuzzy", "msgid \"Hello\"",
                "msgstr \"Hallo\"", ""})},
        {"plural", [] { return MakeEntry(WithNul(u"%d file\0%d files"), WithNul(u"%d Datei\0%d Dateien")); },
         Lines({"msgid \"%d file\"", "msgid_plural \"%d files\"", "msgstr[0] \"%d Datei\"",
                "msgstr[1] \"%d Dateien\"", ""})},
        {"header",
         [] {
             // With an empty msgid the value starts under an empty string on the keyword's line,
             // and each LF ends a piece, so every header field gets its own line.
             return MakeEntry(u"", u"Project-Id-Version: demo\nContent-Type: text/plain; charset=UTF-8\n");
         },
         Lines({"msgid \"\"", "msgstr \"\"", "\"Project-Id-Version: demo\\n\"",
                "\"Content-Type: text/plain; charset=UTF-8\\n\"", ""})},
        {"pieces",
         [] {
             return MakeEntry(
                 u"The quick brown fox jumps over the lazy dog again",
                 u"Der schnelle braune Fuchs springt wieder über den faulen Hund und läuft dann davon");
         },
         Lines({"msgid \"The quick brown fox jumps over the lazy dog \"", "\"again\"",
                "msgstr \"Der schnelle braune Fuchs springt wieder über den faulen Hund und \"",
                "\"läuft dann davon\"", ""})},
        {"obsolete",
         [] {
             // The msgid "##1" must not show up in the output: for an obsolete entry the "#~"
             // lines of HistCommentList stand in place of msgid and msgstr.
             TPoEntry e = MakeEntry(u"##1", u"");
             e.Obsolete = true;
             e.HistCommentList = {u"#~ msgid \"Old\"", u"#~ msgstr \"Alt\""};
             return e;
         },
         Lines({"#~ msgid \"Old\"", "#~ msgstr \"Alt\"", ""})},
        {"escapes",
         [] {
             // The second literal is split after \x01 because a hexadecimal escape takes in every
             // hex digit that follows; \x01A would be the single unit U+001A.
             return MakeEntry(u"Tab\tand \"quotes\" and back\\slash\r\n", u"x\x01"
                                                                          u"A y\x01\rB");
         },
         Lines({R"(msgid "Tab\tand \"quotes\" and back\\slash\r\n")", R"(msgstr "x\001A y\001\rB")", ""})},
    });
}

// Rows at the borders of the format: empty parts, U+0000 in unexpected places, blank comments,
// values one unit either side of the width, and surrogates. A new entry has an empty msgid and
// therefore takes the header form, which gives three lines of empty strings and not two.
TEST(WriteToStream, EdgeCases)
{
    ExpectWritten({
        {"new entry", [] { return TPoEntry(); }, Lines({"msgid \"\"", "msgstr \"\"", "\"\"", ""})},
        {"plural id, empty translation", [] { return MakeEntry(WithNul(u"one\0many"), u""); },
         Lines({"msgid \"one\"", "msgid_plural \"many\"", "msgstr[0] \"\"", ""})},
        {"empty last form", [] { return MakeEntry(WithNul(u"one\0many"), WithNul(u"a\0")); },
         Lines({"msgid \"one\"", "msgid_plural \"many\"", "msgstr[0] \"a\"", "msgstr[1] \"\"", ""})},
        {"forms without plural id", [] { return MakeEntry(u"id", WithNul(u"a\0b\0c")); },
         Lines({"msgid \"id\"", "msgstr[0] \"a\"", "msgstr[1] \"b\"", "msgstr[2] \"c\"", ""})},
        {"second NUL of the id", [] { return MakeEntry(WithNul(u"a\0b\0c"), WithNul(u"x\0y")); },
         Lines({"msgid \"a\"", R"(msgid_plural "b\0c")", "msgstr[0] \"x\"", "msgstr[1] \"y\"", ""})},
        {"eleven forms",
         [] {
             // An octal escape takes at most three digits, so "\0001" is U+0000 followed by the
             // digit 1. The string holds the forms 0 to 10, and the last index, msgstr[10], needs
             // two digits.
             return MakeEntry(WithNul(u"a\0b"),
                              WithNul(u"0\0001\0002\0003\0004\0005\0006\0007\0008\0009\00010"));
         },
         Lines({"msgid \"a\"", "msgid_plural \"b\"", "msgstr[0] \"0\"", "msgstr[1] \"1\"", "msgstr[2] \"2\"",
                "msgstr[3] \"3\"", "msgstr[4] \"4\"", "msgstr[5] \"5\"", "msgstr[6] \"6\"", "msgstr[7] \"7\"",
                "msgstr[8] \"8\"", "msgstr[9] \"9\"", "msgstr[10] \"10\"", ""})},
        {"empty id, plural forms", [] { return MakeEntry(u"", WithNul(u"a\0b")); },
         Lines({"msgid \"\"", "msgstr[0] \"a\"", "msgstr[1] \"b\"", ""})},
        {"obsolete with comments and fuzzy",
         [] {
             // Comments and the flag line survive on an obsolete entry, while the msgid and the
             // text "ignored" are left out.
             TPoEntry e = MakeEntry(u"##2", u"ignored");
             e.Obsolete = true;
             e.Fuzzy = true;
             e.UserCommentList = {u"# kept"};
             e.AutoCommentList = {u"#. auto"};
             e.HistCommentList = {u"#~ msgid \"a\"", u"#~ msgstr \"b\""};
             return e;
         },
         Lines({"# kept", "#. auto", "#, fuzzy", "#~ msgid \"a\"", "#~ msgstr \"b\"", ""})},
        {"obsolete with nothing in its lists",
         [] {
             // Nothing is left to write but the blank line that closes an entry.
             TPoEntry e = MakeEntry(u"##3", u"");
             e.Obsolete = true;
             return e;
         },
         Lines({""})},
        {"blank comment lists",
         [] {
             // A list whose joined text is blank after trimming writes nothing, not even an empty
             // line, wherever in the entry it would stand.
             TPoEntry e = MakeEntry(u"a", u"b");
             e.UserCommentList = {u"", u"  ", u"\t"};
             e.AutoCommentList = {u""};
             e.HistCommentList = {u" "};
             return e;
         },
         Lines({"msgid \"a\"", "msgstr \"b\"", ""})},
        {"comment block trimmed as a whole",
         [] {
             // Trimming works on the joined block and not on each line. The empty first and last
             // lines, the indent before "# first" and the spaces after "#  last" go, while the
             // space at the end of the middle line stays.
             TPoEntry e = MakeEntry(u"a", u"b");
             e.UserCommentList = {u"", u"  # first", u"# mid  dle ", u"#  last  ", u""};
             return e;
         },
         Lines({"# first", "# mid  dle ", "#  last", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"comment lines not escaped",
         [] {
             // Quotes and backslashes in a comment go out as they are; just the conversion to
             // UTF-8 applies, here two bytes for U+00E4 and four for U+1F600.
             TPoEntry e = MakeEntry(u"a", u"b");
             e.AutoCommentList = {u"#. \"q\" \\ \u00E4\U0001F600"};
             return e;
         },
         Lines({"#. \"q\" \\ \xC3\xA4\xF0\x9F\x98\x80", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"one control unit", [] { return MakeEntry(u"\x01", u"x"); },
         Lines({R"(msgid "\001")", "msgstr \"x\"", ""})},
        {"CR LF at the end", [] { return MakeEntry(u"a", u"line\r\n"); },
         Lines({"msgid \"a\"", R"(msgstr "line\r\n")", ""})},
        {"LF alone", [] { return MakeEntry(u"\n", u"ab\ncd"); },
         Lines({R"(msgid "\n")", R"(msgstr "ab\n")", "\"cd\"", ""})},
        {"first LF before position 3", [] { return MakeEntry(u"a", u"a\nbc\nd"); },
         Lines({"msgid \"a\"", R"(msgstr "a\nbc\n")", "\"d\"", ""})},
        {"70 units, one piece", [] { return MakeEntry(Repeat(u"x", 70), u""); },
         Lines({"msgid \"" + std::string(70, 'x') + "\"", "msgstr \"\"", ""})},
        {"71 units, two pieces", [] { return MakeEntry(Repeat(u"x", 71), u"y"); },
         Lines({"msgid \"" + std::string(70, 'x') + "\"", "\"x\"", "msgstr \"y\"", ""})},
        {"header form wraps", [] { return MakeEntry(u"", Repeat(u"h", 75)); },
         Lines({"msgid \"\"", "msgstr \"\"", "\"" + std::string(70, 'h') + "\"", "\"hhhhh\"", ""})},
        {"control run begins the next piece", [] { return MakeEntry(Repeat(u"a", 68) + u"\t\x01zz", u""); },
         Lines({"msgid \"" + std::string(68, 'a') + "\"", R"("\t\001zz")", "msgstr \"\"", ""})},
        {"width counts UTF-16 units",
         [] { return MakeEntry(Repeat(u"\u00E4", 71), Repeat(u"\U0001F600", 35) + u"!"); },
         [] {
             // The limit counts UTF-16 units and not bytes or characters. Seventy times U+00E4 is
             // 70 units in 140 bytes, and 35 times U+1F600 is 70 units too, so both values are cut
             // there and one character moves to the next line.
             std::string ae;
             for (int i = 0; i < 70; ++i)
                 ae += "\xC3\xA4";
             std::string smile;
             for (int i = 0; i < 35; ++i)
                 smile += "\xF0\x9F\x98\x80";
             return Lines({"msgid \"" + ae + "\"", "\"\xC3\xA4\"", "msgstr \"" + smile + "\"", "\"!\"", ""});
         }()},
        {"no cut inside a surrogate pair", [] { return MakeEntry(Repeat(u"a", 69) + u"\U0001F600b", u""); },
         Lines({"msgid \"" + std::string(69, 'a') + "\"",
                "\"\xF0\x9F\x98\x80"
                "b\"",
                "msgstr \"\"", ""})},
        {"unpaired surrogate",
         [] {
             // Half a surrogate pair has no UTF-8 form and is written as U+FFFD, the bytes EF BF
             // BD. The literal is split so that the b is not read as one more hex digit.
             return MakeEntry(u"a\xD800"
                              u"b",
                              u"\xDC00");
         },
         Lines({"msgid \"a\xEF\xBF\xBD"
                "b\"",
                "msgstr \"\xEF\xBF\xBD\"", ""})},
    });
}

// The flag line goes below the automatic comments, except that "#|" lines at the very end of those
// comments stay beneath it, next to the msgid they belong to.
TEST(WriteToStream, FlagLine)
{
    // Every entry gets one "#:" comment, so the rows also show where the flag line stands relative
    // to it.
    const auto flagged = [](bool fuzzy, TStringList flags) {
        TPoEntry e = MakeEntry(u"a", u"b");
        e.AutoCommentList = {u"#: src.c:1"};
        e.Fuzzy = fuzzy;
        e.Flags = std::move(flags);
        return e;
    };
    ExpectWritten({
        {"fuzzy only", [&] { return flagged(true, {}); },
         Lines({"#: src.c:1", "#, fuzzy", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"fuzzy first",
         [&] {
             // The fuzzy mark is a member of its own and is expected first; the other flags follow
             // in list order.
             return flagged(true, {u"c-format", u"no-wrap"});
         },
         Lines({"#: src.c:1", "#, fuzzy, c-format, no-wrap", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"other flags only", [&] { return flagged(false, {u"python-format"}); },
         Lines({"#: src.c:1", "#, python-format", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"no flags", [&] { return flagged(false, {}); },
         Lines({"#: src.c:1", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"previous msgid stays directly above the msgid",
         [&] {
             // The run of "#|" lines at the end, two lines here, moves as a whole and keeps its
             // order; "#. note" stays above the flag line.
             TPoEntry e = flagged(true, {u"c-format"});
             e.AutoCommentList = {u"#. note", u"#| msgctxt \"c\"", u"#| msgid \"old\""};
             return e;
         },
         Lines({"#. note", "#, fuzzy, c-format", "#| msgctxt \"c\"", "#| msgid \"old\"", "msgid \"a\"",
                "msgstr \"b\"", ""})},
        {"previous msgid not at the end of the comments",
         [&] {
             // Just a run at the end of the list is set apart. Here "#. note" comes last, so the
             // "#|" line keeps its place and the flag line follows both.
             TPoEntry e = flagged(true, {});
             e.AutoCommentList = {u"#| msgid \"old\"", u"#. note"};
             return e;
         },
         Lines({"#| msgid \"old\"", "#. note", "#, fuzzy", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"previous msgid without flags",
         [&] {
             // Without a flag line there is nothing to put in between, and the comments come out
             // in list order.
             TPoEntry e = flagged(false, {});
             e.AutoCommentList = {u"#: a.c:1", u"#| msgid \"old\""};
             return e;
         },
         Lines({"#: a.c:1", "#| msgid \"old\"", "msgid \"a\"", "msgstr \"b\"", ""})},
        {"obsolete keeps flags before its lines",
         [&] {
             TPoEntry e = flagged(true, {u"c-format"});
             e.Obsolete = true;
             e.HistCommentList = {u"#~ msgid \"a\""};
             return e;
         },
         Lines({"#: src.c:1", "#, fuzzy, c-format", "#~ msgid \"a\"", ""})},
    });
}

// The member Obsolete alone chooses the form. A msgid starting with "##" is written like any other
// when the mark is not set, and a marked entry loses its msgid and msgstr even without that
// prefix. On a regular entry the "#~" lines follow the translation.
TEST(WriteToStream, ObsoleteMarkDecidesNotThePrefix)
{
    ExpectWritten({
        {"msgid beginning with ##",
         [] {
             TPoEntry e = MakeEntry(u"##1", u"x");
             e.HistCommentList = {u"#~ msgid \"old\""};
             return e;
         },
         Lines({"msgid \"##1\"", "msgstr \"x\"", "#~ msgid \"old\"", ""})},
        {"regular entry keeps #~ lines after its translation",
         [] {
             TPoEntry e = MakeEntry(WithNul(u"a\0b"), WithNul(u"c\0d"));
             e.UserCommentList = {u"# u"};
             e.HistCommentList = {u"#~ msgid \"p\"", u"#~ msgstr \"q\""};
             return e;
         },
         Lines({"# u", "msgid \"a\"", "msgid_plural \"b\"", "msgstr[0] \"c\"", "msgstr[1] \"d\"",
                "#~ msgid \"p\"", "#~ msgstr \"q\"", ""})},
        {"marked entry without the prefix",
         [] {
             TPoEntry e = MakeEntry(u"plain", u"x");
             e.Obsolete = true;
             e.HistCommentList = {u"#~ msgid \"plain\""};
             return e;
         },
         Lines({"#~ msgid \"plain\"", ""})},
    });
}

// Control characters other than tab, LF and CR become octal escapes of exactly three digits, so a
// digit after them cannot be taken as part of the escape: U+0001 and then 7 gives \0017. U+0000 is
// shortened to \0 unless an octal digit follows, in which case it is \000.
TEST(EscapePoString, EscapesThatReadBackWhateverFollows)
{
    struct Case {
        std::u16string text;
        bool withQuotes;
        std::u16string_view expected;
    };
    // The row with two U+0000 and a 0 shows both forms: the first is followed by U+0000 and
    // becomes \0, the second is followed by the digit and becomes \000, then comes the 0 itself.
    // An 8 is no octal digit, so \08 needs no padding. U+007F, U+0085 and U+FEFF pass unchanged.
    const Case cases[] = {
        {u"", true, u"\"\""},
        {u"", false, u""},
        {u"plain text", false, u"plain text"},
        {u"plain", true, u"\"plain\""},
        {u"\"\\", false, uR"(\"\\)"},
        {u"\\n\\x41", false, uR"(\\n\\x41)"},
        {u"\t\n\r", false, uR"(\t\n\r)"},
        {u"\x01\x08\x0B\x0C\x0E\x1B\x1F", false, uR"(\001\010\013\014\016\033\037)"},
        {u"x\x01"
         u"A",
         false, uR"(x\001A)"},
        {u"\x01\rB", false, uR"(\001\rB)"},
        {u"\x01\nB", false, uR"(\001\nB)"},
        {u"\x1B[2J", false, uR"(\033[2J)"},
        {u"\x01"
         u"7",
         false, uR"(\0017)"},
        {u"\x02x41", false, uR"(\002x41)"},
        {WithNul(u"\0"), false, uR"(\0)"},
        {WithNul(u"\0"
                 u"1"),
         false, uR"(\0001)"},
        {WithNul(u"\0"
                 u"7"),
         false, uR"(\0007)"},
        {WithNul(u"\0"
                 u"8"),
         false, uR"(\08)"},
        {WithNul(u"\0n\0t\0x"), false, uR"(\0n\0t\0x)"},
        {WithNul(u"\0\0"
                 u"0"),
         true, uR"("\0\0000")"},
        {u"\x7F\u0085\u00E4\u20AC\U0001F600\uFEFF", false, u"\x7F\u0085\u00E4\u20AC\U0001F600\uFEFF"},
        {u"a'b?c", false, u"a'b?c"},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the expected text serves as the label.
        SCOPED_TRACE(testutil::ToUtf8(c.expected));
        EXPECT_EQ(EscapePoString(c.text, c.withQuotes), c.expected);
    }
}

// The result is the number of UTF-16 units in the first piece. The rows cover the rules in turn:
// an LF first, then the last space beyond half the width, then the width itself, which moves back
// so as not to follow a control character or split a surrogate pair.
TEST(FindWrapPosition, CutRules)
{
    const std::u16string pair = u"\U0001F600";
    struct Case {
        const char* name;
        std::u16string text;
        std::int32_t width;
        std::int32_t expected;
    };
    // For "a\nbc\nd" the first LF is at position 2, too early to cut at, so the last LF within the
    // width decides: 5. For 35 units a and then pairs, a cut at 70 would fall inside a pair, so it
    // is 69. Moving back must not reach 0: seventy control characters are cut at 70, and at width
    // 1 a leading pair is kept whole, giving 2, more than the width.
    const Case cases[] = {
        {"empty", u"", 70, 0},
        {"one unit", u"a", 70, 1},
        {"70 units", Repeat(u"x", 70), 70, 70},
        {"71 units", Repeat(u"x", 71), 70, 70},
        {"long text", Repeat(u"x", 100000), 70, 70},
        {"LF alone", u"\n", 70, 1},
        {"first LF at 3", u"ab\ncd", 70, 3},
        {"first LF at 2: last LF within limit", u"a\nbc\nd", 70, 5},
        {"first LF at 1: last LF within limit", u"\n" + Repeat(u"a", 40) + u"\n" + Repeat(u"b", 40), 70, 42},
        {"first LF at 1, none after it within limit", u"\n" + Repeat(u"a", 80) + u"\n", 70, 1},
        {"LF at the limit", Repeat(u"a", 69) + u"\nb", 70, 70},
        {"LF beyond the limit", Repeat(u"a", 70) + u"\n", 70, 70},
        {"LF ends text", u"abc\n", 70, 4},
        {"last space beyond half", u"The quick brown fox jumps over the lazy dog again", 70, 44},
        {"space at 36", Repeat(u"a", 35) + u" " + Repeat(u"b", 40), 70, 36},
        {"space at 35 not used", Repeat(u"a", 34) + u" " + Repeat(u"b", 40), 70, 70},
        {"space rule in a short text", Repeat(u"a", 40) + u" b", 70, 41},
        {"space at the limit", Repeat(u"a", 69) + u" b", 70, 70},
        {"space beyond the limit", Repeat(u"a", 70) + u" b", 70, 70},
        {"control run moves the cut", Repeat(u"a", 68) + u"\t\tzz", 70, 68},
        {"CR before LF beyond the limit", Repeat(u"a", 69) + u"\r\n", 70, 69},
        {"NUL at the cut", Repeat(u"a", 69) + WithNul(u"\0b"), 70, 69},
        {"control before the space cut", Repeat(u"a", 40) + u"\x01 " + Repeat(u"b", 40), 70, 42},
        {"only controls before the cut", Repeat(u"\x01", 70) + u"a", 70, 70},
        {"single control", u"\x01", 70, 1},
        {"pair across the limit", Repeat(u"a", 69) + pair + u"b", 70, 69},
        {"pair at the limit", Repeat(u"a", 68) + pair + u"b", 70, 70},
        {"pairs after odd start", Repeat(u"a", 35) + Repeat(pair, 40), 70, 69},
        {"pairs only", Repeat(pair, 40), 70, 70},
        {"pair ends the text", Repeat(u"a", 68) + pair, 70, 70},
        {"unpaired high surrogate at the end", u"ab\xD800", 70, 3},
        {"high surrogate at the limit",
         Repeat(u"a", 69) + u"\xD800"
                            u"b",
         70, 69},
        {"pair after control run", Repeat(u"a", 66) + pair + u"\x01\x01" + u"c", 70, 68},
        {"width 1 keeps a pair whole", pair + u"a", 1, 2},
        {"width 1", u"ab", 1, 1},
        {"narrow width", u"abc def", 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindWrapPosition(c.text, c.width), c.expected);
    }
}

// Over random texts, the pieces cover the text exactly, each one within the limit, and
// none ends between the halves of a surrogate pair.
TEST(FindWrapPosition, PiecesCoverTextWithoutSplittingPairs)
{
    // The fixed seed makes a failing round come up again in the next run with the same standard
    // library.
    std::mt19937 random(20240601);
    // The two lone halves are in the pool on purpose. Drawn one after the other, U+D800 and U+DC00
    // form a pair, so pairs also arise from separate picks.
    const std::u16string pool[] = {u"a",          u"b",      u" ",           u"\n",     u"\t",
                                   u"\x01",       u"\r",     WithNul(u"\0"), u"\u00E4", u"\U0001F600",
                                   u"\U0010FFFF", u"\xD800", u"\xDC00"};
    // Both bounds of the distribution are inclusive, hence the size less 1.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::uniform_int_distribution<int> length(0, 400);
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        // The length is drawn once, in the initializer. It counts picks, so a text can have up to
        // 800 units when pairs are drawn.
        for (int n = length(random); n > 0; --n)
            text += pool[pick(random)];
        std::u16string_view rest = text;
        std::size_t covered = 0;
        while (!rest.empty()) {
            const std::int32_t n = FindWrapPosition(rest, 70);
            // Fatal on purpose: a result of 0 would leave rest as it is and the loop would not
            // end.
            ASSERT_GE(n, 1);
            ASSERT_LE(n, 70);
            const auto size = static_cast<std::size_t>(n);
            // Just a high half followed by a low half counts as a split; a lone half may end a
            // piece. The size check comes first because rest[size] does not exist once the piece
            // reaches the end.
            const bool splitsPair = size < rest.size() && rest[size - 1] >= 0xD800 &&
                                    rest[size - 1] <= 0xDBFF && rest[size] >= 0xDC00 && rest[size] <= 0xDFFF;
            ASSERT_FALSE(splitsPair) << "round " << round << " at " << covered + size;
            covered += size;
            rest.remove_prefix(size);
        }
        EXPECT_EQ(covered, text.size());
        // The empty text gives 0, the one result below 1. Callers that loop over pieces have to
        // allow for it, as the do loop in WrittenByTheRoutines does.
        EXPECT_EQ(FindWrapPosition(u"", 70), 0);
    }
}

// A value of over a million units, written in one go and put together again from its lines. It
// holds just ASCII letters and spaces, so bytes equal UTF-16 units and no escape has to be undone.
TEST(WriteToStream, LongValueIsCutIntoPiecesThatJoinToIt)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> word(1, 12);
    std::u16string value;
    while (value.size() < 1000000) {
        value.append(static_cast<std::size_t>(word(random)), u'w');
        value += u' ';
    }
    // A run of 1000 letters without a space, longer than the width, forces cuts at the full 70
    // units at the end of the value.
    value += Repeat(u"z", 1000);
    const std::string bytes = Written(MakeEntry(u"id", value));
    // Ends after the keyword and its space, so that the first piece starts with its quote just as
    // the lines below it do.
    const std::string_view prefix = "msgid \"id\"\r\nmsgstr ";
    ASSERT_EQ(bytes.substr(0, prefix.size()), prefix);
    std::string joined;
    std::size_t pos = prefix.size();
    // The last two bytes are the blank line that closes the entry; they are left for the check
    // after the loop.
    while (pos < bytes.size() - 2) {
        const std::size_t end = bytes.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string_view line = std::string_view(bytes).substr(pos, end - pos);
        // Two quotes and at least one character make 3 bytes; two quotes and a full piece of 70
        // make 72.
        ASSERT_GE(line.size(), 3u);
        ASSERT_LE(line.size(), 72u);
        ASSERT_EQ(line.front(), '"');
        ASSERT_EQ(line.back(), '"');
        joined += line.substr(1, line.size() - 2);
        pos = end + 2;
    }
    EXPECT_EQ(bytes.substr(pos), "\r\n");
    // Equal texts show that cutting neither drops nor doubles a unit, the space at which a line
    // was cut included.
    EXPECT_EQ(testutil::ToUtf16(joined), value);
}

namespace {

// Records every write request, so that tests can see how the writer calls the stream.
class RecordingStream : public TByteStream {
public:
    std::size_t Write(const void* data, std::size_t count) override
    {
        Requests.emplace_back(static_cast<const char*>(data), count);
        // Reports the whole count as written, so the writer sees no short write and goes on to its
        // next request.
        return count;
    }
    std::vector<std::string> Requests;
};

} // namespace

// The number of requests matters here and not just the bytes: one for a text of any length, none
// for an empty one. StreamWriteLine makes a separate request for the line end.
TEST(StreamWrite, OneWritePerNonEmptyTextAsUtf8)
{
    struct Case {
        std::u16string text;
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {u"", {}},
        {u"abc", {"abc"}},
        {u"\u00E4\u20AC\U0001F600", {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"}},
        {u"\xD800x\xDFFF", {"\xEF\xBF\xBDx\xEF\xBF\xBD"}},
        {WithNul(u"a\0b"), {std::string("a\0b", 3)}},
        {Repeat(u"\u00E4", 300000), {[] {
             // 300,000 units make 600,000 bytes, expected in a single request. The short text in
             // the next row checks that a large one leaves nothing behind for later calls.
             std::string s;
             for (int i = 0; i < 300000; ++i)
                 s += "\xC3\xA4";
             return s;
         }()}},
        {u"after a large text", {"after a large text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(c.text.substr(0, 20)));
        // A new stream for each row, since the recorder keeps adding to its list.
        RecordingStream stream;
        StreamWrite(stream, c.text);
        EXPECT_EQ(stream.Requests, c.requests);
    }
    RecordingStream lines;
    StreamWriteLine(lines, u"x");
    StreamWriteLine(lines, u"");
    EXPECT_EQ(lines.Requests, (std::vector<std::string>{"x", "\r\n", "\r\n"}));
}

// The msgstr is a single U+0000, which means two empty forms, so empty values turn up where a
// careless writer would pass on a request of no bytes.
TEST(WriteToStream, NeverHandsTheStreamAnEmptyRequest)
{
    TPoEntry entry = MakeEntry(WithNul(u"a\0b"), WithNul(u"\0"));
    entry.UserCommentList = {u"# c"};
    entry.Fuzzy = true;
    RecordingStream stream;
    entry.WriteToStream(stream);
    std::string joined;
    for (const auto& request : stream.Requests) {
        EXPECT_FALSE(request.empty());
        // The requests are joined before the comparison, so the test does not fix how the writer
        // divides its output.
        joined += request;
    }
    EXPECT_EQ(joined, Lines({"# c", "#, fuzzy", "msgid \"a\"", "msgid_plural \"b\"", "msgstr[0] \"\"",
                             "msgstr[1] \"\"", ""}));
}

namespace {

// An entry with most members set to something other than their defaults. It is built anew on each
// call, so tests can also use it as the expected value after they have worked on another copy.
TPoEntry RichEntry()
{
    // The U+0000 at the end of the msgstr adds a third form, an empty one, which
    // LeavesTheEntryUnchangedAndRepeats expects as msgstr[2].
    TPoEntry e = MakeEntry(WithNul(u"one \u00E4\0many \U0001F600"), WithNul(u"eins\0viele\0"));
    e.UserCommentList = {u"# translator"};
    e.AutoCommentList = {u"#. extracted", u"#: file.c:10"};
    e.HistCommentList = {u"#~ msgid \"gone\""};
    e.Flags = {u"c-format"};
    e.Fuzzy = true;
    e.IdEntry = 7;
    e.IdLine = 42;
    return e;
}

// Compares member by member with EXPECT, so a failure shows which members differ and reports them
// together.
void ExpectSameEntry(const TPoEntry& a, const TPoEntry& b)
{
    EXPECT_EQ(a.UserCommentList, b.UserCommentList);
    EXPECT_EQ(a.AutoCommentList, b.AutoCommentList);
    EXPECT_EQ(a.HistCommentList, b.HistCommentList);
    EXPECT_EQ(a.IdEntry, b.IdEntry);
    EXPECT_EQ(a.IdLine, b.IdLine);
    EXPECT_EQ(a.MsgId, b.MsgId);
    EXPECT_EQ(a.MsgStr, b.MsgStr);
    EXPECT_EQ(a.Fuzzy, b.Fuzzy);
    EXPECT_EQ(a.Flags, b.Flags);
    EXPECT_EQ(a.Obsolete, b.Obsolete);
}

} // namespace

// Clear is compared with a newly made entry and not with literal values, so the two cannot drift
// apart. An IdEntry of -1, not 0, is the value of an entry that has not been given one.
TEST(TPoEntry, NewAndClearedEntriesAreEmpty)
{
    const TPoEntry fresh;
    EXPECT_TRUE(fresh.UserCommentList.empty());
    EXPECT_TRUE(fresh.AutoCommentList.empty());
    EXPECT_TRUE(fresh.HistCommentList.empty());
    EXPECT_EQ(fresh.IdEntry, -1);
    EXPECT_EQ(fresh.IdLine, 0);
    EXPECT_TRUE(fresh.MsgId.empty());
    EXPECT_TRUE(fresh.MsgStr.empty());
    EXPECT_FALSE(fresh.Fuzzy);
    EXPECT_TRUE(fresh.Flags.empty());
    EXPECT_FALSE(fresh.Obsolete);

    TPoEntry used = RichEntry();
    // RichEntry leaves this mark off, so it is set here to give Clear something to reset.
    used.Obsolete = true;
    used.Clear();
    ExpectSameEntry(used, fresh);
}

TEST(TPoEntry, AssignMakesAnIndependentCopy)
{
    // Built by a function so that the expected value shares nothing with source or copy.
    const auto obsoleteRich = [] {
        TPoEntry e = RichEntry();
        e.Obsolete = true;
        return e;
    };
    // An obsolete entry keeps its comments and flags; its "#~" lines stand for the texts.
    const std::string obsoleteBytes = Lines(
        {"# translator", "#. extracted", "#: file.c:10", "#, fuzzy, c-format", "#~ msgid \"gone\"", ""});
    TPoEntry source = obsoleteRich();

    // The target starts with content of its own, two user comments against one in the source, so
    // an Assign that appended or kept old lines would be noticed.
    TPoEntry copy = MakeEntry(u"old", u"alt");
    copy.UserCommentList = {u"# to be replaced", u"# and this"};
    copy.AutoCommentList = {u"#. gone"};
    copy.Flags = {u"no-wrap"};
    copy.Assign(source);
    ExpectSameEntry(copy, obsoleteRich());
    EXPECT_EQ(Written(copy), obsoleteBytes);

    // Changes the copy in different ways, by adding, clearing, overwriting and appending; the
    // source must show none of it.
    copy.UserCommentList.push_back(u"# added");
    copy.AutoCommentList.clear();
    copy.HistCommentList[0] = u"#~ changed";
    copy.Flags.push_back(u"no-wrap");
    copy.MsgId += u"x";
    copy.Obsolete = false;
    ExpectSameEntry(source, obsoleteRich());
    EXPECT_EQ(Written(source), obsoleteBytes);

    // Assigning an entry to itself must not empty it. The x added above tells the copy's text from
    // the source's.
    copy.Assign(copy);
    EXPECT_EQ(copy.MsgId, source.MsgId + u"x");
}

// Written twice from a const entry: the second run would differ if writing moved lines out of the
// lists, such as the "#|" lines set apart for the flag line, or kept anything from the first run.
TEST(WriteToStream, LeavesTheEntryUnchangedAndRepeats)
{
    const TPoEntry entry = RichEntry();
    const std::string expected =
        Lines({"# translator", "#. extracted", "#: file.c:10", "#, fuzzy, c-format", "msgid \"one \xC3\xA4\"",
               "msgid_plural \"many \xF0\x9F\x98\x80\"", "msgstr[0] \"eins\"", "msgstr[1] \"viele\"",
               "msgstr[2] \"\"", "#~ msgid \"gone\"", ""});
    EXPECT_EQ(Written(entry), expected);
    EXPECT_EQ(Written(entry), expected);
    ExpectSameEntry(entry, RichEntry());
}

// A stream that takes fewer bytes than asked for must end the write with an Exception whose
// message is in the user's language. The bytes that did fit stay in the stream.
TEST(WriteToStream, ShortWriteRaisesAndKeepsWhatWasWritten)
{
    KALVANE_POSIX_ONLY();
    const TPoEntry entry = RichEntry();
    const std::string full = Written(entry);
    struct Case {
        const char* locale;
        const char* language;
        std::u16string_view message;
    };
    const Case cases[] = {
        {"C", nullptr, u"Error when writing to stream."},
        {"de_DE.UTF-8", "de", u"Fehler beim Schreiben in den Datenstrom."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Holds the locale for this round of the loop; it must outlive the writes, since the
        // message is looked up when the failure is raised.
        const LocaleGuard locale(c.locale, c.language);
        ASSERT_TRUE(locale.Ok()) << locale.Missing();
        // Checks the translation by itself first, so that a catalog that was not found is not
        // mistaken for a fault of the writer.
        ASSERT_EQ(Translate(u"Error when writing to stream."), c.message);
        // Tries every length short of the full text, so the failure falls in each part of the
        // entry in turn, the final line end included.
        for (std::size_t limit = 0; limit < full.size(); ++limit) {
            SCOPED_TRACE(limit);
            MemoryStream stream(limit);
            try {
                entry.WriteToStream(stream);
                // Reached just when the write returned normally. It records a failure without
                // throwing, so the catch below does not swallow it.
                ADD_FAILURE() << "no failure raised";
            } catch (const Exception& failure) {
                EXPECT_EQ(failure.ClassName(), "Exception");
                EXPECT_EQ(failure.Message(), c.message);
            }
            EXPECT_EQ(stream.Bytes, full.substr(0, limit));
        }
    }
    // The border case: room for exactly the full text is enough and raises nothing.
    MemoryStream exact(full.size());
    entry.WriteToStream(exact);
    EXPECT_EQ(exact.Bytes, full);
}

namespace {

// The text form said with nothing but the writer routines, step by step as the entry's
// writing is specified: what the writer assembles in one buffer must equal it byte for
// byte.
std::string WrittenByTheRoutines(const TPoEntry& e, std::int32_t width = 70)
{
    MemoryStream out;
    // Joins the list and trims the result as one text; a blank block writes nothing at all.
    const auto block = [&](const TStringList& list) {
        const std::u16string text = StringListText(list);
        if (!Trim(text).empty())
            StreamWriteLine(out, Trim(text));
    };
    // Writes one keyword with its value. In the header form the keyword's line holds an empty
    // string and the pieces start below it.
    const auto value = [&](std::u16string_view keyword, std::u16string_view rest, bool header) {
        StreamWrite(out, std::u16string(keyword) + u" ");
        if (header)
            StreamWriteLine(out, u"\"\"");
        // The body runs once even for an empty value: the wrap position is then 0, an empty pair
        // of quotes is written and the loop ends. With a plain while loop the keyword would be
        // left without a string.
        do {
            const auto n = static_cast<std::size_t>(FindWrapPosition(rest, width));
            StreamWriteLine(out, EscapePoString(rest.substr(0, n), true));
            rest.remove_prefix(n);
        } while (!rest.empty());
    };
    block(e.UserCommentList);
    TStringList before = e.AutoCommentList;
    TStringList previous;
    // Takes "#|" lines off the end of the automatic comments until another line turns up, and just
    // when there will be a flag line to stand between. Inserting at the front restores their
    // order, as they are taken off last to first.
    while ((e.Fuzzy || !e.Flags.empty()) && !before.empty() && before.back().starts_with(u"#|")) {
        previous.insert(previous.begin(), before.back());
        before.pop_back();
    }
    block(before);
    if (e.Fuzzy || !e.Flags.empty()) {
        std::u16string flags = u"#,";
        if (e.Fuzzy)
            flags += u" fuzzy,";
        for (const auto& flag : e.Flags)
            flags += u" " + flag + u",";
        // Every flag was added with a comma after it, and the condition above guarantees at least
        // one, so this removes the last flag's comma and not the one of "#,". From "#, fuzzy,
        // c-format," it leaves "#, fuzzy, c-format".
        flags.pop_back();
        StreamWriteLine(out, flags);
    }
    block(previous);
    if (e.Obsolete) {
        block(e.HistCommentList);
    } else {
        // Just the first U+0000 parts msgid and plural. A later one stays in the plural text and
        // is escaped, so a, b and c with U+0000 between them give the plural b\0c.
        const std::size_t separator = e.MsgId.find(u'\0');
        if (separator == std::u16string::npos) {
            value(u"msgid", e.MsgId, false);
        } else {
            value(u"msgid", std::u16string_view(e.MsgId).substr(0, separator), false);
            value(u"msgid_plural", std::u16string_view(e.MsgId).substr(separator + 1), false);
        }
        // Indexed forms are used if either text holds a U+0000: a plural msgid with an empty
        // msgstr still gives msgstr[0], and several forms without a plural msgid are numbered too.
        if (separator != std::u16string::npos || e.MsgStr.find(u'\0') != std::u16string::npos) {
            std::u16string_view forms = e.MsgStr;
            // The loop ends after the form that no U+0000 follows, not when the text runs out. So
            // "a" with a U+0000 after it gives msgstr[0] with a and then an empty msgstr[1].
            for (int index = 0;; ++index) {
                const std::size_t end = forms.find(u'\0');
                value(u"msgstr[" + testutil::ToUtf16(std::to_string(index)) + u"]", forms.substr(0, end),
                      false);
                if (end == std::u16string_view::npos)
                    break;
                forms.remove_prefix(end + 1);
            }
        } else {
            // An empty msgid selects the header form, but just here: numbered forms are written
            // the ordinary way even when the msgid is empty.
            value(u"msgstr", e.MsgStr, e.MsgId.empty());
        }
        block(e.HistCommentList);
    }
    StreamWrite(out, u"\r\n");
    return out.Bytes;
}

} // namespace

// Random entries reach combinations of comments, flags and plural forms that the tables do not
// list. ASSERT stops at the first difference, and the trace gives its round.
TEST(WriteToStream, EqualsTheTextFormOfTheWriterRoutines)
{
    std::mt19937 random(424242);
    for (int round = 0; round < 3000; ++round) {
        const TPoEntry e = GeneratedEntry(random);
        SCOPED_TRACE(round);
        ASSERT_EQ(Written(e), WrittenByTheRoutines(e));
    }
}

// The writer's marks of a whole value cut it as the plain scan of FindWrapPosition does
// at every width, the narrowest and those wider than most values included.
TEST(WriteToStream, EqualsTheWriterRoutinesAtAnyWidth)
{
    std::mt19937 random(20270102);
    std::uniform_int_distribution<std::int32_t> narrow(1, 120);
    for (int round = 0; round < 3000; ++round) {
        const TPoEntry e = GeneratedEntry(random);
        // One round in ten uses 10000, under which values are cut by their line breaks and spaces
        // rather than by the width; the others use 1 to 120.
        const std::int32_t width = round % 10 == 0 ? 10000 : narrow(random);
        SCOPED_TRACE(testing::Message() << "round " << round << ", width " << width);
        MemoryStream stream;
        e.WriteToStream(stream, TWriteOptions{.Width = width});
        ASSERT_EQ(stream.Bytes, WrittenByTheRoutines(e, width));
    }
}

namespace {

std::string WrittenWith(const TPoEntry& entry, const TWriteOptions& options)
{
    MemoryStream stream;
    entry.WriteToStream(stream, options);
    return stream.Bytes;
}

} // namespace

// The rules of FindWrapPosition seen through the writer, at a width of 10 where half is 5. In
// "abcdef ghijkl" the space is at position 7 and ends the piece; in "abcd efghijkl" it is at 5,
// which is not beyond half, so the piece runs on to 10 units.
TEST(WriteToStream, ValuesCutAtTheWidthAskedFor)
{
    const std::u16string pair = u"\U0001F600";
    struct Case {
        const char* name;
        std::int32_t width;
        std::u16string value;
        std::vector<std::string> pieces; // the msgstr lines
    };
    // The width applies to the units of the value before escaping: five quotes and five
    // backslashes fill one piece although they take 20 characters on the line. U+0001 as the tenth
    // unit moves the cut to 9 and so opens the next line.
    const Case cases[] = {
        {"exactly the width", 10, u"abcdefghij", {"msgstr \"abcdefghij\""}},
        {"one more than the width", 10, u"abcdefghijk", {"msgstr \"abcdefghij\"", "\"k\""}},
        {"a space beyond half the width", 10, u"abcdef ghijkl", {"msgstr \"abcdef \"", "\"ghijkl\""}},
        {"a space at half the width is not used", 10, u"abcd efghijkl", {"msgstr \"abcd efghi\"", "\"jkl\""}},
        {"an LF ends a piece", 10, u"ab\ncdefghijklm", {"msgstr \"ab\\n\"", "\"cdefghijkl\"", "\"m\""}},
        {"a pair across the cut moves to the next piece",
         10,
         Repeat(u"a", 9) + pair + u"b",
         {"msgstr \"aaaaaaaaa\"", "\"\xF0\x9F\x98\x80"
                                  "b\""}},
        {"a pair at the cut stays",
         10,
         Repeat(u"a", 8) + pair + u"b",
         {"msgstr \"aaaaaaaa\xF0\x9F\x98\x80\"", "\"b\""}},
        {"escapes count one unit each",
         10,
         Repeat(u"\"\\", 5) + u"x",
         {R"(msgstr "\"\\\"\\\"\\\"\\\"\\")", R"("x")"}},
        {"a control character does not end a piece",
         10,
         u"abcdefghi\x01jk",
         {"msgstr \"abcdefghi\"", "\"\\001jk\""}},
        {"an octal escape at the cut reads back",
         10,
         u"abcdefghi\x1B"
         u"7",
         {"msgstr \"abcdefghi\"", "\"\\0337\""}},
        {"a wide width keeps a long value whole",
         200,
         Repeat(u"x", 150),
         {"msgstr \"" + std::string(150, 'x') + "\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The msgid "id" fits any width used here, so just the msgstr lines vary.
        std::string expected = "msgid \"id\"\r\n";
        for (const std::string& piece : c.pieces)
            expected += piece + "\r\n";
        expected += "\r\n";
        EXPECT_EQ(WrittenWith(MakeEntry(u"id", c.value), TWriteOptions{.Width = c.width}), expected);
    }
}

// Without wrapping, as GNU msgcat --no-wrap writes values: whole on the keyword's line,
// or, with an LF before the end, one line to a string under an empty one.
TEST(WriteToStream, NoWrapBreaksOnlyAfterLineBreaks)
{
    const TWriteOptions noWrap{.NoWrap = true};
    // An LF at the very end does not count as one inside: "\n" stays on the keyword's line, while
    // "abc\n\n" has an LF before its end and is written as an empty string, then "abc\n", then
    // "\n".
    const std::vector<EntryCase> cases = {
        {"a long value stays on its line", [] { return MakeEntry(u"id", Repeat(u"word ", 30)); },
         Lines({"msgid \"id\"", "msgstr \"" + testutil::ToUtf8(Repeat(u"word ", 30)) + "\"", ""})},
        {"an LF at the end only", [] { return MakeEntry(u"x\n", u"\n"); },
         Lines({"msgid \"x\\n\"", "msgstr \"\\n\"", ""})},
        {"LFs inside", [] { return MakeEntry(u"a\nb\nc", u"abc\n\n"); },
         Lines({"msgid \"\"", "\"a\\n\"", "\"b\\n\"", "\"c\"", "msgstr \"\"", "\"abc\\n\"", "\"\\n\"", ""})},
        {"an LF first", [] { return MakeEntry(u"\nabc", u""); },
         Lines({"msgid \"\"", "\"\\n\"", "\"abc\"", "msgstr \"\"", ""})},
        {"the header, one line to a string",
         [] { return MakeEntry(u"", u"Project-Id-Version: x\nContent-Type: text/plain; charset=UTF-8\n"); },
         Lines({"msgid \"\"", "msgstr \"\"", "\"Project-Id-Version: x\\n\"",
                "\"Content-Type: text/plain; charset=UTF-8\\n\"", ""})},
        {"an empty header", [] { return MakeEntry(u"", u""); },
         Lines({"msgid \"\"", "msgstr \"\"", "\"\"", ""})},
        {"context and plural forms",
         [] {
             // The choice is made for each value by itself. The msgid "one" stays on its line
             // while its plural is broken up, and of the two forms the first, two LFs, is broken
             // up and the second, 80 letters, is not.
             TPoEntry e = MakeEntry(WithNul(u"one\0two\nlines"), WithNul(u"\n\n\0") + Repeat(u"y", 80));
             e.MsgCtxt = u"c\nd";
             e.HasMsgCtxt = true;
             return e;
         },
         Lines({"msgctxt \"\"", "\"c\\n\"", "\"d\"", "msgid \"one\"", "msgid_plural \"\"", "\"two\\n\"",
                "\"lines\"", "msgstr[0] \"\"", "\"\\n\"", "\"\\n\"",
                "msgstr[1] \"" + std::string(80, 'y') + "\"", ""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrittenWith(c.make(), noWrap), c.expected);
        // The width does not matter without wrapping.
        EXPECT_EQ(WrittenWith(c.make(), TWriteOptions{.Width = 10, .NoWrap = true}), c.expected);
    }
}

namespace {

std::string WrittenWith(const TPoEntry& entry, TLineEnds lineEnds)
{
    MemoryStream stream;
    entry.WriteToStream(stream, lineEnds);
    return stream.Bytes;
}

// The text with every CR LF replaced by LF.
std::string WithLfLineEnds(std::string_view crLf)
{
    // Copies up to each CR LF and puts an LF in its place. A CR that no LF follows is copied as it
    // is, so the check for a leftover CR in ExpectLfFormOf still means something.
    std::string lf;
    for (std::size_t pos = 0; pos < crLf.size();) {
        const std::size_t end = crLf.find("\r\n", pos);
        lf += crLf.substr(pos, end == std::string_view::npos ? end : end - pos);
        // No further line end: substr with npos has already added the rest, so "a\r\nb" gives "a",
        // LF and "b".
        if (end == std::string_view::npos)
            break;
        lf += '\n';
        pos = end + 2;
    }
    return lf;
}

// The LF form is the CR LF form with each line end shortened, and nothing else: a CR in
// a value is written as \r, so no CR is left in it.
void ExpectLfFormOf(const TPoEntry& entry)
{
    const std::string crLf = Written(entry);
    // Shows as well that CR LF is what the writer uses when no line end is named.
    EXPECT_EQ(WrittenWith(entry, TLineEnds::CrLf), crLf);
    const std::string lf = WrittenWith(entry, TLineEnds::Lf);
    EXPECT_EQ(lf, WithLfLineEnds(crLf));
    EXPECT_EQ(lf.find('\r'), std::string::npos);
}

} // namespace

TEST(WriteToStream, LfLineEndsChangeEveryLineEndAndNothingElse)
{
    // Takes the change as a function, so that a row can set further members within its
    // initializer.
    const auto entry = [](std::u16string_view id, std::u16string_view str, auto&& change) {
        TPoEntry e = MakeEntry(id, str);
        change(e);
        return e;
    };
    const auto nothing = [](TPoEntry&) {};
    struct Case {
        const char* name;
        TPoEntry entry;
        std::string lf;
    };
    const Case cases[] = {
        {"new entry", TPoEntry(), "msgid \"\"\nmsgstr \"\"\n\"\"\n\n"},
        {"header form", entry(u"", u"Language: de\nContent-Type: text/plain; charset=UTF-8\n", nothing),
         "msgid \"\"\nmsgstr \"\"\n\"Language: de\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"},
        {"comments, flags and the previous msgid",
         entry(u"a", u"b",
               [](TPoEntry& e) {
                   // The line ends between the lines of one comment block have to change as well,
                   // not just those after a keyword's value. The line of two spaces is inside the
                   // block and is kept; the spaces after "# last" are trimmed.
                   e.UserCommentList = {u"", u"# first", u"  ", u"# last  "};
                   e.AutoCommentList = {u"#. note", u"#| msgid \"old\""};
                   e.Fuzzy = true;
                   e.Flags = {u"c-format"};
               }),
         "# first\n  \n# last\n#. note\n#, fuzzy, c-format\n#| msgid \"old\"\nmsgid \"a\"\nmsgstr \"b\"\n\n"},
        {"CR and CR LF inside values", entry(u"a\rb\r\n", u"\r", nothing),
         "msgid \"a\\rb\\r\\n\"\nmsgstr \"\\r\"\n\n"},
        {"plural with an empty last form", entry(WithNul(u"one\0many"), WithNul(u"eins\0"), nothing),
         "msgid \"one\"\nmsgid_plural \"many\"\nmsgstr[0] \"eins\"\nmsgstr[1] \"\"\n\n"},
        {"values cut into pieces", entry(Repeat(u"x", 71), u"line one\nline two", nothing),
         "msgid \"" + std::string(70, 'x') + "\"\n\"x\"\nmsgstr \"line one\\n\"\n\"line two\"\n\n"},
        {"regular entry with #~ lines",
         entry(u"a", u"b",
               [](TPoEntry& e) {
                   e.HistCommentList = {u"#~ msgid \"p\"", u"#~ msgstr \"q\""};
               }),
         "msgid \"a\"\nmsgstr \"b\"\n#~ msgid \"p\"\n#~ msgstr \"q\"\n\n"},
        {"obsolete entry",
         entry(u"##1", u"",
               [](TPoEntry& e) {
                   e.Obsolete = true;
                   e.UserCommentList = {u"# kept"};
                   e.Fuzzy = true;
                   e.HistCommentList = {u"#~ msgid \"Old\"", u"#~ msgstr \"Alt\""};
               }),
         "# kept\n#, fuzzy\n#~ msgid \"Old\"\n#~ msgstr \"Alt\"\n\n"},
        {"obsolete entry with nothing in its lists",
         entry(u"##2", u"", [](TPoEntry& e) { e.Obsolete = true; }), "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared with bytes spelled out in the row as well as with the CR LF form, so a mistake
        // common to both forms is still found.
        EXPECT_EQ(WrittenWith(c.entry, TLineEnds::Lf), c.lf);
        ExpectLfFormOf(c.entry);
    }
}

// Here the CR LF form serves as the expected value; its own correctness is checked against the
// writer routines above.
TEST(WriteToStream, LfLineEndsOfGeneratedEntries)
{
    std::mt19937 random(8086);
    for (int round = 0; round < 2000; ++round) {
        SCOPED_TRACE(round);
        ExpectLfFormOf(GeneratedEntry(random));
    }
}

TEST(WriteToStream, MessageContextStandsRightBeforeTheMsgid)
{
    // Sets the text and the mark together, since HasMsgCtxt and not the text decides whether there
    // is a msgctxt line.
    const auto withContext = [](std::u16string_view context, TPoEntry e) {
        e.MsgCtxt = context;
        e.HasMsgCtxt = true;
        return e;
    };
    // The last space within 70 units is the one after "its", at position 69, so the line ends
    // there and "last space" follows on the next.
    const std::u16string longContext = u"A context long enough to be cut like every other value is cut "
                                       u"at its last space";
    ExpectWritten({
        {"after the comments, the flag line and the previous msgid",
         [&] {
             TPoEntry e = withContext(u"menu", MakeEntry(u"Open", u"Öffnen"));
             e.UserCommentList = {u"# note"};
             e.AutoCommentList = {u"#: a.c:1", u"#| msgctxt \"menu\"", u"#| msgid \"Opn\""};
             e.Fuzzy = true;
             return e;
         },
         Lines({"# note", "#: a.c:1", "#, fuzzy", "#| msgctxt \"menu\"", "#| msgid \"Opn\"",
                "msgctxt \"menu\"", "msgid \"Open\"", "msgstr \"Öffnen\"", ""})},
        {"an empty context is a context", [&] { return withContext(u"", MakeEntry(u"Open", u"")); },
         Lines({"msgctxt \"\"", "msgid \"Open\"", "msgstr \"\"", ""})},
        {"no context: no line, whatever the text",
         [&] {
             // A context text without the mark has no effect on the output.
             TPoEntry e = MakeEntry(u"Open", u"");
             e.MsgCtxt = u"stale";
             return e;
         },
         Lines({"msgid \"Open\"", "msgstr \"\""}) + "\r\n"},
        {"escaped as msgid is",
         [&] {
             // The LF ends the first piece, and U+0001 before the A is written as \001, the same
             // as in a msgid. The literal is split to keep the A out of the hex escape.
             return withContext(u"tab\there \"q\" back\\slash\nline\x01"
                                u"A",
                                MakeEntry(u"x", u"y"));
         },
         Lines({"msgctxt \"tab\\there \\\"q\\\" back\\\\slash\\n\"", "\"line\\001A\"", "msgid \"x\"",
                "msgstr \"y\"", ""})},
        {"cut as msgid is",
         [&] {
             TPoEntry e = withContext(longContext, MakeEntry(longContext, u""));
             return e;
         },
         Lines({"msgctxt \"A context long enough to be cut like every other value is cut at its \"",
                "\"last space\"",
                "msgid \"A context long enough to be cut like every other value is cut at its \"",
                "\"last space\"", "msgstr \"\"", ""})},
        {"plural",
         [&] {
             return withContext(u"files",
                                MakeEntry(WithNul(u"%d file\0%d files"), WithNul(u"%d Datei\0%d Dateien")));
         },
         Lines({"msgctxt \"files\"", "msgid \"%d file\"", "msgid_plural \"%d files\"",
                "msgstr[0] \"%d Datei\"", "msgstr[1] \"%d Dateien\"", ""})},
        {"an empty msgid with a context is no header: msgstr in the ordinary form",
         [&] { return withContext(u"c", MakeEntry(u"", u"Language: de\n")); },
         Lines({"msgctxt \"c\"", "msgid \"\"", "msgstr \"Language: de\\n\"", ""})},
        {"obsolete: its lines hold the context",
         [&] {
             // The context is not written from its member here; the "#~" lines already hold it,
             // and a second msgctxt line would be wrong.
             TPoEntry e = withContext(u"c", MakeEntry(u"##1", u""));
             e.Obsolete = true;
             e.HistCommentList = {u"#~ msgctxt \"c\"", u"#~ msgid \"Old\"", u"#~ msgstr \"Alt\""};
             return e;
         },
         Lines({"#~ msgctxt \"c\"", "#~ msgid \"Old\"", "#~ msgstr \"Alt\"", ""})},
    });
}

// An entry marked CommentOnly has no msgid or msgstr, and its closing blank line depends on
// something having been written. If nothing was, the output is empty, unlike that of an obsolete
// entry with empty lists, which still writes its blank line.
TEST(WriteToStream, BlockOfCommentsAloneIsItsLinesOrNothing)
{
    const auto block = [](TStringList user, TStringList automatic) {
        TPoEntry e;
        e.CommentOnly = true;
        e.UserCommentList = std::move(user);
        e.AutoCommentList = std::move(automatic);
        return e;
    };
    ExpectWritten({
        {"comments",
         [&] {
             return block({u"# one", u"# two"}, {u"#. three"});
         },
         Lines({"# one", "# two", "#. three", ""})},
        {"a stray flag line",
         [&] {
             // A flag alone is content enough for the block to be written and closed.
             TPoEntry e = block({}, {});
             e.Flags = {u"c-format"};
             return e;
         },
         Lines({"#, c-format", ""})},
        {"fuzzy",
         [&] {
             // The rule for "#|" lines holds here too: they go below the flag line even though no
             // msgid follows.
             TPoEntry e = block({}, {u"#| msgid \"old\""});
             e.Fuzzy = true;
             return e;
         },
         Lines({"#, fuzzy", "#| msgid \"old\"", ""})},
        {"emptied by stripping", [&] { return block({}, {}); }, ""},
        {"only blank lines left",
         [&] {
             // Lines that are blank after trimming count as nothing, so not even the closing line
             // is written.
             return block({u"", u"  "}, {});
         },
         ""},
        {"no msgid even with texts set",
         [&] {
             // The mark decides and not the texts: msgid and msgstr are left out although both are
             // set.
             TPoEntry e = block({u"# kept"}, {});
             e.MsgId = u"x";
             e.MsgStr = u"y";
             return e;
         },
         Lines({"# kept", ""})},
    });
}
