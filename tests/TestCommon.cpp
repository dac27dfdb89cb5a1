/*
 * Calls the parser library's small helpers directly and compares their results with fixed values:
 * failure types, trimming, UTF-8 and UTF-16 conversion, message formatting and escaping, allocator
 * settings and translation. Several tests run a table of cases through one loop, so a new case is
 * a new row. The tests keep their data in local variables and need no order among them.
 */
#include "Internal.h"
#include "TestUtil.h"
#include "Utf.h"
#include "platform/Platform.h"

#include <clocale>
#include <gmock/gmock.h>

using namespace poparser;
using testutil::ToUtf16;

TEST(Failures, CarryTypeNameAndMessage)
{
    const Exception general(u"general");
    const EConvertError convert(u"convert");
    // The one-argument form builds its text from the code, so 103 gives "I/O error 103"; the
    // two-argument form keeps the text it is given beside its code.
    const EInOutError io(103);
    const EInOutError ioText(5, u"Input/output error");
    const EFCreateError create(u"create");
    struct Case {
        // A reference to the base type, so ClassName() must find the derived name through it; a
        // copy by value would be cut down to Exception.
        const Exception& failure;
        std::string_view type;
        std::u16string_view message;
    };
    const Case cases[] = {
        {general, "Exception", u"general"},    {convert, "EConvertError", u"convert"},
        {io, "EInOutError", u"I/O error 103"}, {ioText, "EInOutError", u"Input/output error"},
        {create, "EFCreateError", u"create"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type));
        EXPECT_EQ(c.failure.ClassName(), c.type);
        EXPECT_EQ(c.failure.Message(), c.message);
        EXPECT_EQ(std::string(c.failure.what()), testutil::ToUtf8(c.message));
        EXPECT_NE(c.failure.RaiseAddress(), nullptr);
    }
    EXPECT_EQ(io.ErrorCode(), 103);
    EXPECT_EQ(ioText.ErrorCode(), 5);
}

TEST(Trim, RemovesEveryCodeUnitUpToSpaceAndNothingElse)
{
    struct Case {
        std::u16string_view in, out;
    };
    // Only units above U+0020 survive at the ends, so the no-break space and U+FEFF stay. The text
    // with NULs needs its explicit length of 3, as a plain literal would end at the first NUL, and
    // "\x1F" stands alone because the "a" after it would be read as another hex digit.
    const Case cases[] = {
        {u"", u""},
        {u"  \t\r\n", u""},
        {std::u16string_view(u"\0a\0", 3), u"a"},
        {u"\x1F"
         u"a b\x01",
         u"a b"},
        {u"\u00A0a\u00A0", u"\u00A0a\u00A0"},
        {u"\uFEFFa", u"\uFEFFa"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trim(c.in), c.out);
}

TEST(StringList, TextIsEveryLineWithCrLf)
{
    EXPECT_EQ(StringListText({}), u"");
    EXPECT_EQ(StringListText({u"a", u"", u"b"}), u"a\r\n\r\nb\r\n");
}

TEST(Utf, ConvertsBothWaysIncludingSurrogatePairs)
{
    const std::string text = "A\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::u16string units = u"A\u00E4\u20AC\U0001F600";
    EXPECT_EQ(Utf8ToUtf16(text), units);
    EXPECT_EQ(Utf16ToUtf8(units), text);
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx"); // unpaired surrogate
    EXPECT_EQ(Utf16ToUtf8(u"x\xDC00"), "x\xEF\xBF\xBD");
}

TEST(Utf, RefusesInvalidUtf8)
{
    // In order: a lone continuation byte, overlong forms of two and three bytes, a surrogate, two
    // values above U+10FFFF, then sequences cut short, with a stray 0xFF after a good byte among
    // them.
    const std::string_view invalid[] = {
        "\x80",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xC3",
        "\xE2\x82",
        "a\xFF",
        "\xF0\x9F\x98",
    };
    for (const auto bytes : invalid) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        EXPECT_FALSE(detail::IsValidUtf8(bytes));
        EXPECT_THROW(Utf8ToUtf16(bytes), EConvertError);
        EXPECT_EQ(Utf8ToUtf16Lenient(bytes).find(u'\uFFFD') != std::u16string::npos, true);
    }
}

TEST(Utf, RoundTripsEveryCodePoint)
{
    std::u16string all;
    // Each code point below 0x800 is taken, then one in 37, which keeps the string short while
    // still reaching the three-byte and four-byte forms. Surrogates are left out because they are
    // no characters of their own.
    for (char32_t c = 1; c <= 0x10FFFF; c += (c < 0x800 ? 1 : 37)) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (c < 0x10000) {
            all += static_cast<char16_t>(c);
        } else {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            all += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    const std::string utf8 = Utf16ToUtf8(all);
    EXPECT_TRUE(detail::IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToUtf16(utf8), all);
}

TEST(Utf, NextCodePointTakesEveryPairAsOneCodePoint)
{
    for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x10400 ? 1 : 97)) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        char16_t units[3];
        char16_t* const end = detail::PutCodePoint(c, units);
        *end = u'x';
        const std::u16string_view text(units, static_cast<std::size_t>(end - units) + 1);
        std::size_t i = 0;
        ASSERT_EQ(detail::NextCodePoint(text, i), c);
        ASSERT_EQ(i, static_cast<std::size_t>(end - units));
        // Reading the "x" next shows that the index moved past exactly the units of the first code
        // point, one below 0x10000 and two from there on.
        ASSERT_EQ(detail::NextCodePoint(text, i), U'x');
    }
}

TEST(Utf, NextCodePointGivesUnpairedSurrogatesBackAsThemselves)
{
    struct Case {
        std::u16string_view text;
        std::vector<char32_t> codePoints;
    };
    // A high surrogate joins only with a low one directly after it: in D800 D800 DC00 the first
    // stands alone and the other two make 0x10000. The reversed order joins nothing.
    const Case cases[] = {
        {u"\xD800", {0xD800}},
        {u"\xDC00", {0xDC00}},
        {u"\xDC00\xD800", {0xDC00, 0xD800}},
        {u"\xD800\xD800\xDC00", {0xD800, 0x10000}},
        {u"\xDBFF\xDFFF\xDFFF", {0x10FFFF, 0xDFFF}},
        {u"\xD83D"
         u"a",
         {0xD83D, U'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.text)));
        std::vector<char32_t> got;
        for (std::size_t i = 0; i < c.text.size();)
            got.push_back(detail::NextCodePoint(c.text, i));
        EXPECT_EQ(got, c.codePoints);
    }
}

TEST(HeapGrowth, StartingTopPadReadsTheEnvironmentAsTheAllocatorDoes)
{
    constexpr std::size_t kDefault = 128 * 1024;
    struct Case {
        const char* tunables;
        const char* legacy;
        std::size_t topPad;
    };
    // Null stands for an unset variable and gives the default, while an empty string is a number
    // without digits and gives 0. The prefix picks the base: "010" is octal 8, and "089" ends
    // after its 0 because 8 is no octal digit. A number too large becomes SIZE_MAX.
    const Case cases[] = {
        {nullptr, nullptr, kDefault},
        {nullptr, "1048576", 1048576},
        {nullptr, "0x200000", 0x200000},
        {nullptr, "0X1f", 31},
        {nullptr, "010", 8},
        {nullptr, " 1048576", 1048576},
        {nullptr, "4294967296", 4294967296},
        {nullptr, "99999999999999999999999", SIZE_MAX},
        // The number ends at the first other character; without digits it is 0.
        {nullptr, "12k", 12},
        {nullptr, "089", 0},
        {nullptr, "", 0},
        {nullptr, "abc", 0},
        {nullptr, "-1", 0},
        {"glibc.malloc.top_pad=4096", nullptr, 4096},
        {"glibc.malloc.top_pad=", nullptr, 0},
        // The tunable wins over the older variable; the last of several counts.
        {"glibc.malloc.top_pad=4096", "1048576", 4096},
        {"glibc.malloc.arena_max=2:glibc.malloc.top_pad=0x1000", nullptr, 4096},
        {"glibc.malloc.top_pad=1:glibc.malloc.top_pad=2", nullptr, 2},
        // Other tunables leave the older variable or the default.
        {"", nullptr, kDefault},
        {"glibc.malloc.arena_max=2", "65536", 65536},
        {"glibc.malloc.top_pad_x=5", nullptr, kDefault},
        {"xglibc.malloc.top_pad=5", nullptr, kDefault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tunables ? c.tunables : "(none)") + " / " +
                     (c.legacy ? c.legacy : "(none)"));
        EXPECT_EQ(platform::StartingTopPad(c.tunables, c.legacy), c.topPad);
    }
}

TEST(Format, FillsPlaceholdersInOrder)
{
    EXPECT_EQ(detail::Format(u"Exception %s in line %d:\r\n%s", {u"EConvertError", 17, u"x"}),
              u"Exception EConvertError in line 17:\r\nx");
    // "%%" uses up no argument, so "!" goes to the "%s" after it; 4000000000 would turn negative
    // if it were taken as a signed 32-bit number.
    EXPECT_EQ(detail::Format(u"%u%%%s", {std::uint32_t{4000000000u}, u"!"}), u"4000000000%!");
    EXPECT_EQ(ToDecimal(-2147483648LL), u"-2147483648");
}

TEST(QuoteForMessage, EscapesEveryControlCharacter)
{
    // Control characters without a short form are written as octal UTF-8 bytes, so U+009B becomes
    // the two escapes \302\233, while the printable U+00E4 passes unchanged.
    EXPECT_EQ(QuoteForMessage(u"a\nb\tc\rd\x1B[2J\x7F\u009B\u00E4"),
              u"a\\nb\\tc\\rd\\033[2J\\177\\302\\233\u00E4");
    EXPECT_EQ(QuoteForMessage(std::u16string_view(u"\0", 1)), u"\\000");
}

TEST(Translation, UsesTheGermanCatalogueAndFallsBackToEnglish)
{
    KALVANE_POSIX_ONLY();
    {
        const testutil::LocaleGuard german("de_DE.UTF-8", "de");
        ASSERT_TRUE(german.Ok()) << german.Missing();
        EXPECT_EQ(Translate(u"Error when writing to stream."), u"Fehler beim Schreiben in den Datenstrom.");
        EXPECT_EQ(Translate(u"Illegal line: %s"), u"Ungültige Zeile: %s");
        EXPECT_EQ(Translate(u"not a message of the library"), u"not a message of the library");
    }
    // Set up only after the block above has ended the German guard, so that the two locales do not
    // overlap.
    const testutil::LocaleGuard plain("C", nullptr);
    EXPECT_EQ(Translate(u"Error when writing to stream."), u"Error when writing to stream.");
}
