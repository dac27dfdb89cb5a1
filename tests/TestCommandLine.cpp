// The splitter of a Windows command line into the tool's arguments.
#include "CommandLine.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using kalvane::SplitCommandLine;
using Args = std::vector<std::u16string>;

struct Case {
    std::u16string line;
    Args expect;
};

TEST(CommandLine, SplitsAsWindowsProgramsDo)
{
    using namespace std::string_literals;
    const Case cases[] = {
        {u"", {}},
        {u"kalvane", {}},
        {u"kalvane de.po", {u"de.po"}},
        {u"  kalvane \t de.po  ", {u"de.po"}},
        // A pair of quotes before an item is skipped; alone it means no argument.
        {u"kalvane \"\"", {}},
        {u"kalvane \"\"\"\"", {}},
        {u"kalvane \"\" de.po", {u"de.po"}},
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
        // The count ends at the first item that comes out empty: a lone quote at the end.
        {u"kalvane a \"", {u"a"}},
        {u"kalvane a \"\" \"", {u"a"}},
        // The command line ends at U+0000, inside quotes too.
        {u"kalvane a\0b c"s, {u"a"}},
        {u"kalvane \"a\0b\" c"s, {u"a"}},
        {u"kalvane a \"\0 b"s, {u"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(c.line));
        EXPECT_EQ(SplitCommandLine(c.line), c.expect);
    }
}

// Arguments of every kind, joined into a command line the way a caller would quote
// them, split back into the same arguments.
TEST(CommandLine, QuotedArgumentsSplitBackProperty)
{
    std::mt19937 random(20240501);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::u16string blanks = u" \t\r\n\x01\x1F";
    const std::u16string others = u"ab\\.:/\u00E4\u3000\u00A0%";
    auto randomChar = [&]() -> std::u16string {
        switch (pick(4)) {
        case 0:
            return std::u16string(1, blanks[static_cast<std::size_t>(pick(static_cast<int>(blanks.size())))]);
        case 1:
            return u"\U0001F600";
        default:
            return std::u16string(1, others[static_cast<std::size_t>(pick(static_cast<int>(others.size())))]);
        }
    };
    auto separator = [&]() {
        std::u16string s(1, blanks[static_cast<std::size_t>(pick(static_cast<int>(blanks.size())))]);
        for (int k = pick(3); k > 0; --k)
            s += pick(2) == 0 ? u"\"\"" : u" ";
        return s + u" ";
    };

    for (int round = 0; round < 2000; ++round) {
        Args expect;
        std::u16string line = pick(2) == 0 ? u"kalvane" : u"\"C:\\Program Files\\kalvane.exe\"";
        for (int n = pick(5); n > 0; --n) {
            // The argument is cut into stretches, each quoted or not; stretches that hold
            // a blank must be quoted.
            std::u16string argument;
            std::u16string written;
            for (int pieces = 1 + pick(3); pieces > 0; --pieces) {
                std::u16string piece;
                for (int k = 1 + pick(4); k > 0; --k)
                    piece += randomChar();
                bool quote = pick(2) == 0;
                for (const char16_t c : piece)
                    quote = quote || c <= u' ';
                argument += piece;
                written += quote ? u"\"" + piece + u"\"" : piece;
            }
            expect.push_back(argument);
            line += separator() + written;
        }
        if (pick(3) == 0)
            line += separator();
        if (pick(4) == 0)
            line += u" \"";
        SCOPED_TRACE(testutil::ToUtf8(line));
        ASSERT_EQ(SplitCommandLine(line), expect);
    }
}

} // namespace
