// Entries as one line of text, for expectations and failure messages of the tests and
// the fuzz targets; free of the test framework, so that the fuzz targets can use it.
#pragma once

#include <poparser/PoParser.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace testutil {

inline std::string ToUtf8(std::u16string_view s)
{
    return poparser::Utf16ToUtf8(s);
}
inline std::u16string ToUtf16(std::string_view s)
{
    return poparser::Utf8ToUtf16(s);
}

// UTF-8, with what would not show or could be mistaken written as <XX>: control
// characters, '<' itself, and each unpaired surrogate as <uXXXX>. Different texts never
// look the same.
inline std::string Show(std::u16string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        char hex[12];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out += poparser::Utf16ToUtf8(text.substr(i, 2));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            std::snprintf(hex, sizeof hex, "<u%04X>", static_cast<unsigned>(c));
            out += hex;
        } else if (c < 0x20 || c == 0x7F || c == u'<') {
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned>(c));
            out += hex;
        } else {
            out += poparser::Utf16ToUtf8(text.substr(i, 1));
        }
    }
    return out;
}

inline std::string Show(const poparser::TStringList& list)
{
    std::string out;
    for (const auto& line : list) {
        if (!out.empty())
            out += '|';
        out += Show(line);
    }
    return out;
}

// Every field that is set, e.g. "id:a str:b line:2 fuzzy flags:c-format user:# note ctxt:menu".
inline std::string Dump(const poparser::TPoEntry& e)
{
    std::string out = "id:" + Show(e.MsgId) + " str:" + Show(e.MsgStr);
    if (e.IdLine != 0)
        out += " line:" + std::to_string(e.IdLine);
    if (e.IdEntry != -1)
        out += " IdEntry:" + std::to_string(e.IdEntry);
    if (e.Fuzzy)
        out += " fuzzy";
    if (e.Obsolete)
        out += " obsolete";
    if (!e.Flags.empty())
        out += " flags:" + Show(e.Flags);
    if (!e.UserCommentList.empty())
        out += " user:" + Show(e.UserCommentList);
    if (!e.AutoCommentList.empty())
        out += " auto:" + Show(e.AutoCommentList);
    if (!e.HistCommentList.empty())
        out += " hist:" + Show(e.HistCommentList);
    if (e.HasMsgCtxt)
        out += " ctxt:" + Show(e.MsgCtxt);
    if (e.CommentOnly)
        out += " comment-only";
    return out;
}

// The same texts, comments and flags; where the entry stood may differ, as it does in a
// catalogue saved and loaded again.
inline bool SameContent(const poparser::TPoEntry& a, const poparser::TPoEntry& b)
{
    return a.MsgId == b.MsgId && a.MsgStr == b.MsgStr && a.UserCommentList == b.UserCommentList &&
           a.AutoCommentList == b.AutoCommentList && a.HistCommentList == b.HistCommentList &&
           a.Flags == b.Flags && a.Fuzzy == b.Fuzzy && a.Obsolete == b.Obsolete &&
           a.HasMsgCtxt == b.HasMsgCtxt && a.MsgCtxt == b.MsgCtxt && a.CommentOnly == b.CommentOnly;
}

// Every field the same, the numbering, the first line and the line of the msgid too.
inline bool SameEntry(const poparser::TPoEntry& a, const poparser::TPoEntry& b)
{
    return SameContent(a, b) && a.IdLine == b.IdLine && a.IdEntry == b.IdEntry && a.StartLine == b.StartLine;
}

} // namespace testutil
