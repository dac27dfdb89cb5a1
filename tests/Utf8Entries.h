// An entry with its texts in UTF-8, as the one pass holds it, made from a TPoEntry: for
// the checks that the two writers give the same bytes. Free of the test framework.
#pragma once

#include "Utf8Entry.h"

#include <poparser/PoParser.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testutil {

// The text as UTF-8, or nothing when it holds an unpaired surrogate, which UTF-8
// cannot carry.
inline std::optional<std::string> ToUtf8Exactly(std::u16string_view text)
{
    std::string utf8 = poparser::Utf16ToUtf8(text);
    if (poparser::Utf8ToUtf16(utf8) != text)
        return std::nullopt;
    return utf8;
}

inline bool ToUtf8List(const poparser::TStringList& list, poparser::detail::TUtf8List& out)
{
    for (const auto& line : list) {
        std::optional<std::string> utf8 = ToUtf8Exactly(line);
        if (!utf8)
            return false;
        out.push_back(std::move(*utf8));
    }
    return true;
}

// The entry with its texts in UTF-8, or nothing when one of them cannot be.
inline std::optional<poparser::detail::TUtf8Entry> ToUtf8Entry(const poparser::TPoEntry& entry)
{
    poparser::detail::TUtf8Entry result;
    std::optional<std::string> id = ToUtf8Exactly(entry.MsgId);
    std::optional<std::string> str = ToUtf8Exactly(entry.MsgStr);
    std::optional<std::string> context = ToUtf8Exactly(entry.MsgCtxt);
    if (!id || !str || !context || !ToUtf8List(entry.UserCommentList, result.UserCommentList) ||
        !ToUtf8List(entry.AutoCommentList, result.AutoCommentList) ||
        !ToUtf8List(entry.HistCommentList, result.HistCommentList) || !ToUtf8List(entry.Flags, result.Flags))
        return std::nullopt;
    result.IdLine = entry.IdLine;
    result.MsgId = std::move(*id);
    result.MsgStr = std::move(*str);
    result.Fuzzy = entry.Fuzzy;
    result.Obsolete = entry.Obsolete;
    result.MsgCtxt = std::move(*context);
    result.HasMsgCtxt = entry.HasMsgCtxt;
    result.CommentOnly = entry.CommentOnly;
    result.StartLine = entry.StartLine;
    return result;
}

} // namespace testutil
