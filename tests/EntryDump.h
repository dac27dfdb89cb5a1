// Entries as one line of text, for expectations and failure messages of the tests and
// the fuzz targets; free of the test framework, so that the fuzz targets can use it.
#pragma once

#include <poparser/PoParser.h>

#include <cstdint>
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

// The fields of an entry that a comparison looks at: its content (texts, comments,
// flags and marks), and each of the numbers that say where it stood, which differ in a
// catalogue saved and loaded again.
enum TEntryFields : unsigned {
    efContent = 1,
    efIdEntry = 2,
    efIdLine = 4,
    efStartLine = 8,
    efAll = efContent | efIdEntry | efIdLine | efStartLine,
};

namespace detail {

// TPoEntry's members in their order; a member added to TPoEntry changes its size, and
// then EntryDifference must learn to compare it.
struct TEntryMembers {
    void* VirtualTable;
    poparser::TStringList UserCommentList, AutoCommentList, HistCommentList;
    std::int32_t IdEntry, IdLine;
    std::u16string MsgId, MsgStr;
    bool Fuzzy;
    poparser::TStringList Flags;
    bool Obsolete;
    std::u16string MsgCtxt;
    bool HasMsgCtxt, CommentOnly;
    std::int32_t StartLine;
};
static_assert(sizeof(TEntryMembers) == sizeof(poparser::TPoEntry),
              "TPoEntry has a member that EntryDifference does not compare");

} // namespace detail

// The fields among those asked for in which a and b differ, each with both values
// ("MsgCtxt: menu / file"), or the empty string when they agree in all of them. The one
// comparison of entries for the tests and the fuzz targets.
inline std::string EntryDifference(const poparser::TPoEntry& a, const poparser::TPoEntry& b,
                                   unsigned fields = efAll)
{
    std::string out;
    const auto field = [&out](const char* name, bool same, const std::string& x, const std::string& y) {
        if (same)
            return;
        if (!out.empty())
            out += "; ";
        out += std::string(name) + ": " + x + " / " + y;
    };
    const auto text = [&field](const char* name, const auto& x, const auto& y) {
        field(name, x == y, Show(x), Show(y));
    };
    const auto number = [&field](const char* name, auto x, auto y) {
        field(name, x == y, std::to_string(x), std::to_string(y));
    };
    if (fields & efContent) {
        text("MsgId", a.MsgId, b.MsgId);
        text("MsgStr", a.MsgStr, b.MsgStr);
        text("UserCommentList", a.UserCommentList, b.UserCommentList);
        text("AutoCommentList", a.AutoCommentList, b.AutoCommentList);
        text("HistCommentList", a.HistCommentList, b.HistCommentList);
        text("Flags", a.Flags, b.Flags);
        number("Fuzzy", a.Fuzzy, b.Fuzzy);
        number("Obsolete", a.Obsolete, b.Obsolete);
        text("MsgCtxt", a.MsgCtxt, b.MsgCtxt);
        number("HasMsgCtxt", a.HasMsgCtxt, b.HasMsgCtxt);
        number("CommentOnly", a.CommentOnly, b.CommentOnly);
    }
    if (fields & efIdEntry)
        number("IdEntry", a.IdEntry, b.IdEntry);
    if (fields & efIdLine)
        number("IdLine", a.IdLine, b.IdLine);
    if (fields & efStartLine)
        number("StartLine", a.StartLine, b.StartLine);
    return out;
}

// The same texts, comments, flags and marks; where the entry stood may differ, as it
// does in a catalogue saved and loaded again.
inline bool SameContent(const poparser::TPoEntry& a, const poparser::TPoEntry& b)
{
    return EntryDifference(a, b, efContent).empty();
}

// Every field the same, the numbering, the first line and the line of the msgid too.
inline bool SameEntry(const poparser::TPoEntry& a, const poparser::TPoEntry& b)
{
    return EntryDifference(a, b).empty();
}

} // namespace testutil
