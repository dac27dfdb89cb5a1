// An entry as the one-pass strip holds it: the fields of TPoEntry that reading fills and
// writing reads, with every text in UTF-8. A catalogue's text is UTF-8 already, so the
// pass decodes only its escapes and writes its values back without a trip through
// UTF-16; the wrapping still counts UTF-16 code units, as the writer of TPoEntry does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace poparser::detail {

using TUtf8List = std::vector<std::string>;

struct TUtf8Entry {
    TUtf8List UserCommentList; // as TPoEntry's lists
    TUtf8List AutoCommentList;
    TUtf8List HistCommentList;
    std::int32_t IdLine = 0;
    std::string MsgId; // plural: singular, a NUL byte, plural; header: empty
    std::string MsgStr; // plural forms separated by NUL bytes
    bool Fuzzy = false;
    TUtf8List Flags;
    bool Obsolete = false;
    std::string MsgCtxt; // only with HasMsgCtxt
    bool HasMsgCtxt = false;
    bool CommentOnly = false;
    std::int32_t StartLine = 0;

    bool operator==(const TUtf8Entry&) const = default;
};

} // namespace poparser::detail
