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
// ASCII sixteen code units at a time.
#include "Internal.h"
#include "Units.h"
#include "Utf.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
// against the end on its own. It also knows the line end that the entry's lines take.
class TOutput {
public:
    // At most this many bytes end a line.
    static constexpr std::size_t kMaxLineEnd = 2;

    void SetLineEnds(TLineEnds lineEnds) { FCrLf = lineEnds == TLineEnds::CrLf; }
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
};

// At most this many UTF-8 bytes stand for one code unit, escaped or not: \000, or
// three bytes of a character of the Basic Multilingual Plane (a surrogate pair gives
// four bytes for two units).
constexpr std::size_t kMaxBytesPerUnit = 4;

// The ASCII units of the block at p that a PO string (Escape) or a comment line holds
// as they are.
template <bool Escape>
unsigned PlainUnits(const char16_t* p)
{
    return Escape ? detail::PlainStringUnits(p) : detail::AsciiUnitsFrom(p, 0);
}

// Writes a surrogate code unit (with the one after it, for a pair) at out and returns
// the end; an unpaired surrogate becomes U+FFFD.
char* EncodeSurrogate(const char16_t*& p, const char16_t* const end, char* out)
{
    const char16_t c = *p++;
    char32_t cp = 0xFFFD;
    if (detail::IsHighSurrogate(c) && p < end && detail::IsLowSurrogate(*p))
        cp = 0x10000 + ((char32_t{c} - 0xD800) << 10) + (*p++ - 0xDC00);
    return detail::PutUtf8(cp, out);
}

// Writes text at out as UTF-8 and returns the end; with Escape, as the inside of a PO
// string. An unpaired surrogate becomes U+FFFD. The readable code units from the
// start of text, at least its size, may be read (the text is often the start of a
// longer one), and out has room for kMaxBytesPerUnit bytes per code unit of text and
// kWideBlock more.
template <bool Escape>
char* Encode(std::u16string_view text, std::size_t readable, char* out)
{
    constexpr std::size_t kBlock = detail::kUnitBlock;
    constexpr std::size_t kWide = detail::kWideBlock;
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    const char16_t* const last = p + readable;
    while (p < end) {
        // Runs of plain ASCII, most of any text, sixteen units at a time: every unit
        // is narrowed, and those before the first other one are kept.
        bool stopped = false;
        while (!stopped && end - p >= static_cast<std::ptrdiff_t>(kWide)) {
            const unsigned stop = detail::NarrowSixteenUnits(p, out, Escape);
            const auto kept = static_cast<std::size_t>(std::countr_zero(stop | 1u << kWide));
            p += kept;
            out += kept;
            stopped = stop != 0;
        }
        // The last units of the text, in a block that reads on past its end where it may.
        if (!stopped && p < end) {
            if (last - p >= static_cast<std::ptrdiff_t>(kWide)) {
                const unsigned stop = detail::NarrowSixteenUnits(p, out, Escape) | 1u << (end - p);
                const auto kept = static_cast<std::size_t>(std::countr_zero(stop));
                p += kept;
                out += kept;
            } else if (end - p >= static_cast<std::ptrdiff_t>(kBlock)) {
                detail::NarrowUnits(p, out);
                const auto kept = static_cast<std::size_t>(std::countr_one(PlainUnits<Escape>(p)));
                p += kept;
                out += kept;
                if (kept == kBlock)
                    continue;
            }
        }
        if (p == end)
            break;
        const char16_t c = *p;
        if (c >= 0x80) {
            // Non-ASCII text is mixed with spaces and punctuation, so a run of it is
            // taken a block at a time together with the ASCII in it; a single character
            // amid ASCII, and what a block does not take, go one unit at a time.
            if (end - p >= static_cast<std::ptrdiff_t>(kBlock) && p[1] >= 0x80) {
                if (const std::size_t taken = detail::EncodeTextBlock(p, out, Escape)) {
                    p += taken;
                    continue;
                }
            }
            do {
                const char16_t u = *p;
                if (u < 0xD800 || u > 0xDFFF) {
                    out = detail::PutUtf8(u, out);
                    ++p;
                } else {
                    out = EncodeSurrogate(p, end, out);
                }
            } while (p < end && *p >= 0x80);
            continue;
        }
        ++p;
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
    }
    return out;
}

// Appends a comment line and its line end.
void AppendLine(TOutput& out, std::u16string_view text)
{
    char* w = out.Room(text.size() * kMaxBytesPerUnit + TOutput::kMaxLineEnd + detail::kWideBlock);
    w = Encode<false>(text, text.size(), w);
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
        char* w = out.Room(flag.size() * kMaxBytesPerUnit + detail::kWideBlock);
        out.End(Encode<false>(flag, flag.size(), w));
    }
    out.AppendLineEnd();
}

// Only the first width code units matter, so the length is clamped rather than
// letting a huge text overflow the count.
std::int32_t WrapLimit(std::u16string_view text, std::int32_t width)
{
    return text.size() < static_cast<std::size_t>(width) ? static_cast<std::int32_t>(text.size()) : width;
}

// What the wrap needs to know of the first limit code units of a text: the first
// and the last LF and the last space (1-based positions, 0 for none).
struct TWrapFacts {
    std::int32_t FirstLf = 0;
    std::int32_t LastLf = 0;
    std::int32_t Space = 0;
};

// The plain scan behind FindWrapPosition; the writer reads the same facts from the
// marks of a whole value.
TWrapFacts ScanForWrap(std::u16string_view text, std::int32_t limit)
{
    TWrapFacts facts;
    for (std::int32_t position = 1; position <= limit; ++position) {
        const char16_t c = text[static_cast<std::size_t>(position - 1)];
        if (c == kLf) {
            if (facts.FirstLf == 0)
                facts.FirstLf = position;
            facts.LastLf = position;
        } else if (c == u' ') {
            facts.Space = position;
        }
    }
    return facts;
}

// Where the first piece of text ends, from the facts of its first limit code units.
std::int32_t ChooseWrapPosition(std::u16string_view text, std::int32_t width, std::int32_t limit,
                                const TWrapFacts& facts)
{
    const auto at = [&](std::int32_t position) { return text[static_cast<std::size_t>(position - 1)]; };
    if (facts.FirstLf >= 3 && facts.FirstLf < limit)
        return facts.FirstLf;
    if (facts.LastLf > 0)
        return facts.LastLf;
    const std::int32_t cut = facts.Space > width / 2 ? facts.Space : limit;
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

// Where the LFs and the spaces of a value are, one bit per code unit: marked in one
// pass over the whole value, from which the facts of each piece's wrap are read.
class TValueMarks {
public:
    void Mark(std::u16string_view text)
    {
        constexpr std::size_t kWide = detail::kWideBlock;
        constexpr std::size_t kWord = 64;
        const std::size_t size = text.size();
        const std::size_t words = size / kWord + 1;
        if (FLf.size() < words) {
            FLf.resize(words);
            FSpace.resize(words);
        }
        FSize = size;
        const char16_t* const p = text.data();
        std::uint64_t anyLf = 0;
        std::size_t at = 0;
        const auto put = [&](std::size_t word, std::uint64_t lf, std::uint64_t space) {
            FLf[word] = lf;
            FSpace[word] = space;
            anyLf |= lf;
        };
        for (; at + kWord <= size; at += kWord) {
            std::uint64_t lf = 0;
            std::uint64_t space = 0;
            for (std::size_t k = 0; k < kWord; k += kWide) {
                const std::uint64_t found = detail::LineBreakAndSpaceUnits(p + at + k);
                lf |= (found & 0xFFFF) << k;
                space |= (found >> kWide) << k;
            }
            put(at / kWord, lf, space);
        }
        // The last units of the value, fewer than a word's, go block by block; the last
        // of them are looked at in the block that ends with them, or in a copy padded
        // with units that are neither when the value is shorter than a block.
        std::uint64_t lf = 0;
        std::uint64_t space = 0;
        std::size_t k = 0;
        for (; at + k + kWide <= size; k += kWide) {
            const std::uint64_t found = detail::LineBreakAndSpaceUnits(p + at + k);
            lf |= (found & 0xFFFF) << k;
            space |= (found >> kWide) << k;
        }
        if (at + k < size) {
            const std::size_t left = size - at - k;
            std::uint64_t lfBits = 0;
            std::uint64_t spaceBits = 0;
            if (size >= kWide) {
                const std::uint32_t found = detail::LineBreakAndSpaceUnits(p + size - kWide);
                lfBits = (found & 0xFFFF) >> (kWide - left);
                spaceBits = found >> (2 * kWide - left);
            } else {
                char16_t padded[kWide] = {};
                std::copy(p, p + size, padded);
                const std::uint32_t found = detail::LineBreakAndSpaceUnits(padded);
                lfBits = found & 0xFFFF;
                spaceBits = found >> kWide;
            }
            lf |= lfBits << k;
            space |= spaceBits << k;
        }
        put(at / kWord, lf, space);
        FNextLf = anyLf != 0 ? FirstMark(FLf, 0) : size;
    }

    // The facts of the piece that starts at position start and looks at limit units.
    TWrapFacts Facts(std::size_t start, std::int32_t limit)
    {
        TWrapFacts facts;
        if (limit == 0)
            return facts;
        const std::size_t to = start + static_cast<std::size_t>(limit);
        facts.Space = LastMark(FSpace, start, to);
        if (FNextLf < start)
            FNextLf = FirstMark(FLf, start);
        if (FNextLf < to) {
            facts.FirstLf = static_cast<std::int32_t>(FNextLf - start) + 1;
            facts.LastLf = LastMark(FLf, start, to);
        }
        return facts;
    }

    // Gives back the memory that an unusually long value took.
    void Reset()
    {
        if (FLf.size() > kKeptWords) {
            FLf = {};
            FSpace = {};
        }
    }

private:
    static constexpr std::size_t kKeptWords = std::size_t{1} << 14;

    // The first marked position at or after from, or the size.
    std::size_t FirstMark(const std::vector<std::uint64_t>& words, std::size_t from) const
    {
        std::size_t word = from / 64;
        std::uint64_t bits = words[word] & ~std::uint64_t{0} << from % 64;
        const std::size_t lastWord = FSize / 64;
        while (bits == 0) {
            if (word == lastWord)
                return FSize;
            bits = words[++word];
        }
        return word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }

    // The last marked position before to and at or after from, 1-based from from; 0 for
    // none.
    static std::int32_t LastMark(const std::vector<std::uint64_t>& words, std::size_t from, std::size_t to)
    {
        std::size_t word = (to - 1) / 64;
        std::uint64_t bits = words[word] & ~std::uint64_t{0} >> (63 - (to - 1) % 64);
        const std::size_t firstWord = from / 64;
        while (bits == 0) {
            if (word == firstWord)
                return 0;
            bits = words[--word];
        }
        const std::size_t last = word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
        return last >= from ? static_cast<std::int32_t>(last - from) + 1 : 0;
    }

    std::vector<std::uint64_t> FLf;
    std::vector<std::uint64_t> FSpace;
    std::size_t FSize = 0;
    std::size_t FNextLf = 0;
};

thread_local TValueMarks tMarks;

// The value is walked through by offset, never copied piece by piece, so a long
// value is written in linear time.
void WriteKeywordValue(TOutput& out, std::string_view keyword, std::u16string_view value, bool headerForm)
{
    out.Append(keyword);
    if (headerForm) {
        out.Append(" \"\"");
        out.AppendLineEnd();
    } else {
        out.Append(" ");
    }
    TValueMarks& marks = tMarks;
    marks.Mark(value);
    std::size_t start = 0;
    do {
        const std::u16string_view rest = value.substr(start);
        const std::int32_t limit = WrapLimit(rest, kWrapWidth);
        char* w = out.Room(static_cast<std::size_t>(limit) * kMaxBytesPerUnit + 2 + TOutput::kMaxLineEnd +
                           detail::kWideBlock);
        *w++ = '"';
        const auto n =
            static_cast<std::size_t>(ChooseWrapPosition(rest, kWrapWidth, limit, marks.Facts(start, limit)));
        w = Encode<true>(rest.substr(0, n), rest.size(), w);
        *w++ = '"';
        out.End(out.PutLineEnd(w));
        start += n;
    } while (start < value.size());
    marks.Reset();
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
    TOutput& out = tOutput;
    out.Reset();
    out.SetLineEnds(lineEnds);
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
    const std::int32_t limit = WrapLimit(text, width);
    return ChooseWrapPosition(text, width, limit, ScanForWrap(text, limit));
}

} // namespace poparser
