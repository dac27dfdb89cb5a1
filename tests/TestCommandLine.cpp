// The splitter of a Windows command line into the tool's arguments, and what the
// arguments ask the tool to do.
#include "CommandLine.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using kalvane::ParseArguments;
using kalvane::SplitCommandLine;
using kalvane::TAction;
using kalvane::TInvocation;
using kalvane::TLineEndChoice;
using kalvane::TRefusal;
using Args = std::vector<std::u16string>;

// One row of the split table. The line is a whole command line, program name included, and it
// carries its own length, so it can hold a U+0000 in the middle.
struct Case {
    std::u16string line;
    // The program's name is left out: "kalvane de.po" expects just de.po, and "kalvane" alone
    // expects an empty list.
    Args expect;
};

TEST(CommandLine, SplitsAsWindowsProgramsDo)
{
    using namespace std::string_literals;
    // The rows that hold U+0000 need the s suffix: built from a plain literal, the string would
    // end at the first zero and the text after it would not reach the splitter. The literal with
    // control characters is cut after \x01 and \x1F because a hex escape takes in the hex digits
    // that follow: "\x01b" in one piece would be the single code unit U+001B, not U+0001 and a b.
    const Case cases[] = {
        {u"", {}},
        {u"kalvane", {}},
        {u"kalvane de.po", {u"de.po"}},
        {u"  kalvane \t de.po  ", {u"de.po"}},
        // Quotes alone are an empty argument; as the only argument, none at all.
        {u"kalvane \"\"", {}},
        {u"kalvane \"\"\"\"", {}},
        {u"kalvane \"\"  ", {}},
        {u"kalvane \"\" de.po", {u"", u"de.po"}},
        {u"kalvane de.po \"\"", {u"de.po", u""}},
        {u"kalvane \"\" \"\"", {u"", u""}},
        {u"kalvane a \"\" b", {u"a", u"", u"b"}},
        {u"kalvane \"\"de.po", {u"de.po"}},
        {u"kalvane \"\"\"x y\"", {u"x y"}},
        // The rule holds before the program's name as well.
        {u"\"\" kalvane de.po second", {u"de.po", u"second"}},
        // Quoted stretches keep blanks; the quotes are dropped wherever they stand.
        {u"\"C:\\Program Files\\kalvane.exe\" de.po", {u"de.po"}},
        {u"kalvane \"my file.po\" second", {u"my file.po", u"second"}},
        {u"kalvane my\" \"file.po", {u"my file.po"}},
        {u"kalvane a\"\"b x\"\"", {u"ab", u"x"}},
        {u"kalvane \"a\tb\"", {u"a\tb"}},
        {u"kalvane \"unterminated file.po", {u"unterminated file.po"}},
        // No escape character.
        {u"kalvane C:\\dir\\\"x y\" \\\"q\\\"", {u"C:\\dir\\x y", u"\\q\\"}},
        // Every code unit up to U+0020 separates; others do not.
        {u"kalvane\ta\x01"
         u"b\x1F"
         u"c\r\nd",
         {u"a", u"b", u"c", u"d"}},
        {u"kalvane \u3000a\u00A0b", {u"\u3000a\u00A0b"}},
        {u"kalvane \"Übersetzung ä.po\" \U0001F600", {u"Übersetzung ä.po", u"\U0001F600"}},
        // A lone quote at the end opens an empty stretch: an empty argument.
        {u"kalvane a \"", {u"a", u""}},
        {u"kalvane a \"\" \"", {u"a", u"", u""}},
        {u"kalvane \"", {}},
        // The command line ends at U+0000, inside quotes too.
        {u"kalvane a\0b c"s, {u"a"}},
        {u"kalvane \"a\0b\" c"s, {u"a"}},
        {u"kalvane a \"\0 b"s, {u"a", u""}},
    };
    for (const Case& c : cases) {
        // The line goes into the trace as UTF-8, so that a failure names the row it came from in
        // readable form.
        SCOPED_TRACE(testutil::ToUtf8(c.line));
        EXPECT_EQ(SplitCommandLine(c.line), c.expect);
    }
}

// Arguments of every kind, empty ones among them, joined into a command line the way a
// caller would quote them, split back into the same arguments.
TEST(CommandLine, QuotedArgumentsSplitBackProperty)
{
    // A fixed seed and a plain remainder give the same lines on every run and with every library.
    // The standard distributions may turn the same generator output into different numbers from
    // one library to the next.
    std::mt19937 random(20240501);
    // Gives 0 to n - 1. The number n must be above zero, as the remainder would otherwise divide
    // by zero.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // Code units at or below U+0020, which separate arguments outside quotes. U+0000 is missing
    // because it ends the line.
    const std::u16string blanks = u" \t\r\n\x01\x1F";
    // Code units above U+0020, which may stand unquoted. U+3000 and U+00A0 look like blanks but do
    // not separate, and the backslash must come back as it is, even right before a quote. The
    // quote itself is left out: there is no escape for it, so an argument that holds one could not
    // be written.
    const std::u16string others = u"ab\\.:/\u00E4\u3000\u00A0%";
    auto randomChar = [&]() -> std::u16string {
        // One draw in four is a blank, one in four the emoji, and the other half comes from the
        // ordinary characters. The emoji is a surrogate pair of two code units, which is why the
        // lambda returns a string and not a single char16_t.
        switch (pick(4)) {
        case 0:
            return std::u16string(1, blanks[static_cast<std::size_t>(pick(static_cast<int>(blanks.size())))]);
        case 1:
            return u"\U0001F600";
        default:
            return std::u16string(1, others[static_cast<std::size_t>(pick(static_cast<int>(others.size())))]);
        }
    };
    // One to three blanks. At least one is needed, or two arguments would run together into one.
    auto separator = [&]() {
        std::u16string s;
        for (int k = 1 + pick(3); k > 0; --k)
            s += blanks[static_cast<std::size_t>(pick(static_cast<int>(blanks.size())))];
        return s;
    };

    // The round builds the line and the expected list side by side, so the expectation comes from
    // how the line was made and not from a second splitter.
    for (int round = 0; round < 4000; ++round) {
        Args expect;
        // The name comes bare or as a quoted path with a blank in it. Neither form may show up
        // among the arguments, so nothing is added to the expected list here.
        std::u16string line = pick(2) == 0 ? u"kalvane" : u"\"C:\\Program Files\\kalvane.exe\"";
        // Zero to four arguments. With zero, the line may be no more than the program's name.
        for (int n = pick(5); n > 0; --n) {
            // The argument is cut into stretches, each quoted or not; stretches that hold
            // a blank must be quoted, and an empty one is quoted: "" stands for nothing.
            std::u16string argument;
            // The argument as it must come back goes into one string, and the same argument with
            // its quotes into this one. The pieces ab, bare, and a quoted blank followed by c give
            // the argument "ab c", written as ab" c".
            std::u16string written;
            for (int pieces = 1 + pick(3); pieces > 0; --pieces) {
                std::u16string piece;
                // One piece in five is empty, the others have one to four characters.
                for (int k = pick(5) == 0 ? 0 : 1 + pick(4); k > 0; --k)
                    piece += randomChar();
                // An empty piece must be quoted, since an argument made of nothing else would
                // otherwise leave no mark in the line while the expected list counts it. Pieces
                // that need no quotes still get them half of the time, which puts quotes in the
                // middle of arguments.
                bool quote = piece.empty() || pick(2) == 0;
                // A blank outside quotes would cut the argument in two, so one such code unit is
                // enough to force the quotes. The bound is the same U+0020 that the splitter's
                // table uses.
                for (const char16_t c : piece)
                    quote = quote || c <= u' ';
                argument += piece;
                // Two quoted pieces in a row are written as "a""b". The inner quotes close one
                // stretch and open the next, and the result must be ab without a quote in it.
                written += quote ? u"\"" + piece + u"\"" : piece;
            }
            expect.push_back(argument);
            // The separator goes before the argument, so the first one is kept apart from the
            // program's name too.
            line += separator() + written;
        }
        // Blanks at the end of the line must not add an empty argument, so the expected list stays
        // as it is.
        if (pick(3) == 0)
            line += separator();
        // This has to be the last thing added: text after the open quote would belong to its
        // stretch. The blank before the quote keeps it from joining the argument in front, where
        // it would add nothing.
        if (pick(4) == 0) {
            line += u" \""; // open to the end of the line: one more empty argument
            expect.emplace_back();
        }
        // An empty argument that stands alone counts as none, as in the table above. It arises
        // here from a single argument made of empty pieces, or from no argument and the open
        // quote. Two empty arguments stay two.
        if (expect == Args{u""})
            expect.clear();
        SCOPED_TRACE(testutil::ToUtf8(line));
        // The first failing round ends the test, so that one fault does not fill the log with
        // thousands of failures.
        ASSERT_EQ(SplitCommandLine(line), expect);
    }
}

// Paths from and to UTF-8 text, the same on every host.
std::filesystem::path PathOf(const std::string& text)
{
    // The path is built from char8_t because the library reads that type as UTF-8. From plain
    // char, Windows would take the bytes in its narrow code page, and a name such as ä.po would
    // come out wrong.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string TextOf(const std::filesystem::path& path)
{
    // The way back also goes through char8_t, for the same reason. The bytes are then copied one
    // for one into a plain string that can be compared with the tables.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The arguments, each in brackets, for a trace.
std::string Listed(const std::vector<std::string>& arguments)
{
    std::string text;
    // The brackets make an empty argument and a blank at the end visible: an empty text followed
    // by de.po is listed as "[] [de.po] ".
    for (const std::string& argument : arguments)
        text += "[" + argument + "] ";
    return text;
}

// Runs the argument parser on texts written in the tables. The list starts with the first real
// argument, without a program name in front, just as the splitter hands it out.
TInvocation ParseTexts(const std::vector<std::string>& texts)
{
    std::vector<std::filesystem::path> arguments;
    for (const std::string& text : texts)
        arguments.push_back(PathOf(text));
    return ParseArguments(arguments);
}

// What an invocation asks for, as one comparable text; the options that are as without
// them are left out.
std::string Describe(const TInvocation& invocation)
{
    // The enumerator's number is the index here and in the two tables below. An enumerator that is
    // added or moved must get its text at the same place, or the descriptions name the wrong thing
    // or read past the end of the array.
    static const char* const actions[] = {"usage", "help", "version", "process", "refuse"};
    static const char* const lineEnds[] = {"crlf", "lf", "keep"};
    // Refusal texts end in a blank because the refused argument is appended straight after them.
    // The entry at index 0 has no text.
    static const char* const refusals[] = {"",
                                           "unknown option ",
                                           "line-ends value ",
                                           "strip value ",
                                           "width value ",
                                           "contradiction ",
                                           "one catalogue ",
                                           "standard input twice "};
    std::string text = actions[static_cast<int>(invocation.Action)];
    // A refusal is its reason and the argument as the user wrote it, for example "refuse: width
    // value --width=9".
    if (invocation.Action == TAction::Refuse) {
        text +=
            std::string(": ") + refusals[static_cast<int>(invocation.Refusal)] + TextOf(invocation.Refused);
        // The second option is named just where one was recorded. With --check and --stdout the
        // text becomes "refuse: contradiction --stdout with --check".
        if (!invocation.RefusedWith.empty())
            text += " with " + TextOf(invocation.RefusedWith);
    }
    // For other actions the text ends here, so rows for help, version, usage and refusals say
    // nothing about options or catalogues that were read on the way.
    if (invocation.Action != TAction::Process)
        return text;
    // The line ends are written even when they are the default, which is why the shortest
    // description of a run starts with "process crlf".
    text += std::string(" ") + lineEnds[static_cast<int>(invocation.LineEnds)];
    if (invocation.KeepLayout)
        text += " keep-layout";
    // Stripping every kind is the default and is not written. --strip=all therefore leaves no
    // trace, while --strip=all,line-numbers must not count as the default and lists five names.
    if (!kalvane::StripsEveryKind(invocation.Strip)) {
        const poparser::TStripOptions& strip = invocation.Strip;
        std::string kinds;
        // The first element is spelled as std::pair so that the type of the list can be deduced,
        // and the bare braces after it take on that type. The order is fixed here, so a kind that
        // was given twice or out of order appears once and in its place.
        for (const auto& [on, name] : {std::pair{strip.Extracted, "extracted"},
                                       {strip.References, "references"},
                                       {strip.Previous, "previous"},
                                       {strip.Other, "other"},
                                       {strip.LineNumbers, "line-numbers"}})
            kinds += on ? std::string(kinds.empty() ? "" : ",") + name : "";
        text += " strip=" + kinds;
    }
    // A default width is not written either, so this text cannot tell --width=70 from no option at
    // all. DescribeLayout writes the width in both cases.
    if (invocation.Width != kalvane::kDefaultWidth)
        text += " width=" + std::to_string(invocation.Width);
    // These words follow the order of this list and not the order on the command line, so a row
    // has to expect "stdout no-backup" whichever option came first.
    for (const auto& [on, name] : {std::pair{invocation.NoWrap, "no-wrap"},
                                   {invocation.Check, "check"},
                                   {invocation.ToStandardOutput, "stdout"},
                                   {invocation.Quiet, "quiet"},
                                   {invocation.NoBackup, "no-backup"}})
        text += on ? std::string(" ") + name : "";
    // Catalogues keep their order, duplicates included, and an empty path shows as " []".
    for (const std::filesystem::path& catalogue : invocation.Catalogues)
        text += " [" + TextOf(catalogue) + "]";
    return text;
}

// --keep-layout anywhere among the options, and whether an option chose the line ends
// (which the kept layout otherwise takes from each line).
TEST(CommandLine, KeepLayoutAndChosenLineEnds)
{
    // LineEndsGiven is not part of the text that Describe makes, so this table checks it directly.
    // The row with --line-ends=crlf shows why the flag is needed: its value equals the default,
    // and nothing but the flag tells that the user asked for it.
    const struct {
        std::vector<std::string> arguments;
        bool keepLayout;
        bool lineEndsGiven;
    } cases[] = {
        {{"de.po"}, false, false},
        {{"--keep-layout", "de.po"}, true, false},
        {{"de.po", "--keep-layout", "--line-ends=crlf"}, true, true},
        {{"--line-ends=keep", "de.po"}, false, true},
        {{"--", "--keep-layout"}, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::filesystem::path> arguments;
        for (const std::string& argument : c.arguments)
            arguments.push_back(PathOf(argument));
        const TInvocation invocation = ParseArguments(arguments);
        // The trace shows what the parser made of the arguments, not the arguments themselves.
        SCOPED_TRACE(Describe(invocation));
        EXPECT_EQ(invocation.Action, TAction::Process);
        EXPECT_EQ(invocation.KeepLayout, c.keepLayout);
        EXPECT_EQ(invocation.LineEndsGiven, c.lineEndsGiven);
    }
    // An option that takes no value is unknown once it has one, and the refusal names the whole
    // argument with "=yes".
    EXPECT_EQ(Describe(ParseArguments({PathOf("--keep-layout=yes"), PathOf("de.po")})),
              "refuse: unknown option --keep-layout=yes");
}

TEST(CommandLine, ArgumentsAskForWhatTheySay)
{
    struct ArgumentsCase {
        std::vector<std::string> arguments;
        std::string expect;
    };
    // The rows fix an order among the answers. An unknown option or a bad value comes first, then
    // --help or --version, then options that contradict each other, then the number of catalogues.
    // So --check --stdout without a catalogue is a contradiction and not "usage". As a row expects
    // the whole text, an option that was set by mistake and differs from its default fails it too.
    const ArgumentsCase cases[] = {
        // No catalogue.
        {{}, "usage"},
        {{"--"}, "usage"},
        {{"--line-ends=lf"}, "usage"},
        // Catalogues in order, each once as given; an empty argument is a catalogue too.
        {{"de.po"}, "process crlf [de.po]"},
        {{"de.po", "fr.po", "de.po"}, "process crlf [de.po] [fr.po] [de.po]"},
        {{""}, "process crlf []"},
        {{"", "de.po"}, "process crlf [] [de.po]"},
        {{"de.po", "", "fr.po"}, "process crlf [de.po] [] [fr.po]"},
        {{"--", ""}, "process crlf []"},
        // What is not "-" or "--" and a letter is a catalogue.
        {{"-1.po", "--", "x"}, "process crlf [-1.po] [x]"},
        {{"---x", "--1", "-.po", "--=lf"}, "process crlf [---x] [--1] [-.po] [--=lf]"},
        {{"a b.po", "ä.po"}, "process crlf [a b.po] [ä.po]"},
        // The line ends, wherever the option stands; the last one counts.
        {{"--line-ends=crlf", "de.po"}, "process crlf [de.po]"},
        {{"--line-ends=lf", "de.po"}, "process lf [de.po]"},
        {{"de.po", "--line-ends=keep"}, "process keep [de.po]"},
        {{"--line-ends=lf", "de.po", "--line-ends=keep", "fr.po"}, "process keep [de.po] [fr.po]"},
        // "--" ends the options, once: a second "--" is a catalogue.
        {{"--", "--help"}, "process crlf [--help]"},
        {{"--", "--line-ends=lf", "-x"}, "process crlf [--line-ends=lf] [-x]"},
        {{"--line-ends=lf", "--", "--", "--version"}, "process lf [--] [--version]"},
        // --help and --version: the first of them decides, catalogues or not.
        {{"--help"}, "help"},
        {{"--version"}, "version"},
        {{"de.po", "--help", "--version"}, "help"},
        {{"--version", "--help", "de.po"}, "version"},
        {{"--line-ends=lf", "--version"}, "version"},
        {{"--", "--help", "--version"}, "process crlf [--help] [--version]"},
        // Every other option is refused, whatever else the arguments hold; the first
        // refused one is named.
        {{"-x"}, "refuse: unknown option -x"},
        {{"-h"}, "refuse: unknown option -h"},
        {{"de.po", "--bogus", "fr.po"}, "refuse: unknown option --bogus"},
        {{"--Help"}, "refuse: unknown option --Help"},
        {{"--help=x"}, "refuse: unknown option --help=x"},
        {{"--version", "-v"}, "refuse: unknown option -v"},
        {{"-x", "--help"}, "refuse: unknown option -x"},
        {{"--line-endsx=lf"}, "refuse: unknown option --line-endsx=lf"},
        {{"--line-ends"}, "refuse: line-ends value --line-ends"},
        {{"--line-ends="}, "refuse: line-ends value --line-ends="},
        {{"--line-ends=cr", "de.po"}, "refuse: line-ends value --line-ends=cr"},
        {{"--line-ends=LF"}, "refuse: line-ends value --line-ends=LF"},
        {{"--line-ends=lf "}, "refuse: line-ends value --line-ends=lf "},
        {{"--line-ends=lf", "--line-ends=crlff", "-y"}, "refuse: line-ends value --line-ends=crlff"},
        {{"-y", "--line-ends=x"}, "refuse: unknown option -y"},
        // The options of the workflow, each on its own and as users combine them.
        {{"--keep-layout", "de.po"}, "process crlf keep-layout [de.po]"},
        {{"--strip=all", "de.po"}, "process crlf [de.po]"},
        {{"--strip=references", "de.po"}, "process crlf strip=references [de.po]"},
        {{"--strip=extracted,references,previous", "de.po"},
         "process crlf strip=extracted,references,previous [de.po]"},
        {{"--strip=line-numbers", "de.po"}, "process crlf strip=line-numbers [de.po]"},
        {{"--strip=other,line-numbers,other", "de.po"}, "process crlf strip=other,line-numbers [de.po]"},
        {{"--strip=all,line-numbers", "de.po"},
         "process crlf strip=extracted,references,previous,other,line-numbers [de.po]"},
        {{"--strip=previous", "--strip=extracted", "de.po"}, "process crlf strip=extracted [de.po]"},
        {{"--width=79", "de.po"}, "process crlf width=79 [de.po]"},
        {{"--width=10", "--width=10000", "de.po"}, "process crlf width=10000 [de.po]"},
        {{"--width=010", "de.po"}, "process crlf width=10 [de.po]"},
        {{"--no-wrap", "de.po"}, "process crlf no-wrap [de.po]"},
        {{"--width=79", "--no-wrap", "de.po"}, "process crlf width=79 no-wrap [de.po]"},
        {{"--check", "po/de.po", "po/fr.po"}, "process crlf check [po/de.po] [po/fr.po]"},
        {{"--check", "--strip=references", "de.po"}, "process crlf strip=references check [de.po]"},
        {{"--check", "--quiet", "--keep-layout", "de.po"}, "process crlf keep-layout check quiet [de.po]"},
        {{"--stdout", "de.po"}, "process crlf stdout [de.po]"},
        {{"--stdout", "--keep-layout", "--strip=line-numbers", "-"},
         "process crlf keep-layout strip=line-numbers stdout [-]"},
        {{"--stdout", "--no-backup", "--width=79", "de.po"},
         "process crlf width=79 stdout no-backup [de.po]"},
        {{"--keep-layout", "--no-backup", "--quiet", "--line-ends=keep", "a.po", "b.po"},
         "process keep keep-layout quiet no-backup [a.po] [b.po]"},
        // "-" is standard input, and alone it goes to standard output; with --check it
        // may stand beside files.
        {{"-"}, "process crlf stdout [-]"},
        {{"--quiet", "-"}, "process crlf stdout quiet [-]"},
        {{"--check", "-", "de.po"}, "process crlf check [-] [de.po]"},
        {{"--", "-"}, "process crlf stdout [-]"},
        {{"./-"}, "process crlf [./-]"},
        // Options that do not go together, and standard input or output with other
        // than one catalogue, whatever their order.
        {{"--check", "--stdout", "de.po"}, "refuse: contradiction --stdout with --check"},
        {{"--stdout", "de.po", "--check"}, "refuse: contradiction --stdout with --check"},
        {{"--keep-layout", "--width=79", "de.po"}, "refuse: contradiction --width=79 with --keep-layout"},
        {{"--no-wrap", "de.po", "--keep-layout"}, "refuse: contradiction --no-wrap with --keep-layout"},
        {{"--stdout"}, "refuse: one catalogue --stdout"},
        {{"--stdout", "de.po", "fr.po"}, "refuse: one catalogue --stdout"},
        {{"--stdout", "-", "de.po"}, "refuse: one catalogue --stdout"},
        {{"-", "de.po"}, "refuse: one catalogue -"},
        {{"de.po", "-"}, "refuse: one catalogue -"},
        {{"--check", "-", "-"}, "refuse: standard input twice -"},
        {{"--check", "--stdout"}, "refuse: contradiction --stdout with --check"},
        // --help and --version still answer; a bad value still wins over them.
        {{"--check", "--stdout", "--help"}, "help"},
        {{"--stdout", "--version"}, "version"},
        {{"--width=5", "--help"}, "refuse: width value --width=5"},
        // Values that the options do not take.
        {{"--strip", "de.po"}, "refuse: strip value --strip"},
        {{"--strip=", "de.po"}, "refuse: strip value --strip="},
        {{"--strip=references,", "de.po"}, "refuse: strip value --strip=references,"},
        {{"--strip=,references", "de.po"}, "refuse: strip value --strip=,references"},
        {{"--strip=extracted,,other", "de.po"}, "refuse: strip value --strip=extracted,,other"},
        {{"--strip=References", "de.po"}, "refuse: strip value --strip=References"},
        {{"--strip=comments", "de.po"}, "refuse: strip value --strip=comments"},
        {{"--strip=line-numbers ", "de.po"}, "refuse: strip value --strip=line-numbers "},
        {{"--width", "de.po"}, "refuse: width value --width"},
        {{"--width=", "de.po"}, "refuse: width value --width="},
        {{"--width=9", "de.po"}, "refuse: width value --width=9"},
        {{"--width=10001", "de.po"}, "refuse: width value --width=10001"},
        {{"--width=-70", "de.po"}, "refuse: width value --width=-70"},
        {{"--width=+70", "de.po"}, "refuse: width value --width=+70"},
        {{"--width=7e1", "de.po"}, "refuse: width value --width=7e1"},
        {{"--width=99999999999", "de.po"}, "refuse: width value --width=99999999999"},
        {{"--width=79", "--keep-layout", "--width=x"}, "refuse: width value --width=x"},
        {{"--check=yes", "de.po"}, "refuse: unknown option --check=yes"},
        {{"--Quiet", "de.po"}, "refuse: unknown option --Quiet"},
        {{"--no-backups", "de.po"}, "refuse: unknown option --no-backups"},
        // After "--" nothing is refused; an empty argument does not end the options.
        {{"--", "-x"}, "process crlf [-x]"},
        {{"de.po", "", "-x"}, "refuse: unknown option -x"},
        {{"", "--line-ends=lf"}, "process lf []"},
    };
    for (const ArgumentsCase& c : cases) {
        SCOPED_TRACE(Listed(c.arguments));
        // Rows do not depend on each other, so a failed one is reported and the rest still run.
        EXPECT_EQ(Describe(ParseTexts(c.arguments)), c.expect);
    }
}

// The kinds stripped and the cut of values that an invocation asks for, or its refusal.
std::string DescribeLayout(const TInvocation& invocation)
{
    // Refusals read the same as in Describe, so both tables can use the same texts.
    if (invocation.Action == TAction::Refuse)
        return Describe(invocation);
    const poparser::TStripOptions& strip = invocation.Strip;
    std::string text = "strip";
    // The kinds are written out even when they are the default. That shows that no --strip option
    // means the same four kinds as --strip=all, and that line numbers are not among them. The
    // names bring their own leading blank, so nothing has to be put between them.
    for (const auto& [on, name] : {std::pair{strip.Extracted, " extracted"},
                                   {strip.References, " references"},
                                   {strip.Previous, " previous"},
                                   {strip.Other, " other"},
                                   {strip.LineNumbers, " line-numbers"}})
        if (on)
            text += name;
    // The width is written even at its default, so the rows also pin down that it is 70.
    text += " width " + std::to_string(invocation.Width);
    if (invocation.NoWrap)
        text += " no-wrap";
    return text;
}

// Covers the same two options as the table above, but spells out the defaults that Describe leaves
// out.
TEST(CommandLine, StripKindsAndWidthAskForWhatTheySay)
{
    struct LayoutCase {
        std::vector<std::string> arguments;
        std::string expect;
    };
    // The bounds are tried from both sides: 9 and 10001 are refused, 10 and 10000 taken.
    // 4294967376 is 2^32 + 80 and would pass as 80 if the value wrapped around in 32 bits. Leading
    // zeros do not make a number octal: 0079 is 79.
    const LayoutCase cases[] = {
        {{"de.po"}, "strip extracted references previous other width 70"},
        {{"--strip=all", "de.po"}, "strip extracted references previous other width 70"},
        {{"--strip=references", "de.po"}, "strip references width 70"},
        {{"--strip=previous,extracted", "de.po"}, "strip extracted previous width 70"},
        {{"--strip=other,other", "de.po"}, "strip other width 70"},
        {{"--strip=line-numbers", "de.po"}, "strip line-numbers width 70"},
        {{"--strip=line-numbers,all", "de.po"},
         "strip extracted references previous other line-numbers width 70"},
        // The last --strip counts.
        {{"--strip=extracted", "de.po", "--strip=previous"}, "strip previous width 70"},
        {{"--strip", "de.po"}, "refuse: strip value --strip"},
        {{"--strip=", "de.po"}, "refuse: strip value --strip="},
        {{"--strip=extracted,", "de.po"}, "refuse: strip value --strip=extracted,"},
        {{"--strip=,extracted", "de.po"}, "refuse: strip value --strip=,extracted"},
        {{"--strip=Extracted", "de.po"}, "refuse: strip value --strip=Extracted"},
        {{"--strip=extracted references", "de.po"}, "refuse: strip value --strip=extracted references"},
        {{"--strip=line-number", "de.po"}, "refuse: strip value --strip=line-number"},
        {{"--strips=all", "de.po"}, "refuse: unknown option --strips=all"},
        // Widths from 10 to 10,000, decimal digits only.
        {{"--width=10", "de.po"}, "strip extracted references previous other width 10"},
        {{"--width=79", "de.po", "--width=10000"}, "strip extracted references previous other width 10000"},
        {{"--width=0079", "de.po"}, "strip extracted references previous other width 79"},
        {{"--width=9", "de.po"}, "refuse: width value --width=9"},
        {{"--width=10001", "de.po"}, "refuse: width value --width=10001"},
        {{"--width=100000", "de.po"}, "refuse: width value --width=100000"},
        {{"--width=4294967376", "de.po"}, "refuse: width value --width=4294967376"},
        {{"--width=+79", "de.po"}, "refuse: width value --width=+79"},
        {{"--width=79 ", "de.po"}, "refuse: width value --width=79 "},
        {{"--width=", "de.po"}, "refuse: width value --width="},
        {{"--width", "de.po"}, "refuse: width value --width"},
        {{"--no-wrap", "de.po"}, "strip extracted references previous other width 70 no-wrap"},
        {{"--no-wrap=yes", "de.po"}, "refuse: unknown option --no-wrap=yes"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(Listed(c.arguments));
        // The same path from texts to an invocation as above, with the fuller description at its
        // end.
        EXPECT_EQ(DescribeLayout(ParseTexts(c.arguments)), c.expect);
    }
}

} // namespace
