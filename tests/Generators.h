// The generators of random entries, PO lines and catalogues that the tests and the
// benchmarks share. Each is seeded, so that a failure repeats.
#pragma once

#include "EntryDump.h"

#include <poparser/PoParser.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testutil {

using poparser::TPoEntry;
using poparser::TStringList;
using namespace std::string_view_literals;

// ---------------------------------------------------------------------------
// Entries

// Random entries of every kind the parser produces. In catalogue mode the entries also
// satisfy GNU msgfmt: unique msgids, plural entries with exactly three forms, and "#~"
// and "#|" lines that are valid PO text themselves.
class TEntryGenerator {
public:
    // The seed and the mode fix the whole sequence of entries for one standard library. The
    // engine's numbers are the same everywhere, but the distributions and the shuffle are left to
    // the library, so a seed may give other entries on another platform.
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
        // A context, the empty one too; GNU msgfmt wants a msgid beside it.
        if (Chance(15) && !(FCatalogue && e.MsgId.empty())) {
            e.HasMsgCtxt = true;
            e.MsgCtxt = Chance(20) ? std::u16string() : Text();
        }
        return e;
    }

    // A text of the kind msgid and msgstr hold: every control character but U+0000,
    // quotes, backslashes, digits and hex letters right after control characters,
    // characters beyond the Basic Multilingual Plane, long runs with and without blanks.
    std::u16string Text()
    {
        // Of ten cases one is empty, two are long with frequent blanks, one is long without them,
        // and the other six are short texts of 0 to 39 atoms. The short case can thus give an
        // empty text as well.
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
    // The bounds of the distribution are inclusive, hence n - 1: Below(3) gives 0, 1 or 2. n must
    // be at least 1, since an upper bound below the lower one is not allowed.
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
    // Below(100) gives 0 to 99, so Chance(25) holds for 0 to 24. It draws a number even for 0 or
    // 100 percent; where it stands behind && it draws only when the left side holds.
    bool Chance(int percent) { return Below(100) < percent; }

    // Widens each byte to one UTF-16 unit without decoding, which is right for ASCII only. The
    // callers pass decimal numbers.
    static std::u16string ToU16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    void AppendAtom(std::u16string& text)
    {
        // Entries such as u"\\n" and u"\\x41" are a backslash followed by letters or digits, not
        // the character they resemble. A writer that left their backslash unescaped would have
        // them read back as a line break or an "A".
        static const std::u16string_view kAtoms[] = {
            u"\"",     u"\\",     u"\\\\",   u"\\n",  u"\\x41",      u"\\0",        u"'",          u"?",
            u" ",      u"  ",     u"\n",     u"\r\n", u"\t",         u"\u00E4",     u"\u20AC",     u"\u0085",
            u"\u00A0", u"\uFEFF", u"\uFFFD", u"\x7F", u"\U00010000", u"\U0001F600", u"\U0010FFFF", u"%s",
            u"%d",     u"&",      u"#",      u"x",    u"n",          u"t",          u"r",          u"a",
            u"f",      u"A",      u"F",      u"g",    u"z",          u"word",
        };
        // A quarter of the atoms are control characters, a quarter single digits and half come
        // from kAtoms. The large share of digits makes it likely that one lands right behind a
        // control character.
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
            // The followers are octal digits, digits just outside octal, hex letters and letters
            // that name escapes. A control character written in a short numeric form would absorb
            // some of them: "\1" before "7" would read as "\17".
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

    // withBlanks switches only the frequent single blanks. A text made without it can still hold a
    // blank, because AppendAtom may add one.
    std::u16string LongText(bool withBlanks)
    {
        std::u16string text;
        // The target is 70 to 469 UTF-16 units. The length is tested before each addition, so an
        // atom or a surrogate pair of more than one unit can carry the text slightly past it.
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
        // The fixed "c" at the front and "e" at the end enclose the random parts, so a part made
        // of blanks ends up inside the text. The result is never empty: with no parts drawn it is
        // "ce".
        std::u16string text = u"c";
        for (int n = Below(8); n > 0; --n)
            text += kParts[Below(static_cast<int>(std::size(kParts)))];
        text += u"e";
        return text;
    }

    // Joins the singular and plural texts, or the forms, with U+0000 between them, the way MsgId
    // and MsgStr hold several texts in one string. Empty parts keep their place: {"a", "", "b"}
    // becomes a, NUL, NUL, b.
    static std::u16string Join(const std::vector<std::u16string>& parts)
    {
        std::u16string text;
        for (const auto& part : parts) {
            // Compares addresses, not contents. With {"a", "a"} a comparison of the texts would
            // take the second for the first and lose its separator.
            if (&part != &parts.front())
                text += u'\0';
            text += part;
        }
        return text;
    }

    // GNU msgfmt wants the texts of an entry to agree on beginning and ending with an
    // LF, and msgids to be unique.
    void Conform(std::vector<std::u16string>& ids, std::vector<std::u16string>& forms)
    {
        // Both choices are drawn once for the whole entry and then applied to each id and form,
        // which is what makes the texts agree.
        const bool begins = Chance(10);
        const bool ends = Chance(30);
        // The number of the entry makes the singular unique even when Text repeats itself or is
        // empty: an empty text in entry 7 becomes " [7]". The plural msgid needs no number, as the
        // singular already tells the entries apart.
        ids[0] += u" [" + ToU16(std::to_string(FCount)) + u"]";
        for (auto* parts : {&ids, &forms}) {
            for (auto& text : *parts) {
                // Line breaks that the text brought along are removed at both ends first.
                // Otherwise a text that happened to start with one would disagree with its
                // siblings when begins is false.
                while (!text.empty() && text.front() == u'\n')
                    text.erase(0, 1);
                while (!text.empty() && text.back() == u'\n')
                    text.pop_back();
                // A text that was empty, or held nothing but line breaks, gets a letter, so no id
                // or form in catalogue mode is empty. This comes before the line breaks are put
                // back, which gives for example "\ne\n".
                if (text.empty())
                    text = u"e";
                if (begins)
                    text.insert(0, 1, u'\n');
                if (ends)
                    text += u'\n';
            }
        }
    }

    // count is the number of lines outside catalogue mode, but the number of msgid and msgstr
    // pairs within it: a count of 3 then adds six lines.
    void AddHistLines(TPoEntry& e, int count)
    {
        static const std::u16string_view kPrefixes[] = {u"#~ ", u"#~ msgid ", u"#~| msgid ", u"#~"};
        for (int i = 0; i < count; ++i) {
            if (FCatalogue) {
                // The running number runs through the whole life of the generator, so the obsolete
                // msgids of a catalogue differ from each other as the regular ones do.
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

    // Fills Flags with distinct names. "fuzzy" is not among them, since the entry holds it in its
    // own field, which Next sets separately.
    void Flags(TPoEntry& e)
    {
        static const std::u16string_view kFlags[] = {u"c-format", u"no-c-format", u"python-format",
                                                     u"no-wrap",  u"java-format", u"kde-format"};
        std::vector<std::u16string_view> flags(std::begin(kFlags), std::end(kFlags));
        // Shuffling a copy and then reading different positions gives flags without repeats. The
        // shuffle runs even when no flag will be taken, so it advances the engine for each entry.
        std::shuffle(flags.begin(), flags.end(), FRandom);
        // Three entries in ten get 1 to 3 flags. n counts down and serves as the index, so the
        // positions read are 3 at most and 1 at least, within the six names.
        for (int n = Chance(70) ? 0 : 1 + Below(3); n > 0; --n)
            e.Flags.emplace_back(flags[static_cast<std::size_t>(n)]);
    }

    std::mt19937 FRandom;
    bool FCatalogue;
    int FCount = 0;
    // Numbers the obsolete entries apart from FCount, so that their ids run "##1", "##2", "##3"
    // without gaps whatever stands between them.
    int FObsoleteCount = 0;
    int FHistCount = 0;
};

// Texts that reach every path of the writer: runs of plain ASCII longer and shorter
// than its blocks, each kind of escape next to digits, non-ASCII and surrogate pairs
// (also unpaired), spaces and line breaks around the cut positions.
inline std::u16string GeneratedText(std::mt19937& random, std::size_t maxUnits)
{
    static const std::u16string_view kPieces[] = {u"plain words",
                                                  u"abcdefghijklmnop",
                                                  u" ",
                                                  u"  ",
                                                  u"\n",
                                                  u"\t",
                                                  u"\r",
                                                  u"\"",
                                                  u"\\",
                                                  u"0",
                                                  u"7",
                                                  u"9",
                                                  u"\x01",
                                                  u"\x1B",
                                                  u"\x7F",
                                                  u"\u00E4",
                                                  u"\u20AC",
                                                  u"\U0001F600",
                                                  u"\xD800",
                                                  u"\xDFFF",
                                                  u"#|",
                                                  u"%d",
                                                  std::u16string_view(u"\0", 1),
                                                  std::u16string_view(u"\0"
                                                                      u"5",
                                                                      2)};
    std::u16string text;
    // The target is 0 to maxUnits, so an empty text is possible even for a large maximum.
    const std::size_t target = random() % (maxUnits + 1);
    // Pieces are added whole, so the result may exceed the target: with a target of 200 and 199
    // units written, the 16-letter piece gives 215. maxUnits is a guide to the size, not a limit
    // callers can rely on. The two lone surrogates may also meet, and U+D800 followed by U+DFFF
    // forms the valid character U+103FF.
    while (text.size() < target)
        text += kPieces[random() % std::size(kPieces)];
    return text;
}

// An entry of any shape, its texts from GeneratedText; comment lines hold no U+0000,
// LF or CR.
inline poparser::TPoEntry GeneratedEntry(std::mt19937& random)
{
    poparser::TPoEntry e;
    const auto lines = [&](std::u16string_view marker, std::size_t most) {
        poparser::TStringList list;
        for (std::size_t n = random() % (most + 1); n > 0; --n) {
            std::u16string line = random() % 4 == 0 ? u"" : std::u16string(marker);
            for (char16_t& c : line += GeneratedText(random, 30)) {
                if (c == u'\0' || c == u'\n' || c == u'\r')
                    c = u' ';
            }
            list.push_back(std::move(line));
        }
        return list;
    };
    e.UserCommentList = lines(u"# ", 3);
    e.AutoCommentList = lines(random() % 2 ? u"#| " : u"#: ", 4);
    e.HistCommentList = lines(u"#~ ", 2);
    for (std::size_t n = random() % 3; n > 0; --n)
        e.Flags.push_back(random() % 2 ? u"c-format" : u"no-wrap");
    e.Fuzzy = random() % 3 == 0;
    e.Obsolete = random() % 10 == 0;
    e.MsgId = random() % 12 == 0 ? std::u16string() : GeneratedText(random, 200);
    if (random() % 5 == 0)
        e.MsgId += u'\0' + GeneratedText(random, 100);
    e.MsgStr = GeneratedText(random, 300);
    while (random() % 4 == 0)
        e.MsgStr += u'\0' + GeneratedText(random, 80);
    if (random() % 6 == 0) {
        e.HasMsgCtxt = true;
        e.MsgCtxt = random() % 5 == 0 ? std::u16string() : GeneratedText(random, 60);
    }
    return e;
}

// ---------------------------------------------------------------------------
// PO lines and catalogues

// Overlong forms, encoded surrogates, values above U+10FFFF, stray and missing
// continuation bytes (cut short by whatever follows, the closing quote or the line end
// too), NUL and the end-of-file mark.
inline const std::string_view kBrokenUtf8[] = {
    "\xC0\x80",         "\xC1\xBF",     "\xE0\x9F\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF",
    "\xF4\x90\x80\x80", "\xF5\x80\x80", "\xFF",         "\x80",         "\xBF",         "\xD0",
    "\xE4\xB8",         "\xF0\x9F\x98", "\0"sv,         "\x1A",
};

// Lines mostly of well-formed entries, with every sort of piece that turns a line away
// from the strings' one pass mixed in: capital keywords, numeric escapes, escaped quotes at the
// end, stray text between strings, non-ASCII around escapes, blanks of every kind; and
// in some documents, now and then, bytes that no text has: broken UTF-8, NUL, 0x1A.
class TLineGenerator {
public:
    explicit TLineGenerator(std::uint32_t seed) : FRandom(seed) {}

    std::vector<std::string> Document()
    {
        // Decided once per document: two documents in three hold no broken bytes at all, so the
        // paths for well-formed text are tested over whole documents too.
        FBroken = Pick(0, 2) == 0;
        std::vector<std::string> lines;
        const int entries = Pick(1, 6);
        for (int i = 0; i < entries; ++i) {
            const int count = Pick(1, 8);
            for (int k = 0; k < count; ++k)
                lines.push_back(Line());
            // Each group of 1 to 8 lines ends with a blank line, one in four of them made of a
            // space and a tab, so that a parser must treat such a line as blank as well. The lines
            // carry no line ends; the caller supplies them.
            lines.push_back(Pick(0, 3) == 0 ? " \t" : "");
        }
        return lines;
    }

private:
    // Both bounds are included, so Pick(0, 2) == 0 holds one time in three. The other generators
    // here have a Pick with different arguments and meaning.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(FRandom); }

    // N is deduced from the array, so the index stays in range when a table grows. It also accepts
    // a braced list of literals, as Strings passes, with T then being const char*.
    template <typename T, std::size_t N>
    T From(const T (&choices)[N])
    {
        return choices[static_cast<std::size_t>(Pick(0, static_cast<int>(N) - 1))];
    }

    std::string Text()
    {
        static const std::string_view kPieces[] = {
            "a",
            "word ",
            " ",
            "\t",
            "\xC3\xA9",
            "\xD0\x96",
            "\xE4\xB8\xAD",
            "\xF0\x9F\x98\x80",
            // Runs of characters of one length, words with single spaces between,
            // the first and last characters of each length.
            "\xD0\x96\xD0\xB8\xD0\xB2\xD0\xBE\xD0\xB9",
            "\xD1\x81\xD0\xB5\xD1\x82\xD1\x8C \xD0\xBA\xD0\xBE\xD0\xB4 \xD0\xB4\xD0\xB0 ",
            "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95",
            "\xF0\x9F\x98\x80\xF0\x9F\x92\xA1",
            "\xC2\x80\xDF\xBF",
            "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
            "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
            "\\n",
            "\\t",
            "\\\"",
            "\\\\",
            "\\r",
            "\\a",
            "\\b\\f\\v",
            "\\x41",
            "\\101",
            "\\0",
            "\\7",
            "\\q",
            "\\x4",
            "\"",
            "\\\xC3\xA9",
            "%d",
            "\x01",
            "\x7F",
            "0123456789abcdef",
        };
        std::string text;
        // One text in four has 10 to 60 pieces, enough for long runs of one kind; the others have
        // 0 to 8, which includes the empty string.
        const int count = Pick(0, 3) == 0 ? Pick(10, 60) : Pick(0, 8);
        // In a document marked as broken, one piece in 151 comes from kBrokenUtf8, so most of its
        // text stays readable around the fault. kPieces also holds a bare quote, which closes the
        // string early and leaves the rest as stray text.
        for (int i = 0; i < count; ++i)
            text += FBroken && Pick(0, 150) == 0 ? From(kBrokenUtf8) : From(kPieces);
        return text;
    }

    std::string Strings()
    {
        // Appended piece by piece: GCC 12 warns wrongly about a literal added to a
        // temporary string.
        std::string out;
        // Writes at least one quoted string and goes on with a chance of one in five. The
        // separators include none at all and " x ", which is text outside the quotes.
        do {
            if (!out.empty())
                out += From({"", " ", "\t", " x "});
            out += '"';
            out += Text();
            out += '"';
        } while (Pick(0, 4) == 0);
        return out;
    }

    std::string Line()
    {
        // Repeated entries serve as weights: "msgid ", "msgstr " and the empty keyword come up
        // twice as often as the others. An empty keyword yields a continuation line, and
        // "msgstr\"" already contains a quote, to which Strings adds its own.
        static const char* const kKeywords[] = {
            "msgid ",      "msgid ",     "msgstr ",  "msgstr ",    "msgid_plural ", "msgstr[0] ",
            "msgstr[1] ",  "msgstr[2] ", "",         "",           "MSGID ",        "MsgStr ",
            "msgstr[12] ", "msgstr[x] ", "msgctxt ", "msgid\t \t", "msgstr\"",      "msgid_pl ",
        };
        static const char* const kComments[] = {
            "#. extracted",
            "#: src/a.c:1",
            "#| msgid \"old\"",
            "# translator",
            "#",
            "#, fuzzy, c-format",
            "#,c-format",
            "#~ msgid \"x\"",
            "#~ msgstr \"y\"",
            "#\xC3\xA9",
            "#  two",
            "#: \xE4\xB8\xAD",
        };
        std::string line = Pick(0, 9) == 0 ? " \t" : "";
        // A quarter of the lines are comments, and a third of those get random text added, so that
        // escapes and broken bytes also occur outside quoted strings.
        if (Pick(0, 3) == 0) {
            line += From(kComments);
            if (Pick(0, 2) == 0)
                line += Text();
        } else {
            line += From(kKeywords);
            line += Strings();
        }
        // One line in ten ends in a blank and a control character, one in ten loses its last byte,
        // and the rest stay as they are. Looking at the last byte's high bit is enough to spare
        // characters of several bytes, since all their bytes are 0x80 or above.
        switch (Pick(0, 9)) {
        case 1:
            line += " \x1F";
            break;
        case 2:
            // A string left open, or a comment cut short; never inside a character.
            if (!line.empty() && static_cast<unsigned char>(line.back()) < 0x80)
                line.pop_back();
            break;
        default:
            break;
        }
        return line;
    }

    std::mt19937 FRandom;
    bool FBroken = false;
};

// Catalogues as lines (without line ends), with the dumps of the entries that every
// accepted form of PO text must read back as, whichever way the lines arrive.
class TLineCatalogueGenerator {
public:
    explicit TLineCatalogueGenerator(unsigned seed) : FRandom(seed) {}

    // Fills lines (without line ends) and the dumps of the entries they hold.
    void Generate(std::vector<std::string>& lines, std::vector<std::string>& expected)
    {
        // The Add functions write through this pointer. Both vectors are appended to and not
        // cleared, and line numbers are taken from the size of lines, so the caller must pass
        // lines empty for the numbers in the dumps to match the file.
        FLines = &lines;
        // Starts the obsolete ids at "##1" for each catalogue; a count carried over from an
        // earlier one would not match what loading the lines gives.
        FObsoleteCount = 0;
        const int count = 1 + Below(8);
        enum class TKind { Obsolete, CommentOnly, Regular };
        const auto pickKind = [&] {
            // An entry is obsolete in 12 cases of 100; of the others 5 in 100 consist of comments
            // alone. The second draw takes place only when the first fails.
            return Chance(12) ? TKind::Obsolete : Chance(5) ? TKind::CommentOnly : TKind::Regular;
        };
        // The kind is drawn one entry ahead, because the choice of separator after an entry
        // depends on what follows it.
        TKind kind = pickKind();
        for (int i = 0; i < count; ++i) {
            TPoEntry entry;
            if (kind == TKind::Obsolete) {
                AddObsoleteEntry(entry);
            } else if (kind == TKind::CommentOnly) {
                // At least one line is asked for here: an entry with neither message nor comment
                // would leave nothing in the file, yet still be expected.
                AddComments(entry, 1);
                entry.CommentOnly = true;
            } else {
                AddRegularEntry(entry);
            }
            // Taken after the entry's lines are written, when its fields are final, so expected
            // has one dump per entry in the order of the lines.
            expected.push_back(Dump(entry));
            const TKind next = pickKind();
            // A message may follow a message's msgstr lines directly.
            const bool adjoins = kind == TKind::Regular && next == TKind::Regular && Chance(25);
            kind = next;
            // Unless two messages adjoin, 1 to 3 blank lines follow, since nothing else would
            // separate the "#" lines of an obsolete or comment-only entry from the comments of the
            // next. After the last entry they are optional.
            if (!adjoins && (i + 1 < count || Chance(50))) {
                const int blanks = 1 + Below(3);
                for (int b = 0; b < blanks; ++b)
                    lines.push_back(Pick<std::string>({"", " ", "\t", " \t "}));
            }
        }
    }

    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
    bool Chance(int percent) { return Below(100) < percent; }
    // Returns a copy, so the result outlives the braced list it came from. The list must not be
    // empty. Callers name std::string as T, as the literals would otherwise give const char*.
    template <typename T>
    T Pick(std::initializer_list<T> items)
    {
        return items.begin()[Below(static_cast<int>(items.size()))];
    }

private:
    // One way of writing a character or one byte of it. The two flags mark spellings whose end
    // depends on what follows; for those, byte must be set, because AddKeywordLines needs it to
    // write the byte again in a fixed length.
    struct Token {
        std::string text;
        int byte = -1; // the byte of a numeric escape
        bool needsNonHexNext = false; // a short form that a following digit would extend
        bool needsNonOctalNext = false;
    };

    // An octal escape takes at most three digits, so this form ends by itself whatever follows.
    // Example: 0xC3 gives 3, 0 and 3 from its top two, middle three and low three bits, thus
    // "\303".
    static std::string Octal3(unsigned char byte)
    {
        std::string out = "\\";
        out += static_cast<char>('0' + (byte >> 6));
        out += static_cast<char>('0' + ((byte >> 3) & 7));
        out += static_cast<char>('0' + (byte & 7));
        return out;
    }

    Token NumericEscape(unsigned char byte)
    {
        // Lower-case hex letters stand at 10 to 15 and capitals at 16 to 21, so adding 6 to a
        // digit above 9 selects its capital: for 0xAF the indexes 10 and 15 become 16 and 21, "A"
        // and "F".
        static const char hex[] = "0123456789abcdefABCDEF";
        switch (Below(3)) {
        case 0: {
            std::string text = "\\x";
            const bool upper = Chance(50);
            text += hex[(byte >> 4) + (upper && (byte >> 4) > 9 ? 6 : 0)];
            text += hex[(byte & 15) + (upper && (byte & 15) > 9 ? 6 : 0)];
            // A hex escape goes on for as long as hex digits follow, so even this two-digit form
            // is marked as depending on its successor.
            return {text, byte, true, false};
        }
        case 1: {
            std::string digits;
            // Writes the octal digits without leading zeros: 0x0B becomes "\13". For 0 the loop
            // would write no digit at all, so the byte must not be zero; RandomText's pool has no
            // U+0000.
            for (unsigned v = byte; v != 0; v /= 8)
                digits.insert(digits.begin(), static_cast<char>('0' + v % 8));
            return {"\\" + digits, byte, false, true};
        }
        default:
            return {Octal3(byte), byte};
        }
    }

    // The ways of writing one code point inside a quoted string.
    std::vector<Token> Encode(char32_t c)
    {
        const std::string utf8 = ToUtf8(CodePointText(c));
        const auto byte = static_cast<unsigned char>(utf8[0]);
        static const std::string_view named = "\n\t\r\a\b\f\v";
        static const std::string_view letters = "ntrabfv";
        if (c == '"')
            return {{"\\\""}};
        if (c == '\\')
            return {{"\\\\"}};
        if (c < 0x20 || c == 0x7F) {
            const std::size_t name = named.find(static_cast<char>(c));
            if (name != std::string_view::npos && Chance(50))
                return {{std::string("\\") + letters[name]}};
            // A raw CR or LF would end the line, a raw 0x1A is refused in a file.
            if (c != '\n' && c != '\r' && c != 0x1A && Chance(40))
                return {{utf8}};
            return {NumericEscape(byte)};
        }
        // The only other escapes that read as their character; any other is refused.
        if ((c == '\'' || c == '?') && Chance(40))
            return {{"\\" + utf8}};
        if (Chance(30)) {
            std::vector<Token> tokens;
            for (const char b : utf8)
                tokens.push_back(NumericEscape(static_cast<unsigned char>(b)));
            return tokens;
        }
        return {{utf8}};
    }

    static std::u16string CodePointText(char32_t c)
    {
        if (c < 0x10000)
            return std::u16string(1, static_cast<char16_t>(c));
        // Example: U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give 0xD83D and its lower
        // ten bits 0x200 give 0xDE00.
        return {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    }

    std::u16string RandomText()
    {
        // Repeated entries, such as the blank and the line feed, come up more often. The digits
        // and hex letters are there to follow control characters and so trigger the rewriting of
        // short escapes; 8 and 9 end an octal escape but extend a hex one.
        static const char32_t pool[] = {'a',  'b',  'z',  'A',  'F',  'f',  '0',    '1',    '7',    '8',
                                        '9',  ' ',  ' ',  '"',  '\\', '\'', '?',    'x',    'n',    't',
                                        '#',  '[',  ']',  0x01, 0x07, '\t', '\n',   '\n',   '\r',   0x0B,
                                        0x1A, 0x1B, 0x1F, 0x7F, 0xE4, 0x9B, 0x20AC, 0xFEFF, 0x1F600};
        // Counted in code points, so U+1F600 counts once though it takes two units. One text in
        // ten has 60 to 259 of them, the others 0 to 11.
        const int length = Chance(10) ? 60 + Below(200) : Below(12);
        std::u16string text;
        for (int i = 0; i < length; ++i)
            text += CodePointText(pool[Below(static_cast<int>(std::size(pool)))]);
        return text;
    }

    // The text as one or more quoted strings: the first on the keyword's line, each
    // further one on the same line or a line of its own.
    void AddKeywordLines(std::string keyword, const std::u16string& text)
    {
        std::vector<std::vector<Token>> points;
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF) {
                // Undoes the split of CodePointText: 0xD83D and 0xDE00 give 0x10000 + 0xF400 +
                // 0x200, which is U+1F600. The next unit is read unchecked, so a high surrogate
                // must have its low one behind it, as RandomText ensures.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            }
            points.push_back(Encode(c));
        }
        // Starts with one empty piece, so that an empty text still yields the pair of quotes a
        // keyword needs.
        std::vector<std::string> pieces(1);
        for (std::size_t p = 0; p < points.size(); ++p) {
            if (p > 0 && Chance(15))
                pieces.emplace_back();
            const auto& tokens = points[p];
            for (std::size_t t = 0; t < tokens.size(); ++t) {
                // A copy, because its text may be replaced below while points keeps the original.
                Token token = tokens[t];
                // What follows the escape inside the same string decides whether a
                // short form would swallow it.
                const Token* next = t + 1 < tokens.size()                             ? &tokens[t + 1]
                                    : p + 1 < points.size() && !points[p + 1].empty() ? &points[p + 1][0]
                                                                                      : nullptr;
                // At the end of the text the closing quote follows, which extends no escape. A cut
                // before the next code point has not been drawn yet at this time, so the check
                // assumes there is none; at worst a short form is lengthened without need.
                const char after = next ? next->text[0] : '"';
                // Example: BEL as "\7" before "1" would read as "\71", the digit 9, and as "\x07"
                // before "F" would take in the F. Both become "\007". A following escape begins
                // with a backslash and never triggers this.
                if ((token.needsNonHexNext && std::isxdigit(static_cast<unsigned char>(after))) ||
                    (token.needsNonOctalNext && after >= '0' && after <= '7'))
                    token.text = Octal3(static_cast<unsigned char>(token.byte));
                pieces.back() += token.text;
            }
        }
        // The keyword may stand directly against the opening quote, be indented or be followed by
        // a tab; the entry must read the same in each case.
        std::string line = Pick<std::string>({"", " ", "  "}) + keyword +
                           Pick<std::string>({"", " ", "\t "}) + "\"" + pieces[0] + "\"";
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (Chance(50)) {
                line += Pick<std::string>({"", " ", "\t"}) + "\"" + pieces[i] + "\"";
            } else {
                // A line is stored only when the next string starts a new one, so the last line is
                // still pending when the loop ends and is pushed after it.
                FLines->push_back(line + Pick<std::string>({"", " "}));
                line = Pick<std::string>({"", "  "}) + "\"" + pieces[i] + "\"";
            }
        }
        FLines->push_back(line);
    }

    std::string Keyword(std::string_view lower)
    {
        std::string out(lower);
        // Style 0 keeps lower case, 1 makes all letters capital, 2 just the first, and 3 decides
        // letter by letter. The underscore of "msgid_plural" passes through toupper unchanged, and
        // the index in brackets is added by the caller.
        const int style = Below(4);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (style == 1 || (style == 2 && i == 0) || (style == 3 && Chance(50)))
                out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
        }
        return out;
    }

    // Writes atLeast to atLeast + 3 comment lines and records in entry what loading them must
    // give. Half of the lines are flag lines, so an entry may have several, whose flags add up.
    void AddComments(TPoEntry& entry, int atLeast = 0)
    {
        const int count = atLeast + Below(4);
        for (int i = 0; i < count; ++i) {
            switch (Below(4)) {
            case 0: {
                const std::string line = Pick<std::string>({"# note",
                                                            "# Gr\xC3\xBC\xC3\x9F"
                                                            "e",
                                                            "#", "#   ", "# a  b"});
                FLines->push_back(line);
                // The expected text differs from the line here: a comment with nothing but blanks
                // after the "#" is to be read back as a bare "#". The other lines are expected as
                // written.
                entry.UserCommentList.push_back(ToUtf16(line == "#   " ? "#" : line));
                break;
            }
            case 1: {
                const std::string line =
                    Pick<std::string>({"#: src/main.c:42", "#. Extracted \xC3\xA4", "#| msgid \"old\""});
                FLines->push_back(line);
                entry.AutoCommentList.push_back(ToUtf16(line));
                break;
            }
            default:
                AddFlagLine(entry);
            }
        }
    }

    // Writes one flag line and merges it into the entry: "fuzzy" in any of its three spellings
    // sets the field, and another flag is added unless the list has it, also from an earlier line.
    // "#,c-format , FUZZY,c-format" gives the one flag c-format and Fuzzy.
    void AddFlagLine(TPoEntry& entry)
    {
        std::string line = "#,";
        const int count = 1 + Below(4);
        for (int i = 0; i < count; ++i) {
            const std::string flag = Pick<std::string>(
                {"fuzzy", "FUZZY", "Fuzzy", "c-format", "no-wrap", "c-format", "python-format"});
            if (i > 0)
                line += Pick<std::string>({",", ", ", " , ", ",  "});
            else
                line += Pick<std::string>({"", " "});
            line += flag;
            if (flag == "fuzzy" || flag == "FUZZY" || flag == "Fuzzy")
                entry.Fuzzy = true;
            else if (std::find(entry.Flags.begin(), entry.Flags.end(), ToUtf16(flag)) == entry.Flags.end())
                entry.Flags.push_back(ToUtf16(flag));
        }
        FLines->push_back(line);
    }

    // The id in the entry is the one the parser assigns, not the msgid inside the "#~" lines;
    // those lines are expected back unchanged, as raw text, in HistCommentList.
    void AddObsoleteEntry(TPoEntry& entry)
    {
        AddComments(entry);
        entry.MsgId = u"##" + ToUtf16(std::to_string(++FObsoleteCount));
        entry.Obsolete = true;
        const int count = 1 + Below(3);
        for (int i = 0; i < count; ++i) {
            const std::string line = Pick<std::string>(
                {"#~ msgid \"old\"", "#~ msgstr \"alt \xC3\xA4\"", "#~| msgid \"x\"", "#~"});
            FLines->push_back(line);
            entry.HistCommentList.push_back(ToUtf16(line));
        }
    }

    void AddRegularEntry(TPoEntry& entry)
    {
        AddComments(entry);
        if (Chance(20)) {
            entry.HasMsgCtxt = true;
            // An empty context is written too, which HasMsgCtxt tells apart from having none.
            entry.MsgCtxt = Chance(20) ? u"" : RandomText();
            AddKeywordLines(Keyword("msgctxt"), entry.MsgCtxt);
        }
        // The number, counted from 1, of the line about to be added. It has to be taken after the
        // comments and msgctxt, which come before the msgid, and before AddKeywordLines adds the
        // msgid itself.
        entry.IdLine = static_cast<std::int32_t>(FLines->size()) + 1;
        entry.MsgId = RandomText();
        AddKeywordLines(Keyword("msgid"), entry.MsgId);
        const bool plural = Chance(30);
        if (plural) {
            const std::u16string pluralText = RandomText();
            AddKeywordLines(Keyword("msgid_plural"), pluralText);
            entry.MsgId += u'\0' + pluralText;
        }
        // Plural entries have indexed msgstr lines, and so do one in ten of the others, since the
        // index is accepted without a plural msgid.
        if (plural || Chance(10)) {
            // With 15 percent the index starts at 1, so that form 0 is missing. The separator put
            // before each form with an index above 0 then stands for the empty form: "msgstr[1]"
            // with text "a" is expected as NUL, a.
            const int first = Chance(15) ? 1 : 0;
            const int forms = 1 + Below(4);
            for (int i = first; i < first + forms; ++i) {
                const std::u16string form = RandomText();
                AddKeywordLines(Keyword("msgstr") + "[" + std::to_string(i) + "]", form);
                if (i > 0)
                    entry.MsgStr += u'\0';
                entry.MsgStr += form;
            }
        } else {
            entry.MsgStr = RandomText();
            AddKeywordLines(Keyword("msgstr"), entry.MsgStr);
        }
        if (Chance(10)) {
            FLines->push_back("#~ msgid \"kept\"");
            entry.HistCommentList.push_back(u"#~ msgid \"kept\"");
        }
    }

    std::mt19937 FRandom;
    // Points to the vector of the current Generate call, which the caller owns. It is null before
    // the first call and must not be used once that vector is gone.
    std::vector<std::string>* FLines = nullptr;
    int FObsoleteCount = 0;
};

// The lines as a file: any mix of line ends, byte-order marks, a final 0x1A.
inline std::string LinesAsFile(const std::vector<std::string>& lines, TLineCatalogueGenerator& g)
{
    std::string out;
    std::string previousEnd;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A byte-order mark may stand before any line, as happens when files are put together, and
        // must not change what is read.
        if (g.Chance(5))
            out += "\xEF\xBB\xBF";
        out += lines[i];
        // Drawn anew for each line, so one file mixes all four forms. Each of them counts as a
        // single line end, "\r\r\n" too, or the line numbers in the expected dumps would be off.
        std::string end = g.Pick<std::string>({"\n", "\r\n", "\r\r\n", "\r"});
        // An empty line after a lone CR would turn the CR into part of a CR LF.
        if (i + 1 < lines.size() && lines[i + 1].empty() && end == "\r")
            end = "\n";
        if (i + 1 < lines.size() || g.Chance(50))
            out += end;
    }
    if (g.Chance(20))
        out += '\x1A';
    return out;
}

// PO text written independently of the library's writer (other wrapping, other escape
// forms, both line ends, mixed comment order), with the entries that loading it must
// give.
class TFileCatalogueGenerator {
public:
    explicit TFileCatalogueGenerator(std::uint32_t seed) : FRandom(seed) {}

    struct Catalogue {
        std::string text;
        std::vector<TPoEntry> entries; // in file order, numbered
    };

    // Builds a file of an optional header, regular entries with distinct msgids and obsolete
    // entries at the end. Text and line count start afresh with each call, but the engine runs on,
    // so repeated calls give different catalogues.
    Catalogue Make(int regularCount, int obsoleteCount)
    {
        FText.clear();
        FLineNumber = 0;
        // One kind of line end serves the whole file. Its length of one or two units also matters
        // when the end of the file is trimmed below.
        FEol = Chance(50) ? "\n" : "\r\n";
        Catalogue out;
        std::set<std::u16string> msgids;
        if (Chance(90))
            out.entries.push_back(Header());
        // Counts distinct msgids, not attempts, so duplicates are replaced until there are enough.
        // Regular never makes an empty msgid, hence none can collide with the header, which is not
        // in the set.
        while (static_cast<int>(msgids.size()) < regularCount) {
            TPoEntry po = Regular();
            if (msgids.insert(po.MsgId).second)
                out.entries.push_back(std::move(po));
            else
                DropEntry();
        }
        for (int k = 1; k <= obsoleteCount; ++k)
            out.entries.push_back(Obsolete(k));
        // Numbered once the list is complete, so that dropped duplicates leave no gap in the
        // numbers.
        for (std::size_t i = 0; i < out.entries.size(); ++i)
            out.entries[i].IdEntry = static_cast<std::int32_t>(i);
        // Half of the files that end in an empty line lose it, or lose the line end before it as
        // well, so that the last entry ends without any line end. A file whose last line is a
        // space and a tab does not match and stays whole.
        if (Chance(50) && FText.ends_with(FEol + FEol))
            FText.resize(FText.size() - FEol.size() * (Chance(50) ? 1 : 2));
        out.text = FText;
        return out;
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
    bool Chance(int percent) { return Pick(100) < percent; }

    void Line(std::string_view line)
    {
        // Recorded before the text is added, so the first offset is where the entry begins and the
        // number of offsets is its number of lines. DropEntry relies on both.
        FEntryStart.push_back(FText.size());
        FText += line;
        FText += FEol;
        ++FLineNumber;
    }
    void BeginEntry() { FEntryStart.clear(); }
    // Takes back every line of the entry just made (its msgid was taken already).
    void DropEntry()
    {
        // Cuts the text back to the start of the entry and lowers the line count by its lines, so
        // that the next entry gets the right IdLine. There must be at least one line since
        // BeginEntry.
        FText.resize(FEntryStart.front());
        FLineNumber -= static_cast<std::int32_t>(FEntryStart.size());
    }
    // Writes the blank line that ends an entry, sometimes two. They go through Line like the rest,
    // so DropEntry takes them back too; for that the entry must be ended before it is dropped.
    void EndEntry()
    {
        Line(Chance(10) ? " \t" : "");
        if (Chance(10))
            Line("");
    }

    std::u16string Words(int count)
    {
        static const std::u16string_view kWords[] = {
            u"file",  u"Datei", u"über",  u"naïve", u"€uro",       u"日本語",  u"\U0001F600", u"%d",
            u"%s",    u"it's",  u"a-b",   u"?",     u"Ελληνικά",   u"x",       u"42",         u"C:\\dir",
            u"(n=1)", u"#tag",  u"\"q\"", u"ĳ",     u"\u00A0nbsp", u"e\u0301", u"ab\uFEFFc"};
        std::u16string out;
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                out += u' ';
            out += kWords[Pick(std::size(kWords))];
        }
        return out;
    }

    // Message text: words, with now and then a line break, a tab, a CR, another
    // control character, a backslash or quote, or blanks at either end.
    std::u16string Text()
    {
        const int length = Chance(15) ? 30 + Pick(120) : 1 + Pick(12);
        std::u16string out;
        if (Chance(5))
            out += u"  ";
        for (int i = 0; i < length; ++i) {
            if (i > 0) {
                // Seven of thirty cases put something other than a blank between two words, each
                // with the same chance. Case 3 draws from 1 to 31 and can therefore give a tab or
                // line break again.
                switch (Pick(30)) {
                case 0:
                    out += u'\n';
                    break;
                case 1:
                    out += u'\t';
                    break;
                case 2:
                    out += u'\r';
                    break;
                case 3:
                    out += static_cast<char16_t>(1 + Pick(31));
                    break;
                case 4:
                    out += u'\x7F';
                    break;
                case 5:
                    out += u"\\";
                    break;
                case 6:
                    out += u"\"";
                    break;
                default:
                    out += u' ';
                }
            }
            out += Words(1);
        }
        if (Chance(20))
            out += u'\n';
        else if (Chance(5))
            out += u' ';
        return out;
    }

    // One quoted string; non-ASCII characters now and then as octal escapes of their
    // UTF-8 bytes, which loading must read back as the same character.
    std::string Quote(std::u16string_view text)
    {
        std::string out = "\"";
        // Drawn once per string, so all its non-ASCII characters are written the same way, while
        // the strings of one split value may differ.
        const bool octalBytes = Chance(10);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            std::size_t n = 1;
            // A surrogate pair is taken as two units, so that both halves reach ToUtf8 together;
            // one half alone is no character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
                n = 2;
            switch (c) {
            case u'\\':
                out += "\\\\";
                break;
            case u'"':
                out += "\\\"";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char octal[8];
                    // Always three digits, so that a digit behind it stays text: U+0001 before
                    // "42" gives "\00142", read as U+0001 and then 42. With the backslash and the
                    // final zero this takes five of the eight bytes.
                    std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
                    out += octal;
                } else if (c >= 0x80 && octalBytes) {
                    // Reading the bytes as unsigned char keeps values from 0x80 up positive for
                    // the conversion to unsigned. Example: the euro sign's bytes E2 82 AC become
                    // "\342\202\254".
                    for (const unsigned char b : ToUtf8(text.substr(i, n))) {
                        char octal[8];
                        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(b));
                        out += octal;
                    }
                } else {
                    out += ToUtf8(text.substr(i, n));
                }
            }
            i += n - 1;
        }
        return out + "\"";
    }

    // A keyword and its value: on one line, or cut into pieces on lines of their own.
    void KeywordValue(std::string_view keyword, std::u16string_view value, bool forceSplit = false)
    {
        // Values under 60 units stay on one line unless the split is forced, as do a fifth of the
        // longer ones. An empty value therefore takes the one-line way, except when forced.
        if (!forceSplit && (value.size() < 60 || Chance(20))) {
            Line(std::string(keyword) + " " + Quote(value));
            return;
        }
        std::vector<std::u16string_view> pieces;
        std::u16string_view rest = value;
        while (!rest.empty()) {
            std::size_t n = std::min<std::size_t>(rest.size(), 1 + Pick(40));
            // A cut right after a high surrogate is moved by one unit, since Quote could not
            // convert the halves separately. The cuts are made before escaping, so they cannot
            // fall inside an escape either.
            if (n < rest.size() && rest[n - 1] >= 0xD800 && rest[n - 1] <= 0xDBFF)
                ++n;
            pieces.push_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        std::string first = std::string(keyword) + " ";
        // Opens with an empty string on the keyword's line, which adds nothing to the value.
        // Clearing first then keeps the keyword from being written again; otherwise it stays for
        // the first piece.
        if (forceSplit || Chance(50)) {
            Line(first + "\"\"");
            first.clear();
        }
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string line = first + Quote(pieces[i]);
            first.clear();
            // Two strings on one line are joined.
            if (i + 1 < pieces.size() && Chance(10))
                line += (Chance(50) ? " " : "") + Quote(pieces[++i]);
            Line(line);
        }
    }

    // Comment and flag lines in a random order; the lists keep file order per kind.
    void Comments(TPoEntry& po, bool withFlags)
    {
        // The number tells where a line belongs when read: 0 to the user comments, 1 to the
        // automatic ones, 2 to the flags, which are recorded in the entry straight away.
        std::vector<std::pair<int, std::string>> lines;
        for (int i = Pick(3); i > 0; --i)
            lines.emplace_back(0, Chance(15) ? "#" : "# " + ToUtf8(Words(1 + Pick(6))));
        for (int i = Pick(4); i > 0; --i) {
            static const char* const kAuto[] = {"#. ", "#: src/", "#| msgid \"", "#; "};
            const int kind = Pick(4);
            // The words are drawn for each kind, also for a source reference, which then replaces
            // the line. A previous msgid still needs its closing quote.
            std::string line = kAuto[kind] + ToUtf8(Words(1 + Pick(5)));
            if (kind == 1)
                line = "#: src/view" + std::to_string(Pick(50)) + ".cpp:" + std::to_string(1 + Pick(900));
            else if (kind == 2)
                line += "\"";
            lines.emplace_back(1, line);
        }
        std::shuffle(lines.begin(), lines.end(), FRandom);
        if (withFlags && Chance(45)) {
            static const char* const kFlags[] = {"fuzzy", "c-format", "no-c-format", "python-format",
                                                 "no-wrap"};
            std::vector<std::string> flags;
            for (int i = 1 + Pick(3); i > 0; --i)
                flags.emplace_back(kFlags[Pick(5)]);
            std::string line = "#,";
            for (std::size_t i = 0; i < flags.size(); ++i) {
                line += (i == 0 || Chance(70)) ? " " : "";
                // Only the written line gets the capital; flags keeps the lower-case name, which
                // the comparison below tests. Repeated flags are written as often as they were
                // drawn but expected once.
                line += (flags[i] == "fuzzy" && Chance(20)) ? std::string("Fuzzy") : flags[i];
                if (i + 1 < flags.size())
                    line += ",";
                if (flags[i] == "fuzzy")
                    po.Fuzzy = true;
                else if (std::find(po.Flags.begin(), po.Flags.end(), ToUtf16(flags[i])) == po.Flags.end())
                    po.Flags.push_back(ToUtf16(flags[i]));
            }
            // Inserted after the shuffle at any position from the first to behind the last, hence
            // the + 1. With no other comments that is Pick(1), position 0.
            lines.insert(lines.begin() + Pick(static_cast<int>(lines.size()) + 1), {2, line});
        }
        // The lists are filled from the final order, not while the lines are made, because loading
        // returns the comments of each kind in the order of the file.
        for (const auto& [kind, line] : lines) {
            if (kind == 0)
                po.UserCommentList.push_back(ToUtf16(line));
            else if (kind == 1)
                po.AutoCommentList.push_back(ToUtf16(line));
            Line(line);
        }
    }

    TPoEntry Header()
    {
        BeginEntry();
        TPoEntry po;
        po.UserCommentList = {u"# German translation of demo.", u"#", u"# Translator <t@example.org>, 2024."};
        for (const auto& line : po.UserCommentList)
            Line(ToUtf8(line));
        if (Chance(50)) {
            po.Fuzzy = true;
            Line("#, fuzzy");
        }
        po.MsgStr = u"Project-Id-Version: demo 1.0\nPO-Revision-Date: 2024-05-01 12:00+0200\n"
                    u"Last-Translator: Jörg Übersetzer <t@example.org>\nLanguage: de\n"
                    u"MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n"
                    u"Plural-Forms: nplurals=2; plural=(n != 1);\nX-Custom: kept\n";
        // FLineNumber counts the lines written so far, so the msgid comes on the next one. MsgId
        // is left empty, which is what marks the entry as the header.
        po.IdLine = FLineNumber + 1;
        Line("msgid \"\"");
        KeywordValue("msgstr", po.MsgStr, true);
        EndEntry();
        return po;
    }

    TPoEntry Regular()
    {
        BeginEntry();
        TPoEntry po;
        Comments(po, true);
        po.MsgId = Text();
        // Removes blanks and control characters from the front but stops at a line feed, so a
        // msgid may begin with a line break but not with a blank.
        while (!po.MsgId.empty() && po.MsgId[0] <= u' ' && po.MsgId[0] != u'\n')
            po.MsgId.erase(0, 1);
        if (po.MsgId.empty())
            po.MsgId = u"x";
        if (Chance(3))
            po.MsgId = u"##" + po.MsgId; // a real msgid, not an obsolete entry
        po.IdLine = FLineNumber + 1;
        KeywordValue("msgid", po.MsgId);
        if (Chance(20)) {
            const std::u16string plural = Text();
            KeywordValue("msgid_plural", plural);
            po.MsgId += u'\0';
            po.MsgId += plural;
            const int forms = 1 + Pick(3);
            for (int i = 0; i < forms; ++i) {
                const std::u16string form = Chance(15) ? std::u16string() : Text();
                KeywordValue("msgstr[" + std::to_string(i) + "]", form);
                // The separator stands before each form but the first, even when the form is
                // empty: "a" and an empty second form give a, NUL.
                if (i > 0)
                    po.MsgStr += u'\0';
                po.MsgStr += form;
            }
        } else {
            po.MsgStr = Chance(15) ? std::u16string() : Text();
            KeywordValue("msgstr", po.MsgStr);
        }
        if (Chance(3)) {
            // Previous text kept as obsolete lines after the translation.
            const std::string line = "#~ msgid " + Quote(Text());
            po.HistCommentList.push_back(ToUtf16(line));
            Line(line);
        }
        EndEntry();
        return po;
    }

    // Only the comment lines carry text here. Fuzzy is still set for an obsolete entry when the
    // flag line is written, so loading must keep the flag.
    TPoEntry Obsolete(int number)
    {
        BeginEntry();
        TPoEntry po;
        po.Obsolete = true;
        po.MsgId = u"##" + ToUtf16(std::to_string(number));
        if (Chance(30)) {
            po.UserCommentList.push_back(u"# dropped in 2.0");
            Line("# dropped in 2.0");
        }
        if (Chance(30)) {
            po.Fuzzy = true;
            Line("#, fuzzy");
        }
        // Both lines are complete before the first is written, and each goes both to the file and
        // to the expected list, so the two cannot differ.
        const std::string lines[] = {"#~ msgid " + Quote(Text()), "#~ msgstr " + Quote(Text())};
        for (const auto& line : lines) {
            po.HistCommentList.push_back(ToUtf16(line));
            Line(line);
        }
        EndEntry();
        return po;
    }

    std::mt19937 FRandom;
    std::string FText;
    std::string FEol;
    std::int32_t FLineNumber = 0;
    std::vector<std::size_t> FEntryStart;
};

// ---------------------------------------------------------------------------
// Catalogues shaped like real ones, for the benchmarks

// Entries as a program's catalogue holds them: translator, extracted and reference
// comments, flags, short and paragraph-long texts with a few escapes, a share of plural
// entries, translations in several scripts, and obsolete entries at the end.
class TRealisticGenerator {
public:
    // Everyday texts are mostly a few words with an escape now and then; the texts of
    // an escape-rich catalogue run up to 40 words, a quarter of them followed by an
    // escape, and so weigh the writer's and the parser's escape handling.
    enum class TTexts { Everyday, EscapeRich };

    explicit TRealisticGenerator(std::uint32_t seed, TTexts texts = TTexts::Everyday)
        : FRandom(seed), FEscapeRich(texts == TTexts::EscapeRich)
    {
    }

    // The catalogue of count entries, the header included, handed to take one by one
    // in file order, so that the largest need not be held at once.
    template <typename Take>
    void Catalogue(int count, Take&& take)
    {
        take(Header());
        // One entry in fifty is obsolete. For a count of 1000 that is 1 header, 979 regular and 20
        // obsolete entries; for a count below 2 the header alone is given out.
        const int obsolete = count / 50;
        for (int i = 1; i < count - obsolete; ++i)
            take(Regular(i));
        for (int i = 0; i < obsolete; ++i)
            take(Obsolete(i));
    }

    // count words, blank-separated, of a user interface's English or of its
    // translations. In message texts now and then a line break takes a blank's place
    // and a character that the writer escapes follows a word; the other texts hold
    // neither.
    std::u16string Words(int count, bool translated, bool messageText = true)
    {
        static const std::u16string_view kEnglish[] = {
            u"file",      u"open",    u"the",      u"a",      u"save",    u"changes",  u"before",
            u"closing",   u"window",  u"settings", u"of",     u"to",      u"cannot",   u"be",
            u"found",     u"folder",  u"select",   u"all",    u"items",   u"in",       u"list",
            u"print",     u"preview", u"document", u"your",   u"new",     u"password", u"is",
            u"too",       u"short",   u"please",   u"try",    u"again",   u"later",    u"network",
            u"error",     u"while",   u"reading",  u"from",   u"server",  u"download", u"complete",
            u"remaining", u"time",    u"minutes",  u"%d",     u"%s",      u"user",     u"account",
            u"name",      u"and",     u"or",       u"with",   u"without", u"show",     u"hide",
            u"toolbar",   u"menu",    u"help",     u"about",  u"version", u"update",   u"check",
            u"for",       u"updates", u"language", u"colour", u"theme",   u"dark",     u"light",
            u"font",      u"size",    u"export",   u"import", u"as",      u"format",   u"invalid",
            u"value",     u"field",   u"required", u"were",   u"saved",   u"backup",   u"missing",
        };
        static const std::u16string_view kTranslated[] = {
            u"Datei",        u"Ordner",      u"kann",   u"nicht",    u"öffnen", u"Einstellungen",
            u"wurden",       u"gespeichert", u"Netz",   u"Fehler",   u"%s",     u"%d",
            u"Größe",        u"Übersicht",   u"файл",   u"сохранён", u"ошибка", u"ファイル",
            u"保存しました", u"😀",           u"Straße", u"für",      u"über",   u"Änderung",
        };
        static const std::u16string_view kEscaped[] = {u"\"", u"\\", u"\t", u"\n"};
        std::u16string out;
        for (int i = 0; i < count; ++i) {
            // With messageText false the Chance is not evaluated, so no number is drawn for it.
            // Texts for comment lines depend on this being a blank, since a line break would split
            // the comment.
            if (i > 0)
                out += messageText && Chance(3) ? u'\n' : u' ';
            out += translated ? kTranslated[Below(static_cast<int>(std::size(kTranslated)))]
                              : kEnglish[Below(static_cast<int>(std::size(kEnglish)))];
            // An escape follows 2 words in 100, or 25 in 100 for an escape-rich catalogue. It
            // comes directly after the word, before the next separator.
            if (messageText && Chance(FEscapeRich ? 25 : 2))
                out += kEscaped[Below(static_cast<int>(std::size(kEscaped)))];
        }
        return out;
    }

    // An English msgid of a user interface: three to ten words, the first capitalised,
    // ending in "." or "...".
    void AppendSentence(std::u16string& out)
    {
        // out may already hold text, so the place where the sentence begins is remembered and only
        // its own first letter is changed.
        const std::size_t start = out.size();
        out += Words(3 + Below(8), false, false);
        // A sentence that begins with "%d" or "%s" fails this test and keeps its first character.
        // The shift is the distance between the two ASCII cases, 32.
        if (out[start] >= u'a' && out[start] <= u'z')
            out[start] = static_cast<char16_t>(out[start] - (u'a' - u'A'));
        out += Chance(33) ? u"..." : u".";
    }

private:
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
    bool Chance(int percent) { return Below(100) < percent; }
    static std::u16string Number(int n) { return ToUtf16(std::to_string(n)); }

    // Mostly a few words, now and then a paragraph.
    int Length()
    {
        // 2 to 40 words for escape-rich texts. Everyday ones have 2 to 11, and in 15 cases of 100
        // a paragraph of 15 to 54.
        if (FEscapeRich)
            return 2 + Below(39);
        return Chance(15) ? 15 + Below(40) : 2 + Below(10);
    }

    static TPoEntry Header()
    {
        TPoEntry e;
        e.UserCommentList = {u"# German translation of the benchmark catalogue.", u"#",
                             u"# Translator <t@example.org>, 2024."};
        e.MsgStr = u"Project-Id-Version: bench 1.0\nLanguage: de\nMIME-Version: 1.0\n"
                   u"Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n"
                   u"Plural-Forms: nplurals=2; plural=(n != 1);\n";
        return e;
    }

    TPoEntry Regular(int index)
    {
        TPoEntry e;
        if (Chance(10))
            e.UserCommentList.push_back(u"# Translator note: " + Words(3 + Below(5), false, false));
        if (Chance(30))
            e.AutoCommentList.push_back(u"#. Extracted: " + Words(4 + Below(8), false, false));
        // Each regular entry gets one reference line with 1 to 3 places in it, so its
        // AutoCommentList is never empty.
        std::u16string references = u"#:";
        for (int r = 1 + Below(3); r > 0; --r)
            references += u" src/module" + Number(Below(40)) + u"/file" + Number(Below(400)) + u".cpp:" +
                          Number(1 + Below(3000));
        e.AutoCommentList.push_back(std::move(references));
        // Fuzzy is drawn only for entries with a format flag, so about 5 in 100 of the regular
        // entries are fuzzy.
        if (Chance(25)) {
            e.Flags.push_back(u"c-format");
            e.Fuzzy = Chance(20);
        }
        if (Chance(5))
            e.AutoCommentList.push_back(u"#| msgid \"" + Words(3, false, false) + u"\"");
        // The index makes each msgid unique within the catalogue, however often the words repeat.
        e.MsgId = u"Message " + Number(index) + u": " + Words(Length(), false);
        // A plural entry has two forms, as the header's Plural-Forms line declares. Of the other
        // entries 5 in 100 stay without a translation.
        if (Chance(8)) {
            const std::u16string plural = e.MsgId + u" (many)";
            e.MsgId += u'\0' + plural;
            e.MsgStr = Words(Length(), true) + u'\0' + Words(Length(), true);
        } else if (!Chance(5)) {
            e.MsgStr = Words(Length(), true);
        }
        return e;
    }

    TPoEntry Obsolete(int index)
    {
        TPoEntry e;
        e.Obsolete = true;
        // Counted from 1, like the obsolete ids of the other generators, while the text of the old
        // message shows the index from 0.
        e.MsgId = u"##" + Number(index + 1);
        e.HistCommentList = {u"#~ msgid \"Old message " + Number(index) + u": " + Words(5, false, false) +
                                 u"\"",
                             u"#~ msgstr \"" + Words(5, true, false) + u"\""};
        return e;
    }

    std::mt19937 FRandom;
    bool FEscapeRich;
};

} // namespace testutil
