// The keywords of PO lines: which a line begins with, in any letter case, and their
// names in messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace poparser::detail {

// What a line is to the order of an entry's lines.
enum class TLineKind : std::uint8_t {
    Comment,
    Flags,
    String,
    MsgCtxt,
    MsgId,
    MsgIdPlural,
    MsgStr,
    MsgStrIndexed
};

// The keywords at the start of a keyword or string line, and what follows them.
struct TKeywords {
    // What the msgstr keyword had after it: no bracket, one index digit in brackets,
    // two digits (which a one-digit reader takes for an illegal line), or anything else.
    enum class TMsgStr : std::uint8_t { None, Plain, Indexed, TwoDigits, BadIndex };

    bool MsgCtxt = false;
    bool MsgIdPlural = false;
    bool MsgId = false;
    TMsgStr MsgStr = TMsgStr::None;
    int Index = 0;
    // What follows the keywords, trimmed; for TwoDigits, what the illegal line shows.
    std::string_view Rest;
    // The first keyword of the line that is not written in lower case, as written;
    // empty when there is none.
    std::string_view Capitals;

    bool Any() const { return MsgCtxt || MsgIdPlural || MsgId || MsgStr != TMsgStr::None; }
    // Whether the line may begin the next message: its first keyword is msgctxt or msgid.
    bool BeginsMessage() const { return MsgCtxt || (MsgId && !MsgIdPlural); }
};

// line: trimmed, not blank, no comment, with at least 7 readable bytes after it.
TKeywords ParseKeywords(std::string_view line);

// The name of a keyword line in messages; index: that of msgstr[index].
std::u16string KeywordName(TLineKind kind, int index = 0);

// Whether text is upper (ASCII capitals) in any letter case.
bool EqualsIgnoringCase(std::u16string_view text, std::string_view upper);
bool EqualsIgnoringCase(std::string_view text, std::string_view upper);

} // namespace poparser::detail
