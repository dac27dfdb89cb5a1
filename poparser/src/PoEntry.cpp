// The catalogue entry, and the writing of plain text to a stream; the entry's writer
// of its PO text form is EntryWriter.cpp.
#include "Internal.h"

#include <string>
#include <string_view>

namespace poparser {

TPoEntry::TPoEntry() = default;

TPoEntry::~TPoEntry() = default;

void TPoEntry::Assign(const TPoEntry& po)
{
    if (this != &po)
        *this = po;
}

void TPoEntry::Clear()
{
    UserCommentList.clear();
    AutoCommentList.clear();
    HistCommentList.clear();
    IdEntry = -1;
    IdLine = 0;
    MsgId.clear();
    MsgStr.clear();
    Fuzzy = false;
    Flags.clear();
    Obsolete = false;
    MsgCtxt.clear();
    HasMsgCtxt = false;
    CommentOnly = false;
    StartLine = 0;
}

void StreamWrite(TByteStream& str, std::u16string_view text)
{
    if (text.empty())
        return;
    const std::string bytes = Utf16ToUtf8(text);
    if (str.Write(bytes.data(), bytes.size()) != bytes.size())
        throw Exception(Translate(u"Error when writing to stream."));
}

void StreamWriteLine(TByteStream& str, std::u16string_view text)
{
    StreamWrite(str, text);
    StreamWrite(str, u"\r\n");
}

} // namespace poparser
