/*
 * Builds the texts that say why a catalogue line is refused or warned about, and throws the
 * refusals. Most refusals pass a translated reason to one throwing function; those of a line's
 * shape carry a separate fault text, and a late finding carries an earlier line's number. For a
 * malformed line, a small classifier takes the line apart again, word by word and string by
 * string, and settles on the first fault it meets. The warning reasons are returned as text
 * instead, since reading goes on after them. Catalogue text is shortened or quoted before it
 * enters a message.
 */
#include "Refusals.h"

#include "CharClasses.h"
#include "Internal.h"
#include "PoStrings.h"
#include "Utf.h"

#include <algorithm>
#include <utility>

namespace poparser::detail {

void Refuse(std::u16string message)
{
    throw Exception(std::move(message));
}

std::u16string QuoteLine(std::string_view line)
{
    constexpr std::size_t kQuotedLineBytes = 1024;
    // The limit counts bytes of UTF-8, so the cut can fall inside a character. If byte 1024
    // continues a two-byte character begun at 1023, the loop below steps back to 1023 and the
    // whole character is left out.
    std::size_t shown = std::min(line.size(), kQuotedLineBytes);
    // A cut falls between characters.
    while (shown < line.size() && shown > 0 && IsContinuation(static_cast<unsigned char>(line[shown])))
        --shown;
    std::u16string quoted = QuoteForMessage(Utf8ToUtf16Lenient(line.substr(0, shown)));
    // The ellipsis is added after the quoting, so it is not itself treated as catalogue text.
    if (shown < line.size())
        quoted += u'\u2026';
    return quoted;
}

std::u16string FaultInLine(std::u16string_view fault, std::string_view line)
{
    return Format(Translate(u"%s in: %s"), {fault, QuoteLine(line)});
}

namespace {

// Plain ASCII ranges, independent of the locale: a byte from 0x80 on ends a word. LineFault relies
// on this when it widens a word byte by byte.
bool IsWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The result is a view into s, empty when s begins with another byte: "msgstr[0]" gives "msgstr",
// and "[0]" gives nothing.
std::string_view LeadingWord(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size() && IsWordByte(s[n]))
        ++n;
    return s.substr(0, n);
}

std::string_view SkipBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The whole word must match. As the underscore is a word byte, msgid_plural arrives here in one
// piece and is not taken for msgid with text after it.
bool IsKeyword(std::string_view word)
{
    for (const std::string_view keyword : {"MSGCTXT", "MSGID", "MSGID_PLURAL", "MSGSTR"}) {
        if (EqualsIgnoringCase(word, keyword))
            return true;
    }
    return false;
}

bool BeginsWithKeyword(std::string_view s)
{
    return IsKeyword(LeadingWord(s));
}

std::u16string TwoKeywords()
{
    return Translate(u"two keywords on one line (put each keyword on its own line)");
}

std::u16string CommentAfterString()
{
    return Translate(u"a comment after a string on its line (move the comment above the string)");
}

std::u16string NeitherCommentNorString()
{
    return Translate(u"a line that is neither a comment nor a quoted string");
}

// The fault of what follows a keyword, or of a string line: s begins with a quote.
std::u16string StringsFault(std::string_view s)
{
    // Each pass takes one string and the blanks after it off the front, so the fault is looked for
    // behind the last string. With "a" "b" # c the first pass leaves "b" # c, the second leaves #
    // c, and the comment is the fault.
    while (true) {
        const std::size_t close = ClosingQuote(s, 0);
        if (close == s.size())
            return Translate(u"a string without its closing quote");
        s = SkipBlanks(s.substr(close + 1));
        if (s.empty() || s.front() != '"')
            break;
    }
    if (s.front() == '#')
        return CommentAfterString();
    if (BeginsWithKeyword(s))
        return TwoKeywords();
    return Translate(u"text after the closing quote");
}

// The fault of what follows a keyword, trimmed.
std::u16string KeywordRestFault(std::u16string_view keyword, std::string_view rest)
{
    if (rest.empty())
        return Format(Translate(u"the keyword \"%s\" without a string"), {QuoteForMessage(keyword)});
    if (rest.front() == '"')
        return StringsFault(rest);
    if (BeginsWithKeyword(rest))
        return TwoKeywords();
    return NeitherCommentNorString();
}

// The fault of a trimmed line that is not blank, no comment, and not a keyword line
// with its strings nor a string line.
std::u16string LineFault(std::string_view line)
{
    if (line.front() == '"')
        return StringsFault(line);
    const std::string_view word = LeadingWord(line);
    if (word.empty())
        return NeitherCommentNorString();
    // Tested before the unknown keywords, which would otherwise claim this word and hide the more
    // exact reason.
    if (EqualsIgnoringCase(word, "DOMAIN"))
        return Translate(u"a domain line (domains are not supported)");
    // Both views are needed: after still shows whether a blank follows the word, which tells
    // msgstr[0] from msgstr [0], while rest shows what comes behind the blanks.
    const std::string_view after = line.substr(word.size());
    const std::string_view rest = SkipBlanks(after);
    if (!IsKeyword(word)) {
        // An unknown word alone, or one before a string, is taken for a mistyped keyword, as in
        // msgidd "x"; before other text, as in hello world, it is just text.
        if (rest.empty() || rest.front() == '"')
            return Format(Translate(u"the unknown keyword \"%s\""), {QuoteLine(word)});
        return NeitherCommentNorString();
    }
    std::u16string keyword(word.begin(), word.end());
    if (!after.empty() && after.front() == '[') {
        // Counts from 1 to step over the bracket, so the value is one more than the number of
        // digits: [1] gives 2 and passes, [12] gives 3 and is refused.
        std::size_t digits = 1;
        while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9')
            ++digits;
        if (digits > 2)
            return Translate(u"a plural index of two or more digits");
        const std::size_t close = after.find(']');
        if (close == std::string_view::npos)
            return NeitherCommentNorString();
        // The index becomes part of the keyword named in the reason. For [0] the bracket closes at
        // 2, so three characters are added: msgstr[0].
        keyword += std::u16string(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(close) + 1);
        return KeywordRestFault(keyword, SkipBlanks(after.substr(close + 1)));
    }
    // A bracket directly after the word was dealt with above, so one found here has a blank before
    // it.
    if (!rest.empty() && rest.front() == '[')
        return Translate(u"a blank between msgstr and [");
    return KeywordRestFault(keyword, rest);
}
} // namespace

void RefuseIllegalLine(std::string_view rest, std::string_view line)
{
    // The message quotes rest, but the fault is worked out from the whole line. LineFault reads
    // the first byte at once, so line must not be empty.
    throw ELineFault(Format(Translate(u"Illegal line: %s"), {QuoteLine(rest)}), LineFault(line));
}

void RefuseAfterString(std::string_view after)
{
    if (!after.empty() && after.front() == '#')
        throw ELineFault(CommentAfterString(), CommentAfterString());
    if (BeginsWithKeyword(after))
        throw ELineFault(TwoKeywords(), TwoKeywords());
    // Other text suggests that the quote taken for the closing one belongs to the string. This
    // refusal is a plain Exception without a Fault, unlike the two above.
    RefuseUnescapedQuote();
}

void RefuseUnknownEscape(std::string_view sequence)
{
    Refuse(Format(Translate(u"the unknown escape sequence \"%s\" (write \"\\\\\" for a backslash)"),
                  {QuoteForMessage(Utf8ToUtf16Lenient(sequence))}));
}

std::u16string MessageWithoutMsgStr()
{
    return Translate(u"a message without msgstr, which GNU msgfmt refuses");
}

std::u16string FirstPluralIndexOne()
{
    return Translate(u"the first plural form has the index 1, not 0, which GNU msgfmt refuses");
}

std::u16string PlainMsgStrAfterPlural()
{
    return Translate(u"a plain msgstr after msgid_plural, which GNU msgfmt refuses");
}

std::u16string IndexedMsgStrWithoutPlural(int index)
{
    return Format(Translate(u"msgstr[%d] without msgid_plural, which GNU msgfmt refuses"), {index});
}

std::u16string KeywordInCapitals(std::string_view keyword)
{
    return Format(Translate(u"the keyword \"%s\" is not in lower case, which GNU msgfmt refuses"),
                  {AsciiToUtf16(keyword)});
}

std::u16string CommentInsideMessage()
{
    return Translate(u"a comment between msgid and msgstr, which GNU msgfmt refuses");
}

std::u16string LoneQuote()
{
    return Translate(u"a line of one double quote, which GNU msgfmt refuses");
}

std::u16string EscapeGnuRefuses(char escaped)
{
    return Format(Translate(u"the escape sequence \"\\%s\", which GNU msgfmt refuses"),
                  {AsciiToUtf16(std::string_view(&escaped, 1))});
}

std::u16string ByteOrderMark()
{
    return Translate(u"a byte-order mark, which GNU msgfmt refuses");
}

std::u16string FinalEofMark()
{
    return Translate(u"a 0x1A byte (end-of-file mark) at the end of the file, which GNU msgfmt refuses");
}

std::u16string BrokenObsoleteLine()
{
    return Translate(
        u"an obsolete line that is neither a keyword line nor a string, which GNU msgfmt refuses");
}

void RefuseBadPluralIndex()
{
    Refuse(Translate(u"msgstr[ must be followed by one index digit and ]"));
}

void RefuseEofMark()
{
    Refuse(Translate(u"A 0x1A byte (end-of-file mark) stands before the end of the file"));
}

void RefuseUnpairedSurrogate()
{
    Refuse(Translate(u"The line holds an unpaired surrogate code unit"));
}

void RefuseMsgCtxtAlone()
{
    Refuse(Translate(u"The entry ends after its msgctxt, without a msgid"));
}

void RefuseZero()
{
    Refuse(Translate(u"A string holds U+0000 (\\0, a zero escape or a NUL byte)"));
}

void RefuseNotUtf8(std::u16string_view declaredCharset)
{
    // The reason stands alone when no charset is declared or it is UTF-8 in any case; otherwise it
    // becomes the first part of a longer one.
    std::u16string reason = Translate(u"The line is not valid UTF-8");
    // A catalogue in another character set says so in its header: name it, and the way out.
    if (!declaredCharset.empty() && !EqualsIgnoringCase(declaredCharset, "UTF-8"))
        reason =
            Format(Translate(u"%s; the header declares charset=%s (convert the catalogue to UTF-8 first, "
                             u"for example with msgconv --to-code=UTF-8)"),
                   {reason, QuoteForMessage(declaredCharset)});
    Refuse(std::move(reason));
}

void RefuseOutOfOrder(TLineKind kind, int index, bool obsolete, std::u16string_view lastKeyword)
{
    if (kind == TLineKind::Comment)
        Refuse(Format(Translate(u"A comment line follows %s"), {lastKeyword}));
    if (kind == TLineKind::Flags)
        Refuse(Format(Translate(u"A flag line follows %s"), {lastKeyword}));
    const std::u16string what =
        kind == TLineKind::String ? Translate(u"A string line") : KeywordName(kind, index);
    // Every branch throws, so the order decides the reason: an obsolete entry is named as such
    // even when it has no keyword yet. A string line with neither gives "A string line without a
    // msgid before it in this entry".
    if (obsolete)
        Refuse(Format(Translate(u"%s in an obsolete entry (after a \"#~\" line)"), {what}));
    if (lastKeyword.empty())
        Refuse(Format(Translate(u"%s without a msgid before it in this entry"), {what}));
    Refuse(Format(Translate(u"%s follows %s"), {what, lastKeyword}));
}

std::u16string TooManyLines()
{
    // The number is the largest std::int32_t, the type that ERefusedLine keeps a line in.
    return Translate(u"The input has more lines than a line number can count (2147483647)");
}

namespace {

// Shared by the two refusals below, so that the wording is the same with and without a line
// number.
std::u16string EscapedBytesReason()
{
    return Translate(u"The escaped bytes of a string are not valid UTF-8");
}

} // namespace

void RefuseEscapedBytesAt(std::int32_t line)
{
    throw ERefusedLine(line, EscapedBytesReason());
}

void RefuseEscapedBytes()
{
    Refuse(EscapedBytesReason());
}

void RefuseHexDigits(std::u16string_view digits)
{
    // Thrown as its own type, not through Refuse, so a handler can tell a failed conversion from
    // other refusals.
    throw EConvertError(
        Format(Translate(u"'%s' is not a valid integer value"), {u"$" + QuoteForMessage(digits)}));
}

void RefuseLongHexEscape(std::u16string_view digits, std::u16string_view next)
{
    Refuse(Format(Translate(u"Hexadecimal escape \\x%s%s has more than two digits"), {digits, next}));
}

void RefuseOctalAbove377(std::u16string_view digits)
{
    // Octal 377 is 255, the largest value of one byte; \400 would be 256.
    Refuse(Format(Translate(u"Octal escape \\%s is above \\377"), {digits}));
}

void RefuseOpenString()
{
    Refuse(Translate(u"A string ends in an escaped quote (\\\") and is never closed"));
}

void RefuseUnescapedQuote()
{
    Refuse(Translate(u"A double quote inside a string is not escaped (write it as \\\")"));
}

Exception InLine(std::string_view type, std::int64_t number, std::u16string_view message)
{
    // Returned, not thrown: the caller raises it.
    return Exception(
        Format(Translate(u"Exception %s in line %d:\r\n%s"), {AsciiToUtf16(type), number, message}));
}

std::u16string ShortReason(std::u16string_view message)
{
    constexpr std::size_t kMost = 200;
    if (message.size() <= kMost)
        return std::u16string(message);
    // The message is longer than 200 units here, so message[200] exists. A low surrogate there
    // means its high half is at 199, and the cut moves to 199 to drop the pair.
    std::size_t cut = kMost;
    if (IsLowSurrogate(message[cut]))
        --cut;
    const std::size_t backslash = message.rfind(u'\\', cut);
    // An escape of four units, such as \x41, is split when its backslash is one to three units
    // before the cut. With the cut at 200, a backslash at 197 moves it to 197, while one at 196
    // leaves the escape whole. A shorter escape just before the cut goes too, though it was
    // complete.
    if (backslash != std::u16string_view::npos && cut - backslash <= 3)
        cut = backslash;
    return std::u16string(message.substr(0, cut)) + u"...";
}

} // namespace poparser::detail
