// Why reading stops at a line: every reason of the parser and of its string decoding,
// each worded once, and the wrapping of a failure with its line number. A reason is a
// library message (translated like the others); catalogue text in it is quoted
// through QuoteForMessage, a line's text cut by QuoteLine.
#pragma once

#include "Keywords.h"

#include <utility>

#include <poparser/PoParser.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace poparser::detail {

[[noreturn]] void Refuse(std::u16string message);

// A refusal of an earlier line than the one being read: of a value, found where it ends.
class ERefusedLine : public Exception {
public:
    ERefusedLine(std::int32_t line, std::u16string message) : Exception(std::move(message)), Line(line) {}

    std::int32_t Line;
};

// The bytes of a line as a message shows them: quoted, and cut between characters
// after 1,024 bytes, with an ellipsis for the rest (a line of many megabytes, quoted
// whole, would cost many times its own size).
std::u16string QuoteLine(std::string_view line);

// A refusal of a line whose shape is wrong: Fault names what is wrong in words, and
// the reason of the refusal quotes the whole line after it.
class ELineFault : public Exception {
public:
    ELineFault(std::u16string message, std::u16string fault)
        : Exception(std::move(message)), Fault(std::move(fault))
    {
    }

    std::u16string Fault;
};

// The reason of a refusal for the fault, with the line as read.
std::u16string FaultInLine(std::u16string_view fault, std::string_view line);

// The refusals of the line parser. rest: what the illegal line shows ("Illegal line:
// %s"); line: the whole line, trimmed, whose fault the refusal names.
[[noreturn]] void RefuseIllegalLine(std::string_view rest, std::string_view line);
[[noreturn]] void RefuseBadPluralIndex();
[[noreturn]] void RefuseEofMark();
[[noreturn]] void RefuseUnpairedSurrogate();
[[noreturn]] void RefuseMsgCtxtAlone();
[[noreturn]] void RefuseZero();
// declaredCharset: what the header declares, or empty.
[[noreturn]] void RefuseNotUtf8(std::u16string_view declaredCharset);
// A line of the kind (msgstr[index] for an indexed msgstr) that the entry cannot take
// after its last keyword line (empty: none yet), or at all once it is obsolete.
[[noreturn]] void RefuseOutOfOrder(TLineKind kind, int index, bool obsolete, std::u16string_view lastKeyword);
// The reason of a line that a line number cannot count.
std::u16string TooManyLines();
// Escaped bytes of a value that are not UTF-8, found at the line where it ends.
[[noreturn]] void RefuseEscapedBytesAt(std::int32_t line);

// The refusals of string decoding; texts are the escape's, as read.
[[noreturn]] void RefuseEscapedBytes();
[[noreturn]] void RefuseHexDigits(std::u16string_view digits);
[[noreturn]] void RefuseLongHexEscape(std::u16string_view digits, std::u16string_view next);
[[noreturn]] void RefuseOctalAbove377(std::u16string_view digits);
[[noreturn]] void RefuseOpenString();
[[noreturn]] void RefuseUnescapedQuote();
// after: what follows a string's closing quote on its line, neither blanks nor another
// string.
[[noreturn]] void RefuseAfterString(std::string_view after);
// sequence: the backslash and the character after it, as read.
[[noreturn]] void RefuseUnknownEscape(std::string_view sequence);

// The reasons of the warnings, where GNU msgfmt refuses what this library reads.
std::u16string MessageWithoutMsgStr();
std::u16string FirstPluralIndexOne();
std::u16string PlainMsgStrAfterPlural();
std::u16string IndexedMsgStrWithoutPlural(int index);
std::u16string KeywordInCapitals(std::string_view keyword);
std::u16string CommentInsideMessage();
std::u16string LoneQuote();
std::u16string EscapeGnuRefuses(char escaped);
std::u16string ByteOrderMark();
std::u16string FinalEofMark();
std::u16string BrokenObsoleteLine();

// The failure that the parser raises for a failure in a line: the kind of the failure,
// the line's number and its message.
Exception InLine(std::string_view type, std::int64_t number, std::u16string_view message);
// A failure's message as the reason of one line of a report: the catalogue text that
// it quotes (a line of a million characters, say) cut short, never inside a surrogate
// pair or an escape.
std::u16string ShortReason(std::u16string_view message);

} // namespace poparser::detail
