// Helpers shared by the library's source files; not part of the public interface.
#pragma once

#include <poparser/PoParser.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace poparser::detail {

// One argument of Format: a text for %s, a number for %d and %u.
class FormatArg {
public:
    FormatArg(std::u16string_view text) : FText(text) {}
    FormatArg(const std::u16string& text) : FText(text) {}
    FormatArg(const char16_t* text) : FText(text) {}
    FormatArg(std::int64_t number) : FNumber(number), FIsNumber(true) {}
    FormatArg(std::int32_t number) : FNumber(number), FIsNumber(true) {}
    FormatArg(std::uint32_t number) : FNumber(number), FIsNumber(true) {}

    bool IsNumber() const { return FIsNumber; }
    std::u16string_view Text() const { return FText; }
    std::int64_t Number() const { return FNumber; }

private:
    std::u16string_view FText;
    std::int64_t FNumber = 0;
    bool FIsNumber = false;
};

// Replaces %s, %d and %u in order with the arguments; %% gives one percent sign.
std::u16string Format(std::u16string_view format, std::initializer_list<FormatArg> args);

// ASCII text (type names, numbers) as UTF-16.
std::u16string AsciiToUtf16(std::string_view ascii);

// Appends valid UTF-8 as UTF-16; false (out partly appended) when it is not valid.
bool AppendUtf8(std::string_view utf8, std::u16string& out);
// Appends UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
void AppendUtf16(std::u16string_view utf16, std::string& out);
bool IsValidUtf8(std::string_view utf8);

// The text of the failure report for an escaping failure: "Exception <type> in module
// <module> at <address>." CR LF, the message with a "." added where it has none, CR LF,
// cut after 1,024 code units (never inside a surrogate pair), then one more CR LF.
std::u16string FailureReportText(const Exception& failure, std::u16string_view module,
                                 std::u16string_view address);

// The line ends that keep a text's own, from its first line end as it stands (a lone
// LF, CR LF, a lone CR, or none at all).
TLineEnds LineEndsKeeping(std::string_view firstLineEnd);

// The refusal of an entry whose identity an earlier one of the catalogue has, and where
// it stops the catalogue: at the entry, naming the line where the first one began.
Exception DuplicateFailure(const TPoEntry& entry);
TLoadError DuplicateStop(const TPoEntry& entry, std::int32_t firstLine);

// The catalogue's header: the entry with an empty msgid and no context. A block of
// comments alone and an obsolete entry are never the header. Every part of the library
// that asks whether an entry is the header (the parser, the writer, the list, saving)
// asks this.
// Entry: TPoEntry, or the one pass's entry with UTF-8 texts, which has the same fields.
template <class Entry>
bool IsHeader(const Entry& entry)
{
    return entry.MsgId.empty() && !entry.HasMsgCtxt && !entry.CommentOnly && !entry.Obsolete;
}

// An entry with a context or a block of comments alone: kinds that a catalogue of the
// first version could not hold, which the header's sublist never leaves uncounted.
inline bool IsContextOrBlock(const TPoEntry& entry)
{
    return entry.HasMsgCtxt || entry.CommentOnly;
}

// The counting rule of the total: the entries of the header's sublist (those whose
// msgid has an empty first line) are left out when the first of them that is no entry
// with a context nor a block is the header, those kinds apart. firstOther is that
// entry, or null when the sublist holds none.
inline std::size_t LeftOutOfTotal(const TPoEntry* firstOther, std::size_t entries,
                                  std::size_t contextsOrBlocks)
{
    return firstOther != nullptr && IsHeader(*firstOther) ? entries - contextsOrBlocks : 0;
}

// Options under which no auto comment stays.
inline bool StripsEveryKind(const TStripOptions& options)
{
    return options.Extracted && options.References && options.Previous && options.Other;
}

inline bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace poparser::detail
