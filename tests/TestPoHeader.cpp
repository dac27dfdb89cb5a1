/*
 * Tests for splitting text into lines, comparing keys without regard to case, and a record of PO
 * header fields built on such lines and keys. Tables of literal cases pin down the edge cases one
 * by one, and a seeded random test at the end compares reading and writing with a small model.
 * Most record tests go from text through Parsed into a TPoHeader and then either check the fields
 * with ExpectFields or compare the text written back. Reading merges into the record it is called
 * on, so each case that needs a clean start uses a new one.
 */
#include "TestUtil.h"
#include "platform/Platform.h"

#include <algorithm>
#include <map>
#include <random>

using namespace poparser;

namespace {

using TFields = std::map<TPoHeaderIds, std::u16string>;

TPoHeader Parsed(std::u16string_view text)
{
    TPoHeader header;
    header.GetFromString(std::u16string(text));
    return header;
}

// Every field of the record against the expected ones; the others must be empty.
void ExpectFields(const TPoHeader& header, const TFields& expected)
{
    // Walking the whole table, not just the expected map, also catches a value stored under the
    // wrong id. With only hiLanguageTeam expected, for example, a filled hiLanguage fails.
    for (int i = 0; i < PoHeaderCount; ++i) {
        const auto id = static_cast<TPoHeaderIds>(i);
        const auto it = expected.find(id);
        SCOPED_TRACE(testutil::ToUtf8(PoHeaderKeys[i]));
        EXPECT_EQ(header.GetHeaderItem(id), it == expected.end() ? u"" : it->second);
    }
}

} // namespace

TEST(ExtractFirstLine, TakesTheTextUpToTheFirstLfAndTheLf)
{
    struct Case {
        std::u16string_view in, line, rest;
    };
    // A CR is ordinary text here: "a\r\nb\n" gives the line "a\r" and leaves "b\n". Empty input
    // and a lone LF give the same line and the same rest, so a caller can't tell them apart after
    // the call and must check for remaining text beforehand.
    const Case cases[] = {
        {u"", u"", u""},   {u"abc", u"abc", u""}, {u"a\nb", u"a", u"b"},     {u"a\r\nb\n", u"a\r", u"b\n"},
        {u"\n", u"", u""}, {u"\n\n", u"", u"\n"}, {u"a\rb\n", u"a\rb", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(c.in));
        // The call cuts the line off its argument, so it needs a modifiable copy, and the rest can
        // be checked only after the call.
        std::u16string s(c.in);
        EXPECT_EQ(ExtractFirstLine(s), c.line);
        EXPECT_EQ(s, c.rest);
    }
}

TEST(SameTextIgnoreCase, IgnoresTheCaseOfAsciiLettersOnly)
{
    KALVANE_POSIX_ONLY();
    struct Case {
        std::u16string_view a, b;
        bool same;
    };
    // The pairs of non-letters, and the two umlauts, differ just in bit 0x20, as 0x5B and 0x7B do,
    // so a fold that flips this bit without a range check would wrongly match them. The last row
    // gives its length explicitly because a view made from the bare literal would stop at the NUL
    // and equal "a".
    const Case cases[] = {
        {u"", u"", true},
        {u"Language:", u"language:", true},
        {u"LANGUAGE:", u"lAnGuAgE:", true},
        {u"Language:", u"Language", false},
        {u"Language:", u"Languag:", false},
        {u"AZ", u"az", true},
        {u"@", u"`", false}, // 0x40 and 0x60 are no letters
        {u"[", u"{", false},
        {u"^", u"~", false},
        {u"\u00C4", u"\u00E4", false}, // only ASCII folds
        {u"K", u"\u212A", false}, // nor does the Kelvin sign
        {u"a", std::u16string_view(u"a\0", 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testutil::ToUtf8(c.a) + " / " + testutil::ToUtf8(c.b));
        EXPECT_EQ(platform::SameTextIgnoreCase(c.a, c.b), c.same);
        // Swapping the arguments covers a longer text or an unfolded letter on either side.
        EXPECT_EQ(platform::SameTextIgnoreCase(c.b, c.a), c.same);
    }
}

TEST(PoHeader, ReadsKnownKeysAtTheStartOfTheLineInAnyCase)
{
    struct Case {
        const char* name;
        std::u16string_view text;
        TFields fields;
    };
    // A key counts only at the very start of a line and includes its colon, which keeps
    // "Language-Team:" apart from "Language:". Trimming takes blanks, tabs, CR and the control
    // character 0x01 from the ends but leaves the two blanks inside "a  b".
    const Case cases[] = {
        {"lower-case keys",
         u"language: de\ncontent-type: text/plain; charset=UTF-8\n",
         {{hiLanguage, u"de"}, {hiContentType, u"text/plain; charset=UTF-8"}}},
        {"mixed case, no blank", u"lAnGuAgE:de", {{hiLanguage, u"de"}}},
        {"team is not language", u"Language-Team: German <de@x>\n", {{hiLanguageTeam, u"German <de@x>"}}},
        {"cr lf", u"Language: de\r\nMIME-Version: 1.0\r\n", {{hiLanguage, u"de"}, {hiMIMEVersion, u"1.0"}}},
        {"last line wins", u"Language: de\nLanguage: fr\n", {{hiLanguage, u"fr"}}},
        {"last line without lf",
         u"Language: de\nX-Generator: gen 1",
         {{hiLanguage, u"de"}, {hiXGenerator, u"gen 1"}}},
        {"unknown key", u"X-Custom: 1\nReport-Msgid-Bugs-To: x\n", {}},
        {"blank before key", u" Language: de\n\tLanguage: fr\n", {}},
        {"blank before colon", u"Language : de\n", {}},
        {"shorter than key", u"Lang\nLanguage", {}},
        {"trimmed value", u"Project-Id-Version: \t a  b \x01\r\n", {{hiProjectId, u"a  b"}}},
        {"surrogate pairs",
         u"Last-Translator: \U0001F600 Ann \U0001F600 \n",
         {{hiLastTranslator, u"\U0001F600 Ann \U0001F600"}}},
        {"blank lines", u"\n\nLanguage: de\n\n", {{hiLanguage, u"de"}}},
        {"empty text", u"", {}},
        {"lf only", u"\n", {}},
        {"key in the value", u"Language-Team: Language: x\n", {{hiLanguageTeam, u"Language: x"}}},
        {"every key upper case",
         u"PROJECT-ID-VERSION: 1\nPOT-CREATION-DATE: 2\nPO-REVISION-DATE: 3\nLAST-TRANSLATOR: 4\n"
         u"LANGUAGE-TEAM: 5\nLANGUAGE: 6\nMIME-VERSION: 7\nCONTENT-TYPE: 8\nCONTENT-TRANSFER-ENCODING: 9\n"
         u"PLURAL-FORMS: 10\nX-GENERATOR: 11\nX-POEDIT-SOURCECHARSET: 12\n",
         {{hiProjectId, u"1"},
          {hiCreationDate, u"2"},
          {hiRevisionDate, u"3"},
          {hiLastTranslator, u"4"},
          {hiLanguageTeam, u"5"},
          {hiLanguage, u"6"},
          {hiMIMEVersion, u"7"},
          {hiContentType, u"8"},
          {hiContentEncoding, u"9"},
          {hiPluralForms, u"10"},
          {hiXGenerator, u"11"},
          {hiXSourceCharset, u"12"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFields(Parsed(c.text), c.fields);
    }
}

TEST(PoHeader, KeepsFieldsThatALaterTextDoesNotName)
{
    TPoHeader header = Parsed(u"Language: de\nProject-Id-Version: demo 1\nPlural-Forms: nplurals=2\n");
    // The second read shows three outcomes: a named field is replaced, one named with only blanks
    // becomes empty, and the unnamed Plural-Forms survives.
    header.GetFromString(u"Project-Id-Version: demo 2\nLanguage:  \n");
    ExpectFields(header, {{hiProjectId, u"demo 2"}, {hiPluralForms, u"nplurals=2"}});
    // The key alone emptied the field, so it is absent from the text.
    EXPECT_EQ(header.ToString(), u"Project-Id-Version: demo 2\nPlural-Forms: nplurals=2\n");
}

TEST(PoHeader, ToStringWritesTheTableKeysInOrderWithLfAfterEveryLine)
{
    EXPECT_EQ(TPoHeader{}.ToString(), u"");
    // The input has its keys out of table order and in other spellings, so the expected text
    // proves that order and spelling come from the table. X-Other has no field and is lost.
    const TPoHeader header =
        Parsed(u"content-type: text/plain\nX-POEDIT-SOURCECHARSET: UTF-8\nlanguage: de\nX-Other: 1\n");
    EXPECT_EQ(header.ToString(), u"Language: de\nContent-Type: text/plain\nX-Poedit-SourceCharset: UTF-8\n");
}

TEST(PoHeader, SetHeaderItemStoresTheValueUnchanged)
{
    TPoHeader header;
    // Unlike reading, setting does not trim, so outer blanks and even an LF stay in the field.
    header.SetHeaderItem(hiLanguage, u"  de\n");
    EXPECT_EQ(header.GetHeaderItem(hiLanguage), u"  de\n");
    header.SetHeaderItem(hiLanguage, u"");
    ExpectFields(header, {});
}

// The record's filled fields come first in table order, followed by the old lines that start with
// no known key. A known line goes even when its field is empty in the record, as Content-Type does
// in the third case.
TEST(PoHeader, ToStringWithOtherLinesReplacesOnlyTheKnownLines)
{
    struct Case {
        const char* name;
        std::u16string_view oldText;
        std::u16string_view expected;
    };
    // The record holds Language "fr" and Project-Id-Version "p".
    const Case cases[] = {
        {"no old text", u"", u"Project-Id-Version: p\nLanguage: fr\n"},
        {"known lines replaced", u"Language: de\nproject-id-version: old\n",
         u"Project-Id-Version: p\nLanguage: fr\n"},
        {"others kept in order",
         u"Report-Msgid-Bugs-To: bugs@x\nLanguage: de\nX-Custom: 1\nContent-Type: text/plain\n",
         u"Project-Id-Version: p\nLanguage: fr\nReport-Msgid-Bugs-To: bugs@x\nX-Custom: 1\n"},
        {"an emptied field goes", u"Plural-Forms: nplurals=1\n", u"Project-Id-Version: p\nLanguage: fr\n"},
        {"last line without lf", u"X-Custom: 1", u"Project-Id-Version: p\nLanguage: fr\nX-Custom: 1\n"},
        {"blank before a key is no key", u" Language: de\n",
         u"Project-Id-Version: p\nLanguage: fr\n Language: de\n"},
        {"lines kept as they are", u"X-A: 1\r\n\nX-B: 2\n",
         u"Project-Id-Version: p\nLanguage: fr\nX-A: 1\r\n\nX-B: 2\n"},
    };
    TPoHeader header;
    // Set in the reverse of table order, so the expected texts don't merely echo the order of the
    // calls.
    header.SetHeaderItem(hiLanguage, u"fr");
    header.SetHeaderItem(hiProjectId, u"p");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header.ToStringWithOtherLines(c.oldText), c.expected);
    }
}

// Random records written and read back; random header texts read against a simple
// model of the rules (last line of a key wins, values trimmed, keys in any case).
TEST(PoHeader, PropertyRoundTripAndReadingGeneratedTexts)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20261222);
    // LF is left out because it would end the line in the middle of a value. The emoji is one
    // piece, so its surrogate pair is never split.
    const std::u16string_view pieces[] = {u"a",      u"Z",          u" ", u"\t", u":",
                                          u"\u00E4", u"\U0001F600", u"1", u"\r"};
    const auto randomText = [&](int maxPieces) {
        std::u16string text;
        const int n = static_cast<int>(random() % (maxPieces + 1));
        for (int i = 0; i < n; ++i)
            text += pieces[random() % std::size(pieces)];
        return text;
    };
    // Flipping 0x20 turns "L" (0x4C) into "l" (0x6C). The letter check protects the rest of the
    // key: "-" (0x2D) would become a CR.
    const auto randomCase = [&](std::u16string_view key) {
        std::u16string out(key);
        for (auto& c : out)
            if (random() % 2 == 0 && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
                c ^= 0x20;
        return out;
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        TPoHeader record;
        // Values are trimmed before storing because reading trims them; an untrimmed " a" would
        // come back as "a" and break the round trip.
        for (int i = 0; i < PoHeaderCount; ++i)
            record.FHeaderItems[i] = std::u16string(Trim(randomText(6)));
        TPoHeader reread;
        reread.GetFromString(record.ToString());
        EXPECT_EQ(reread.FHeaderItems, record.FHeaderItems);

        std::u16string text;
        TPoHeader model;
        const int lines = static_cast<int>(random() % 10);
        for (int l = 0; l < lines; ++l) {
            // The range includes PoHeaderCount itself, which stands for a line with an unknown
            // key.
            const int field = static_cast<int>(random() % (PoHeaderCount + 1));
            const std::u16string value = randomText(4);
            if (field == PoHeaderCount) {
                text += u"X-Unknown:" + value; // no known key
            } else {
                // The table key already ends in its colon, so the value follows directly.
                text += randomCase(PoHeaderKeys[field]) + value;
                // Plain assignment models the rule that the last line wins, including when a later
                // blank value empties the field.
                model.FHeaderItems[field] = std::u16string(Trim(value));
            }
            // Inner lines need their LF, or the next key would not start a line; the final one
            // gets it about half the time to cover both endings.
            if (l + 1 < lines || random() % 2 == 0)
                text += u'\n';
        }
        TPoHeader read;
        read.GetFromString(text);
        EXPECT_EQ(read.FHeaderItems, model.FHeaderItems) << testutil::ToUtf8(text);
    }
}
