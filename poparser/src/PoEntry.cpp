// The catalogue entry and the writer of its PO text form.
//
// An entry is written as: translator comments, other comments, one flag line (above
// the "#|" lines that end the other comments), then msgctxt / msgid / msgid_plural /
// msgstr or msgstr[i] (or the "#~" lines of an obsolete entry), "#~" lines held by a
// regular entry, and an empty line; every line ends with the line end that the caller
// chose. A block of comments alone is its comment lines and the empty line, or nothing
// when none is left.
// Values are cut into pieces of at most the width's code units, 70 unless asked
// otherwise (WrapPosition.h), or without wrapping only after their LFs, as GNU gettext
// writes them; each piece becomes one quoted string, escaped and encoded as UTF-8 in one pass
// (TextEncoder.h); comment lines are encoded as they are.
//
// The text of an entry is assembled in one buffer and handed to the stream in one
// write, so a stream that falls short keeps a whole start of the entry.
#include "Internal.h"
#include "TextEncoder.h"
#include "WrapPosition.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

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

namespace {

constexpr char16_t kNul = 0;

// The UTF-8 text of one entry, assembled in a buffer that is written through a
// pointer: room is made once per piece, so no byte is zero-filled ahead or checked
// against the end on its own. It also knows the line end that the entry's lines take
// and how values are cut.
class TOutput {
public:
    // At most this many bytes end a line.
    static constexpr std::size_t kMaxLineEnd = 2;

    void SetLayout(const TWriteOptions& options)
    {
        FCrLf = options.LineEnds == TLineEnds::CrLf;
        FWidth = std::max(options.Width, std::int32_t{1});
        FNoWrap = options.NoWrap;
    }
    std::int32_t Width() const { return FWidth; }
    bool NoWrap() const { return FNoWrap; }
    // Writes the line end at w, which has room for kMaxLineEnd bytes, and returns its end.
    char* PutLineEnd(char* w) const
    {
        if (FCrLf)
            *w++ = '\r';
        *w++ = '\n';
        return w;
    }
    void AppendLineEnd() { End(PutLineEnd(Room(kMaxLineEnd))); }
    // Where up to count more bytes go; End says where they ended.
    char* Room(std::size_t count)
    {
        if (FCapacity - FSize < count)
            Grow(count);
        return FData.get() + FSize;
    }
    void End(const char* end) { FSize = static_cast<std::size_t>(end - FData.get()); }
    void Append(std::string_view bytes)
    {
        std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
        FSize += bytes.size();
    }
    void Truncate(std::size_t size) { FSize = size; }
    // Drops count bytes at position at.
    void Erase(std::size_t at, std::size_t count)
    {
        std::memmove(FData.get() + at, FData.get() + at + count, FSize - at - count);
        FSize -= count;
    }
    const char* Data() const { return FData.get(); }
    std::size_t Size() const { return FSize; }
    // Empties the buffer, giving back the memory that an unusually large entry took.
    void Reset()
    {
        FSize = 0;
        if (FCapacity > kKeptCapacity) {
            FData.reset();
            FCapacity = 0;
        }
    }

private:
    static constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

    void Grow(std::size_t count)
    {
        const std::size_t capacity = std::max({FCapacity * 2, FSize + count, std::size_t{4096}});
        auto larger = std::make_unique_for_overwrite<char[]>(capacity);
        if (FSize > 0)
            std::memcpy(larger.get(), FData.get(), FSize);
        FData = std::move(larger);
        FCapacity = capacity;
    }

    std::unique_ptr<char[]> FData;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
    bool FCrLf = true;
    bool FNoWrap = false;
    std::int32_t FWidth = detail::kWrapWidth;
};

// Appends a comment line and its line end.
void AppendLine(TOutput& out, std::u16string_view text)
{
    char* w = out.Room(detail::EncodedRoom(text.size()) + TOutput::kMaxLineEnd);
    w = detail::EncodeUtf8(text, text.size(), w);
    out.End(out.PutLineEnd(w));
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

// Comment lines go out as stored, one per line; the block is trimmed as a whole, which
// drops blank lines at either end. Code units up to U+0020 are single bytes of the
// same value in UTF-8, and every other unit gives bytes above 0x20, so the block is
// trimmed on its bytes.
void AppendCommentBlock(TOutput& out, std::span<const std::u16string> list)
{
    if (list.empty())
        return;
    const std::size_t start = out.Size();
    for (const auto& line : list)
        AppendLine(out, line);
    const char* const data = out.Data();
    std::size_t end = out.Size();
    while (end > start && IsBlank(data[end - 1]))
        --end;
    std::size_t first = start;
    while (first < end && IsBlank(data[first]))
        ++first;
    out.Truncate(end);
    if (first == end)
        return;
    out.AppendLineEnd();
    if (first > start)
        out.Erase(start, first - start);
}

void AppendFlagLine(TOutput& out, const TPoEntry& entry)
{
    if (!entry.Fuzzy && entry.Flags.empty())
        return;
    out.Append("#,");
    bool first = true;
    if (entry.Fuzzy) {
        out.Append(" fuzzy");
        first = false;
    }
    for (const auto& flag : entry.Flags) {
        out.Append(first ? " " : ", ");
        first = false;
        char* w = out.Room(detail::EncodedRoom(flag.size()));
        out.End(detail::EncodeUtf8(flag, flag.size(), w));
    }
    out.AppendLineEnd();
}

thread_local detail::TValueMarks tMarks;

// How many code units of text the next piece without wrapping holds: up to and with
// its first LF.
std::size_t LineLength(std::u16string_view text)
{
    const std::size_t lf = detail::FindUnit(text, u'\n');
    return lf == std::u16string_view::npos ? text.size() : lf + 1;
}

// Appends the value's pieces, each as a quoted string on a line of its own; cut says
// how many code units of the rest, which starts at offset start, the next piece takes.
// The value is walked through by offset, never copied piece by piece, so a long value
// is written in linear time.
template <class Cut>
void AppendPieces(TOutput& out, std::u16string_view value, const Cut& cut)
{
    std::size_t start = 0;
    do {
        const std::u16string_view rest = value.substr(start);
        const std::size_t n = cut(rest, start);
        char* w = out.Room(detail::EncodedRoom(n) + 2 + TOutput::kMaxLineEnd);
        *w++ = '"';
        w = detail::EncodePoString(rest.substr(0, n), rest.size(), w);
        *w++ = '"';
        out.End(out.PutLineEnd(w));
        start += n;
    } while (start < value.size());
}

// The pieces cut at the width, which the default width gives as a constant so that
// its cut is as fast as it always was.
template <class Width>
void AppendWrapped(TOutput& out, std::u16string_view value, Width width)
{
    detail::TValueMarks& marks = tMarks;
    marks.Mark(value);
    AppendPieces(out, value, [&](std::u16string_view rest, std::size_t start) {
        const std::int32_t limit = detail::WrapLimit(rest, width);
        return static_cast<std::size_t>(
            detail::ChooseWrapPosition(rest, width, limit, marks.Facts(start, limit)));
    });
    marks.Reset();
}

void WriteKeywordValue(TOutput& out, std::string_view keyword, std::u16string_view value, bool headerForm)
{
    out.Append(keyword);
    const bool noWrap = out.NoWrap();
    // Without wrapping, a value with an LF before its end goes one line to a string.
    if (headerForm || (noWrap && LineLength(value) < value.size())) {
        out.Append(" \"\"");
        out.AppendLineEnd();
    } else {
        out.Append(" ");
    }
    if (noWrap)
        AppendPieces(out, value, [](std::u16string_view rest, std::size_t) { return LineLength(rest); });
    else if (out.Width() == detail::kWrapWidth)
        AppendWrapped(out, value, std::integral_constant<std::int32_t, detail::kWrapWidth>{});
    else
        AppendWrapped(out, value, out.Width());
}

void AppendPluralForms(TOutput& out, std::u16string_view forms)
{
    std::string keyword;
    for (std::int64_t index = 0;; ++index) {
        const std::size_t end = detail::FindUnit(forms, kNul);
        keyword = "msgstr[";
        keyword += std::to_string(index);
        keyword += ']';
        WriteKeywordValue(out, keyword, forms.substr(0, end), false);
        if (end == std::u16string_view::npos)
            return;
        forms.remove_prefix(end + 1);
    }
}

thread_local TOutput tOutput;

} // namespace

void TPoEntry::WriteToStream(TByteStream& str, TLineEnds lineEnds) const
{
    WriteToStream(str, TWriteOptions{.LineEnds = lineEnds});
}

void TPoEntry::WriteToStream(TByteStream& str, const TWriteOptions& options) const
{
    TOutput& out = tOutput;
    out.Reset();
    out.SetLayout(options);
    AppendCommentBlock(out, UserCommentList);
    // GNU tools accept "#|" lines (the previous msgid) only directly above the msgid,
    // so the flag line goes in front of the run of them that ends the other comments.
    const std::span<const std::u16string> autoComments = AutoCommentList;
    std::size_t previous = autoComments.size();
    while ((Fuzzy || !Flags.empty()) && previous > 0 && autoComments[previous - 1].starts_with(u"#|"))
        --previous;
    AppendCommentBlock(out, autoComments.first(previous));
    AppendFlagLine(out, *this);
    AppendCommentBlock(out, autoComments.subspan(previous));
    if (CommentOnly) {
        AppendCommentBlock(out, HistCommentList);
        // A block that stripping left empty leaves no trace, not even its empty line.
        if (out.Size() == 0)
            return;
    } else if (Obsolete) {
        AppendCommentBlock(out, HistCommentList);
    } else {
        if (HasMsgCtxt)
            WriteKeywordValue(out, "msgctxt", MsgCtxt, false);
        const std::u16string_view id = MsgId;
        const std::size_t separator = detail::FindUnit(id, kNul);
        const bool plural = separator != std::u16string_view::npos;
        if (plural) {
            WriteKeywordValue(out, "msgid", id.substr(0, separator), false);
            WriteKeywordValue(out, "msgid_plural", id.substr(separator + 1), false);
        } else {
            WriteKeywordValue(out, "msgid", id, false);
        }
        if (plural || detail::FindUnit(MsgStr, kNul) != std::u16string_view::npos)
            AppendPluralForms(out, MsgStr);
        else
            WriteKeywordValue(out, "msgstr", MsgStr, MsgId.empty() && !HasMsgCtxt);
        AppendCommentBlock(out, HistCommentList);
    }
    out.AppendLineEnd();
    // The whole entry in one request: a stream that takes part of it keeps that part.
    const bool complete = str.Write(out.Data(), out.Size()) == out.Size();
    out.Reset();
    if (!complete)
        throw Exception(Translate(u"Error when writing to stream."));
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
