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
//
// The text of an entry is assembled in one buffer and handed to the stream in one
// write: each piece is escaped and encoded as UTF-8 in a single pass, runs of plain
// ASCII eight code units at a time.
#include "Internal.h"
#include "Units.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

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

// The UTF-8 text of one entry, assembled in a buffer that is written through a
// pointer: room is made once per piece, so no byte is zero-filled ahead or checked
// against the end on its own.
class TOutput {
public:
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
};

// At most this many UTF-8 bytes stand for one code unit, escaped or not: \000, or
// three bytes of a character of the Basic Multilingual Plane (a surrogate pair gives
// four bytes for two units).
constexpr std::size_t kMaxBytesPerUnit = 4;

// Writes the ASCII units at the start of the block at p that a PO string (Escape) or a
// comment line holds as they are, and returns how many they are; out has room for the
// whole block.
template <bool Escape>
std::size_t WritePlainUnits(const char16_t* p, char* out)
{
    const unsigned plain = Escape ? detail::PlainStringUnits(p) : detail::AsciiUnitsFrom(p, 0);
    detail::NarrowUnits(p, out);
    return static_cast<std::size_t>(std::countr_one(plain));
}

// Writes text at out as UTF-8 and returns the end; with Escape, as the inside of a PO
// string. An unpaired surrogate becomes U+FFFD. out has room for kMaxBytesPerUnit
// bytes per code unit.
template <bool Escape>
char* Encode(std::u16string_view text, char* out)
{
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    while (p < end) {
        if (end - p >= static_cast<std::ptrdiff_t>(detail::kUnitBlock)) {
            const std::size_t plain = WritePlainUnits<Escape>(p, out);
            p += plain;
            out += plain;
            if (plain == detail::kUnitBlock)
                continue;
        }
        const char16_t c = *p++;
        if (c < 0x80) {
            if (!Escape || (c >= 0x20 && c != u'"' && c != u'\\')) {
                *out++ = static_cast<char>(c);
            } else if (c == kNul) {
                // Octal escapes take up to three digits: a short \0 would swallow a
                // digit that follows it.
                const bool digitFollows = p < end && IsOctalDigit(*p);
                out = std::copy_n(digitFollows ? "\\000" : "\\0", digitFollows ? 4 : 2, out);
            } else if (c == u'\n') {
                out = std::copy_n("\\n", 2, out);
            } else if (c == u'\t') {
                out = std::copy_n("\\t", 2, out);
            } else if (c == u'\r') {
                out = std::copy_n("\\r", 2, out);
            } else if (c < 0x20) {
                *out++ = '\\';
                *out++ = static_cast<char>('0' + ((c >> 6) & 7));
                *out++ = static_cast<char>('0' + ((c >> 3) & 7));
                *out++ = static_cast<char>('0' + (c & 7));
            } else {
                *out++ = '\\';
                *out++ = static_cast<char>(c);
            }
            continue;
        }
        char32_t cp = c;
        if (detail::IsHighSurrogate(c) && p < end && detail::IsLowSurrogate(*p))
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x800) {
            *out++ = static_cast<char>(0xC0 | (cp >> 6));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (cp >> 12));
            *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (cp >> 18));
            *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

constexpr std::string_view kCrLf = "\r\n";

// Appends a line (or, with Escape, a quoted PO string and its line end).
template <bool Escape>
void AppendLine(TOutput& out, std::u16string_view text)
{
    char* w = out.Room(text.size() * kMaxBytesPerUnit + 4);
    if (Escape)
        *w++ = '"';
    w = Encode<Escape>(text, w);
    if (Escape)
        *w++ = '"';
    *w++ = '\r';
    *w++ = '\n';
    out.End(w);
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
        AppendLine<false>(out, line);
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
    out.Append(kCrLf);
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
        char* w = out.Room(flag.size() * kMaxBytesPerUnit);
        out.End(Encode<false>(flag, w));
    }
    out.Append(kCrLf);
}

// The value is walked through by offset, never copied piece by piece, so a long
// value is written in linear time.
void WriteKeywordValue(TOutput& out, std::string_view keyword, std::u16string_view value, bool headerForm)
{
    out.Append(keyword);
    out.Append(headerForm ? " \"\"\r\n" : " ");
    std::u16string_view rest = value;
    do {
        const auto n = static_cast<std::size_t>(FindWrapPosition(rest, kWrapWidth));
        AppendLine<true>(out, rest.substr(0, n));
        rest.remove_prefix(n);
    } while (!rest.empty());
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

void TPoEntry::WriteToStream(TByteStream& str) const
{
    TOutput& out = tOutput;
    out.Reset();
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
    if (Obsolete) {
        AppendCommentBlock(out, HistCommentList);
    } else {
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
            WriteKeywordValue(out, "msgstr", MsgStr, MsgId.empty());
        AppendCommentBlock(out, HistCommentList);
    }
    out.Append(kCrLf);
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
    std::int32_t scan = 1;
    // Eight units at a time; only which block held the last LF and the last space is
    // noted on the way, and the positions within it are worked out once at the end.
    const auto block = static_cast<std::int32_t>(detail::kUnitBlock);
    std::int32_t lastLfBlock = 0;
    unsigned lastLfBits = 0;
    std::int32_t spaceBlock = 0;
    unsigned spaceBits = 0;
    for (; scan + block - 1 <= limit; scan += block) {
        const char16_t* const units = text.data() + (scan - 1);
        const unsigned lf = detail::EqualUnits(units, kLf);
        const unsigned blank = detail::EqualUnits(units, u' ');
        if (lf != 0) {
            if (firstLf == 0)
                firstLf = scan + std::countr_zero(lf);
            lastLfBlock = scan;
            lastLfBits = lf;
        }
        if (blank != 0) {
            spaceBlock = scan;
            spaceBits = blank;
        }
    }
    if (lastLfBits != 0)
        lastLf = lastLfBlock + static_cast<std::int32_t>(std::bit_width(lastLfBits)) - 1;
    if (spaceBits != 0)
        space = spaceBlock + static_cast<std::int32_t>(std::bit_width(spaceBits)) - 1;
    for (; scan <= limit; ++scan) {
        const char16_t c = at(scan);
        if (c == kLf) {
            if (firstLf == 0)
                firstLf = scan;
            lastLf = scan;
        } else if (c == u' ') {
            space = scan;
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
