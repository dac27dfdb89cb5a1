// The keywords of PO lines: which a line begins with, in any letter case, and their
// names in messages. A keyword is compared with eight bytes of the line in one step,
// after the letters' case bit is set in the line's bytes: a keyword in capitals is the
// same comparison, not a slower path. The comparisons are inline: they run for every
// keyword line.
#pragma once

#include "CharClasses.h"
#include "PoStrings.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// The name of a keyword line in messages; index: that of msgstr[index].
std::u16string KeywordName(TLineKind kind, int index = 0);

// Whether text is upper (ASCII capitals) in any letter case.
bool EqualsIgnoringCase(std::u16string_view text, std::string_view upper);
bool EqualsIgnoringCase(std::string_view text, std::string_view upper);

namespace keywords {

// A keyword of up to eight bytes, to be compared with eight bytes of a line in one
// step, in any letter case.
struct TKeywordBytes {
    std::uint64_t Bytes;
    std::uint64_t Mask;
    std::uint64_t CaseBits;
    std::size_t Size;
};

consteval TKeywordBytes MakeKeyword(std::string_view word)
{
    std::array<unsigned char, 8> bytes{};
    std::array<unsigned char, 8> mask{};
    std::array<unsigned char, 8> caseBits{};
    for (std::size_t k = 0; k < word.size(); ++k) {
        bytes[k] = static_cast<unsigned char>(word[k]);
        mask[k] = 0xFF;
        caseBits[k] = word[k] >= 'a' && word[k] <= 'z' ? 0x20 : 0;
    }
    return {std::bit_cast<std::uint64_t>(bytes), std::bit_cast<std::uint64_t>(mask),
            std::bit_cast<std::uint64_t>(caseBits), word.size()};
}

inline constexpr TKeywordBytes kMsgIdPl = MakeKeyword("msgid_pl");
inline constexpr TKeywordBytes kUral = MakeKeyword("ural");
inline constexpr TKeywordBytes kMsgId = MakeKeyword("msgid");
inline constexpr TKeywordBytes kMsgStr = MakeKeyword("msgstr");
inline constexpr TKeywordBytes kMsgCtxt = MakeKeyword("msgctxt");

// Whether the bytes from p to end (with readable bytes after them) begin with the
// keyword in any letter case.
inline bool StartsWithKeyword(const char* p, const char* const end, const TKeywordBytes& keyword)
{
    if (static_cast<std::size_t>(end - p) < keyword.Size)
        return false;
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return ((bytes | keyword.CaseBits) & keyword.Mask) == keyword.Bytes;
}

// Whether the bytes at p, which begin with the keyword in some letter case, begin with
// it in lower case.
inline bool IsLowerCase(const char* p, const TKeywordBytes& keyword)
{
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return (bytes & keyword.Mask) == keyword.Bytes;
}

inline void NoteCapitals(TKeywords& keywords, const char* p, std::size_t size)
{
    if (keywords.Capitals.empty())
        keywords.Capitals = std::string_view(p, size);
}

inline bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

inline const char* SkipBlanks(const char* p, const char* const end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

} // namespace keywords

// line: trimmed, not blank, no comment, with at least 7 readable bytes after it.
//
// The keywords "msgid_plural", "msgid" and "msgstr", tested one after the other, each
// on what the tests before it left: a keyword is recognised in any letter case and as
// a prefix, with no separator required after it. "msgctxt" stands alone on its line,
// and is tested last: the others are far more frequent.
inline TKeywords ParseKeywords(std::string_view line)
{
    using namespace keywords;
    TKeywords keywords;
    const char* p = line.data();
    const char* const end = p + line.size();
    if (*p == '"') {
        keywords.Rest = line;
        return keywords;
    }
    if (StartsWithKeyword(p, end, kMsgIdPl) && StartsWithKeyword(p + kMsgIdPl.Size, end, kUral)) {
        keywords.MsgIdPlural = true;
        if (!IsLowerCase(p, kMsgIdPl) || !IsLowerCase(p + kMsgIdPl.Size, kUral)) [[unlikely]]
            NoteCapitals(keywords, p, kMsgIdPl.Size + kUral.Size);
        p = SkipBlanks(p + kMsgIdPl.Size + kUral.Size, end);
    }
    if (StartsWithKeyword(p, end, kMsgId)) {
        keywords.MsgId = true;
        if (!IsLowerCase(p, kMsgId)) [[unlikely]]
            NoteCapitals(keywords, p, kMsgId.Size);
        p = SkipBlanks(p + kMsgId.Size, end);
    }
    if (StartsWithKeyword(p, end, kMsgStr)) {
        if (!IsLowerCase(p, kMsgStr)) [[unlikely]]
            NoteCapitals(keywords, p, kMsgStr.Size);
        p += kMsgStr.Size;
        keywords.MsgStr = TKeywords::TMsgStr::Plain;
        if (p < end && *p == '[') {
            const bool twoChars = end - p >= 3;
            if (twoChars && IsDigit(p[1]) && p[2] == ']') {
                keywords.MsgStr = TKeywords::TMsgStr::Indexed;
                keywords.Index = p[1] - '0';
                p += 3;
            } else {
                keywords.MsgStr = TKeywords::TMsgStr::BadIndex;
                if (twoChars && IsDigit(p[1]) && IsDigit(p[2])) {
                    const char* const after = SkipBlanks(p + 3, end);
                    const std::string_view rest(after, static_cast<std::size_t>(end - after));
                    if (!IsQuoted(rest)) {
                        keywords.MsgStr = TKeywords::TMsgStr::TwoDigits;
                        keywords.Rest = rest;
                    }
                }
                return keywords;
            }
        }
        p = SkipBlanks(p, end);
    }
    if (!keywords.Any() && StartsWithKeyword(p, end, kMsgCtxt)) {
        keywords.MsgCtxt = true;
        if (!IsLowerCase(p, kMsgCtxt)) [[unlikely]]
            NoteCapitals(keywords, p, kMsgCtxt.Size);
        p = SkipBlanks(p + kMsgCtxt.Size, end);
    }
    keywords.Rest = std::string_view(p, static_cast<std::size_t>(end - p));
    return keywords;
}

} // namespace poparser::detail
