// The catalogue entry and the PO text form that the library writes.
//
// An entry is written as: translator comments, other comments, one flag line (above
// the "#|" lines that end the other comments), then msgid / msgid_plural / msgstr or
// msgstr[i] (or the "#~" lines of an obsolete entry), "#~" lines held by a regular
// entry, and an empty line. Values are cut into pieces of
// at most 70 code units and each piece becomes one quoted string. The escapes are
// chosen so that every escape reads back on its own, whatever follows it: control
// characters use three-digit octal escapes, and U+0000 becomes \000 where an octal
// digit follows it.
#include "Internal.h"

#include <span>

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
}

namespace {

constexpr std::int32_t kWrapWidth = 70;
constexpr char16_t kNul = 0;
constexpr char16_t kLf = u'\n';

bool IsOctalDigit(char16_t c)
{
    return c >= u'0' && c <= u'7';
}

bool NeedsEscape(char16_t c)
{
    return c < 0x20 || c == u'"' || c == u'\\';
}

void AppendEscaped(std::u16string_view text, bool withQuotes, std::u16string& out)
{
    if (withQuotes)
        out += u'"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs that need no escape, most of any text, are copied whole.
        std::size_t run = i;
        while (run < text.size() && !NeedsEscape(text[run]))
            ++run;
        out.append(text.substr(i, run - i));
        if (run == text.size())
            break;
        const char16_t c = text[run];
        i = run + 1;
        if (c == kNul) {
            // Octal escapes take up to three digits: a short \0 would swallow a digit
            // that follows it.
            out += i < text.size() && IsOctalDigit(text[i]) ? u"\\000" : u"\\0";
        } else if (c < 0x20) {
            detail::AppendControlEscape(c, out);
        } else {
            out += u'\\';
            out += c;
        }
    }
    if (withQuotes)
        out += u'"';
}

// The UTF-8 form of one text; kept between calls so that steady writing does not
// allocate, and released when an unusually large text has grown it.
thread_local std::string tWriteBuffer;
constexpr std::size_t kKeptBufferCapacity = std::size_t{1} << 20;

// Comment lines go out as stored, one per line, with blank lines at either end of
// the block dropped.
void WriteCommentBlock(TByteStream& str, std::span<const std::u16string> list, std::u16string& scratch)
{
    if (list.empty())
        return;
    scratch.clear();
    for (const auto& line : list) {
        scratch += line;
        scratch += u"\r\n";
    }
    const std::u16string_view trimmed = Trim(scratch);
    if (trimmed.empty())
        return;
    const std::size_t begin = static_cast<std::size_t>(trimmed.data() - scratch.data());
    scratch.resize(begin + trimmed.size());
    scratch += u"\r\n";
    StreamWrite(str, std::u16string_view(scratch).substr(begin));
}

void WriteFlagLine(TByteStream& str, const TPoEntry& entry, std::u16string& scratch)
{
    if (!entry.Fuzzy && entry.Flags.empty())
        return;
    scratch = u"#,";
    if (entry.Fuzzy)
        scratch += u" fuzzy,";
    for (const auto& flag : entry.Flags) {
        scratch += u' ';
        scratch += flag;
        scratch += u',';
    }
    scratch.pop_back();
    StreamWriteLine(str, scratch);
}

// The value is walked through by offset, never copied piece by piece, so a long
// value is written in linear time.
void WriteKeywordValue(TByteStream& str, std::u16string_view keyword, std::u16string_view value,
                       bool headerForm, std::u16string& scratch)
{
    scratch.assign(keyword);
    scratch += u' ';
    StreamWrite(str, scratch);
    if (headerForm)
        StreamWriteLine(str, u"\"\"");
    std::u16string_view rest = value;
    do {
        const auto n = static_cast<std::size_t>(FindWrapPosition(rest, kWrapWidth));
        scratch.clear();
        AppendEscaped(rest.substr(0, n), true, scratch);
        StreamWriteLine(str, scratch);
        rest.remove_prefix(n);
    } while (!rest.empty());
}

void WritePluralForms(TByteStream& str, std::u16string_view forms, std::u16string& keyword,
                      std::u16string& scratch)
{
    std::int64_t index = 0;
    while (true) {
        const std::size_t end = forms.find(kNul);
        keyword = u"msgstr[";
        keyword += detail::ToDecimal(index);
        keyword += u']';
        WriteKeywordValue(str, keyword, forms.substr(0, end), false, scratch);
        if (end == std::u16string_view::npos)
            return;
        forms.remove_prefix(end + 1);
        ++index;
    }
}

} // namespace

void TPoEntry::WriteToStream(TByteStream& str) const
{
    std::u16string scratch;
    std::u16string keyword;
    WriteCommentBlock(str, UserCommentList, scratch);
    // GNU tools accept "#|" lines (the previous msgid) only directly above the msgid,
    // so the flag line goes in front of the run of them that ends the other comments.
    const std::span<const std::u16string> autoComments = AutoCommentList;
    std::size_t previous = autoComments.size();
    while ((Fuzzy || !Flags.empty()) && previous > 0 && autoComments[previous - 1].starts_with(u"#|"))
        --previous;
    WriteCommentBlock(str, autoComments.first(previous), scratch);
    WriteFlagLine(str, *this, scratch);
    WriteCommentBlock(str, autoComments.subspan(previous), scratch);
    if (Obsolete) {
        WriteCommentBlock(str, HistCommentList, scratch);
    } else {
        const std::u16string_view id = MsgId;
        const std::size_t separator = id.find(kNul);
        const bool plural = separator != std::u16string_view::npos;
        if (plural) {
            WriteKeywordValue(str, u"msgid", id.substr(0, separator), false, scratch);
            WriteKeywordValue(str, u"msgid_plural", id.substr(separator + 1), false, scratch);
        } else {
            WriteKeywordValue(str, u"msgid", id, false, scratch);
        }
        if (plural || MsgStr.find(kNul) != std::u16string::npos)
            WritePluralForms(str, MsgStr, keyword, scratch);
        else
            WriteKeywordValue(str, u"msgstr", MsgStr, MsgId.empty(), scratch);
        WriteCommentBlock(str, HistCommentList, scratch);
    }
    StreamWrite(str, u"\r\n");
}

void StreamWrite(TByteStream& str, std::u16string_view text)
{
    if (text.empty())
        return;
    tWriteBuffer.clear();
    detail::AppendUtf16(text, tWriteBuffer);
    const std::size_t size = tWriteBuffer.size();
    const bool complete = str.Write(tWriteBuffer.data(), size) == size;
    if (tWriteBuffer.capacity() > kKeptBufferCapacity)
        std::string().swap(tWriteBuffer);
    if (!complete)
        throw Exception(Translate(u"Error when writing to stream."));
}

void StreamWriteLine(TByteStream& str, std::u16string_view text)
{
    StreamWrite(str, text);
    StreamWrite(str, u"\r\n");
}

std::u16string EscapePoString(std::u16string_view text, bool withQuotes)
{
    std::u16string out;
    out.reserve(text.size() + 2);
    AppendEscaped(text, withQuotes, out);
    return out;
}

std::int32_t FindWrapPosition(std::u16string_view text, std::int32_t width)
{
    if (width < 1)
        width = 1;
    // Only the first width code units matter, so the length is clamped rather than
    // letting a huge text overflow the count.
    const std::int32_t limit =
        text.size() < static_cast<std::size_t>(width) ? static_cast<std::int32_t>(text.size()) : width;
    const auto at = [&](std::int32_t position) { return text[static_cast<std::size_t>(position - 1)]; };

    // One pass over the first limit code units finds the first and the last LF and
    // the last space among them.
    std::int32_t firstLf = 0;
    std::int32_t lastLf = 0;
    std::int32_t space = 0;
    for (std::int32_t p = 1; p <= limit; ++p) {
        const char16_t c = at(p);
        if (c == kLf) {
            if (firstLf == 0)
                firstLf = p;
            lastLf = p;
        } else if (c == u' ') {
            space = p;
        }
    }
    if (firstLf >= 3 && firstLf < limit)
        return firstLf;
    if (lastLf > 0)
        return lastLf;
    const std::int32_t cut = space > width / 2 ? space : limit;
    if (cut < 2) {
        // A width of 1 would otherwise split a pair that begins the text.
        if (cut == 1 && text.size() > 1 && detail::IsHighSurrogate(text[0]) &&
            detail::IsLowSurrogate(text[1]))
            return 2;
        return cut;
    }
    std::int32_t result = cut;
    if (at(cut) < 0x20) {
        // A run of control characters starts the next piece instead of ending this one.
        for (std::int32_t p = cut - 1; p >= 1; --p) {
            if (at(p) >= 0x20) {
                result = p;
                break;
            }
        }
    }
    // A piece never ends on the first half of a surrogate pair; a high surrogate with
    // text after it is moved to the next piece even when it is unpaired, which keeps
    // the look within the first width code units and costs nothing.
    if (result > 1 && static_cast<std::size_t>(result) < text.size() && detail::IsHighSurrogate(at(result)))
        --result;
    return result;
}

} // namespace poparser
