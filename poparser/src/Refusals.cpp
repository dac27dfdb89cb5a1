#include "Refusals.h"

#include "Internal.h"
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
    std::size_t shown = std::min(line.size(), kQuotedLineBytes);
    // A cut falls between characters.
    while (shown < line.size() && shown > 0 && IsContinuation(static_cast<unsigned char>(line[shown])))
        --shown;
    std::u16string quoted = QuoteForMessage(Utf8ToUtf16Lenient(line.substr(0, shown)));
    if (shown < line.size())
        quoted += u'\u2026';
    return quoted;
}

void RefuseIllegalLine(std::string_view line)
{
    Refuse(Format(Translate(u"Illegal line: %s"), {QuoteLine(line)}));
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
    if (obsolete)
        Refuse(Format(Translate(u"%s in an obsolete entry (after a \"#~\" line)"), {what}));
    if (lastKeyword.empty())
        Refuse(Format(Translate(u"%s without a msgid before it in this entry"), {what}));
    Refuse(Format(Translate(u"%s follows %s"), {what, lastKeyword}));
}

std::u16string TooManyLines()
{
    return Translate(u"The input has more lines than a line number can count (2147483647)");
}

namespace {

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
    throw EConvertError(
        Format(Translate(u"'%s' is not a valid integer value"), {u"$" + QuoteForMessage(digits)}));
}

void RefuseLongHexEscape(std::u16string_view digits, std::u16string_view next)
{
    Refuse(Format(Translate(u"Hexadecimal escape \\x%s%s has more than two digits"), {digits, next}));
}

void RefuseOctalAbove377(std::u16string_view digits)
{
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
    return Exception(
        Format(Translate(u"Exception %s in line %d:\r\n%s"), {AsciiToUtf16(type), number, message}));
}

std::u16string ShortReason(std::u16string_view message)
{
    constexpr std::size_t kMost = 200;
    if (message.size() <= kMost)
        return std::u16string(message);
    std::size_t cut = kMost;
    if (IsLowSurrogate(message[cut]))
        --cut;
    const std::size_t backslash = message.rfind(u'\\', cut);
    if (backslash != std::u16string_view::npos && cut - backslash <= 3)
        cut = backslash;
    return std::u16string(message.substr(0, cut)) + u"...";
}

} // namespace poparser::detail
