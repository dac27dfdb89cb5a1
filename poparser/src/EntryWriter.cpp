// The writer of an entry's PO text form, for TPoEntry (UTF-16 texts) and for the one
// pass's TUtf8Entry (UTF-8 texts).
//
// An entry is written as: translator comments, other comments, one flag line (above
// the "#|" lines that end the other comments), then msgctxt / msgid / msgid_plural /
// msgstr or msgstr[i] (or the "#~" lines of an obsolete entry), "#~" lines held by a
// regular entry, and an empty line; every line ends with the line end that the caller
// chose. A block of comments alone is its comment lines and the empty line, or nothing
// when none is left.
// Values are cut into pieces of at most the width's UTF-16 code units, 70 unless asked
// otherwise (WrapPosition.h), or without wrapping only after their LFs, as GNU gettext
// writes them; each piece becomes one quoted string, escaped and encoded as UTF-8 in
// one pass; comment lines are written as they are.
//
// The layout is written once, over a text type: TUtf16Text encodes its texts as they
// go out (TextEncoder.h) and cuts them by the marks of a whole value; TUtf8Text cuts
// them by a walk over each piece, a block of bytes at a time, that counts a four-byte
// character as the two code units of its surrogate pair, and copies a piece in which
// the walk saw nothing to escape as it is, else escapes its bytes sixteen at a time.
// Both cut by the one rule, ChooseCut.
//
// The text of an entry is assembled in one buffer and handed to the stream in one
// write, so a stream that falls short keeps a whole start of the entry; the one pass
// hands a huge entry over in blocks instead (EntryWriter.h).
#include "EntryWriter.h"
#include "Internal.h"
#include "TextEncoder.h"
#include "Utf.h"
#include "WrapPosition.h"
#include "WriterScans.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace poparser {
namespace {

// The UTF-8 text of one entry, assembled in a buffer that is written through a
// pointer: room is made once per piece, so no byte is zero-filled ahead or checked
// against the end on its own. It also knows the line end that the entry's lines take
// and how values are cut.
class TOutput {
public:
    // At most this many bytes end a line.
    static constexpr std::size_t kMaxLineEnd = 2;

    // blocks is the stream that takes the entry in blocks, or null to keep it whole.
    void SetLayout(const TWriteOptions& options, TByteStream* blocks)
    {
        FCrLf = options.LineEnds == TLineEnds::CrLf;
        FWidth = std::max(options.Width, std::int32_t{1});
        FNoWrap = options.NoWrap;
        FBlocks = blocks;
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
    // Hands what the buffer holds to the stream once it holds a block, when the entry
    // goes out in blocks.
    void MayHandOver()
    {
        if (FBlocks != nullptr && FSize >= detail::kWriteBlock && !HandOver(*FBlocks))
            throw Exception(Translate(u"Error when writing to stream."));
    }
    // Writes what the buffer holds and empties it; false when the stream took less.
    bool HandOver(TByteStream& str)
    {
        const bool complete = str.Write(FData.get(), FSize) == FSize;
        FSize = 0;
        return complete;
    }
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
    TByteStream* FBlocks = nullptr;
};

thread_local detail::TValueMarks tMarks;

// The next piece of a value: how many code units it takes, and whether the cut saw
// that none of them needs an escape in a PO string.
struct TPiece {
    std::size_t Length = 0;
    bool Plain = false;
};

// UTF-16 text: encoded as UTF-8 as it goes out, cut by the marks of the whole value.
struct TUtf16Text {
    using TChar = char16_t;
    using TView = std::u16string_view;
    static constexpr TView kPreviousMark = u"#|";
    static constexpr bool kInBlocks = false;

    static std::size_t Find(TView text, char16_t unit) { return detail::FindUnit(text, unit); }
    // The room that a comment line or a piece of a value takes as UTF-8.
    static constexpr std::size_t TextRoom(std::size_t units) { return detail::EncodedRoom(units); }
    static constexpr std::size_t StringRoom(std::size_t units) { return detail::EncodedRoom(units); }
    static char* PutText(TView text, char* w) { return detail::EncodeUtf8(text, text.size(), w); }
    // Writes a piece as the inside of a PO string; readable units from its start may
    // be read.
    static char* PutString(TView piece, std::size_t readable, bool, char* w)
    {
        return detail::EncodePoString(piece, readable, w);
    }

    class TCutter {
    public:
        explicit TCutter(TView value) : FMarks(tMarks) { FMarks.Mark(value); }
        TCutter(const TCutter&) = delete;
        TCutter& operator=(const TCutter&) = delete;
        ~TCutter() { FMarks.Reset(); }
        // The next piece of the rest of the value, which starts at offset start.
        template <class Width>
        TPiece operator()(TView rest, std::size_t start, Width width) const
        {
            const std::int32_t limit = detail::WrapLimit(rest, width);
            return {static_cast<std::size_t>(
                detail::ChooseWrapPosition(rest, width, limit, FMarks.Facts(start, limit)))};
        }

    private:
        detail::TValueMarks& FMarks;
    };
};

// Writes the bytes from p to stop as the inside of a PO string at out and returns the
// end. The piece ends at end, at or after stop: an escape looks at the byte after it
// up to there. The bytes up to readable may be read, and out has EncodedRoom(stop - p)
// bytes. Plain bytes go sixteen at a time, the bytes of multi-byte characters with
// them.
char* EncodeStringBytes(const char* p, const char* const stop, const char* const end,
                        const char* const readable, char* out)
{
    constexpr auto kBlock = static_cast<std::ptrdiff_t>(detail::kByteBlock);
    while (p < stop) {
        while (p < stop && readable - p >= kBlock) {
            std::memcpy(out, p, detail::kByteBlock);
            const auto plain = static_cast<std::ptrdiff_t>(
                std::countr_zero(detail::EscapedBytes(p) | 1u << detail::kByteBlock));
            const std::ptrdiff_t kept = std::min(plain, stop - p);
            p += kept;
            out += kept;
            if (kept < kBlock)
                break;
        }
        while (p < stop && (detail::ByteClasses(*p) & detail::kClassEscaped) == 0)
            *out++ = *p++;
        if (p == stop)
            break;
        const auto c = static_cast<unsigned char>(*p++);
        out = detail::PutStringEscape(c, p < end && detail::IsOctalDigit(*p), out);
    }
    return out;
}

// A position in UTF-8 text for ChooseCut: the UTF-16 code units before it and its byte
// offset. A position between the two units of a four-byte character, which a cut at
// the width can fall on, is split: its offset is that of the character.
struct TUtf8Position {
    std::int32_t Units = 0;
    std::size_t Bytes = 0;
    bool Split = false;
};

// The length in bytes and in UTF-16 code units of the character at text[i]; a byte
// that begins no valid sequence is one character of its own, as U+FFFD stands for it.
struct TUtf8Char {
    std::size_t Bytes = 1;
    std::int32_t Units = 1;
};

TUtf8Char CharAt(std::string_view text, std::size_t i)
{
    if (static_cast<unsigned char>(text[i]) < detail::kAsciiEnd)
        return {};
    char32_t cp = 0;
    const std::size_t bytes = detail::DecodeUtf8Sequence(text.data() + i, text.size() - i, cp);
    if (bytes == 0)
        return {};
    return {bytes, bytes == 4 ? 2 : 1};
}

// UTF-8 text for ChooseCut.
class TUtf8CutText {
public:
    using TPosition = TUtf8Position;

    explicit TUtf8CutText(std::string_view text) : FText(text) {}
    static std::int32_t Units(const TUtf8Position& position) { return position.Units; }
    // The rule steps back only from a position that splits a pair or that follows a
    // control character, a byte of its own. In text that is not valid UTF-8 a position
    // can count more units than bytes; it stays within the text.
    static TUtf8Position Before(const TUtf8Position& position)
    {
        if (position.Split || position.Bytes == 0)
            return {position.Units - 1, position.Bytes, false};
        return {position.Units - 1, position.Bytes - 1, false};
    }
    bool ControlBefore(const TUtf8Position& position) const
    {
        return !position.Split && position.Bytes > 0 &&
               static_cast<unsigned char>(FText[position.Bytes - 1]) < detail::kControlEnd;
    }
    static bool HighSurrogateBefore(const TUtf8Position& position) { return position.Split; }
    bool PairFirst() const { return !FText.empty() && CharAt(FText, 0).Units == 2; }
    static TUtf8Position AfterPair() { return {2, 4, false}; }

private:
    std::string_view FText;
};

// What ChooseCut needs of the first code units of UTF-8 text: the limit (the position
// after the first width units, or the end) and the facts up to it; and how far the
// walk saw that the text holds no byte that a PO string escapes.
struct TUtf8Scan {
    TUtf8Position Limit;
    detail::TWrapFactsAt<TUtf8Position> Facts;
    std::size_t Plain = 0;
};

// Walks the first width units of text: 32 bytes at a time while they hold no LF and
// the width takes them whole, counting their units and placing only their last space
// once the walk ends; then sixteen at a time, placing every mark, and the block where
// the width ends taken up to the last character that fits. A step may end inside a
// character whose lead it counted: the next block counts nothing for the rest of its
// bytes. The walk stops at the first LF once that decides the cut: the rule takes a
// first LF from the third unit on that has text after it within the width, so the
// limit is then only known to lie beyond it.
template <class Width>
TUtf8Scan ScanUtf8ForWrap(std::string_view text, Width width)
{
    TUtf8Scan scan;
    auto& facts = scan.Facts;
    const std::size_t size = text.size();
    std::int32_t units = 0;
    std::size_t i = 0;
    unsigned escaped = 0;
    // Takes an LF that ends at the position; true when it decides the cut.
    const auto takeLf = [&](std::int32_t lfUnits, std::size_t lfBytes) {
        facts.LastLf = {lfUnits, lfBytes, false};
        if (facts.FirstLf.Units != 0)
            return false;
        facts.FirstLf = facts.LastLf;
        if (lfUnits >= 3 && lfUnits < width && lfBytes < size) {
            scan.Limit = {lfUnits + 1, lfBytes + 1, false};
            return true;
        }
        return false;
    };
    constexpr auto kBlock = static_cast<std::int32_t>(detail::kByteBlock);
    constexpr std::size_t kStep = 2 * detail::kByteBlock;
    // The last space of the whole steps: the step, the units before it and its bit.
    std::size_t spaceStep = 0;
    std::int32_t spaceUnits = -1;
    int spaceBit = 0;
    while (units < width && size - i >= kStep) {
        const char* const p = text.data() + i;
        const detail::TCutBytes low = detail::CutBytes(p);
        const detail::TCutBytes high = detail::CutBytes(p + detail::kByteBlock);
        if ((low.Lf | high.Lf) != 0)
            break;
        const std::int32_t stepUnits =
            (low.NonAscii | high.NonAscii) == 0
                ? static_cast<std::int32_t>(kStep)
                : detail::UnitsOfBytes(p) + detail::UnitsOfBytes(p + detail::kByteBlock);
        if (stepUnits > width - units)
            break;
        escaped |= low.Escaped | high.Escaped;
        if (const unsigned spaces = low.Space | high.Space << detail::kByteBlock) {
            spaceStep = i;
            spaceUnits = units;
            spaceBit = 31 - std::countl_zero(spaces);
        }
        units += stepUnits;
        i += kStep;
    }
    // Places the last space of the whole steps unless a later one was placed.
    const auto placeSpace = [&] {
        if (spaceUnits < 0 || facts.Space.Units != 0)
            return;
        const char* p = text.data() + spaceStep;
        int bit = spaceBit;
        if (bit >= kBlock) {
            spaceUnits += detail::UnitsOfBytes(p);
            p += detail::kByteBlock;
            bit -= kBlock;
        }
        std::uint8_t through[detail::kByteBlock];
        detail::UnitsThroughBytes(p, through, 0);
        facts.Space = {spaceUnits + through[bit], static_cast<std::size_t>(p - text.data() + bit + 1), false};
    };
    while (i < size && units < width) {
        // The last bytes of the text are looked at in a copy behind plain ASCII.
        const std::size_t left = size - i;
        char padded[detail::kByteBlock];
        const char* block = text.data() + i;
        unsigned present = 0xFFFFu;
        if (left < detail::kByteBlock) {
            std::memset(padded, 'x', sizeof padded);
            std::memcpy(padded, block, left);
            block = padded;
            present = (1u << left) - 1;
        }
        const detail::TCutBytes marks = detail::CutBytes(block);
        // Takes the marks of the bytes taken, where after gives the position after
        // the byte at a bit; true when the cut is decided.
        const auto takeMarks = [&](unsigned taken, const auto& after) {
            escaped |= marks.Escaped & taken;
            if (const unsigned lfs = marks.Lf & taken) {
                const TUtf8Position first = after(std::countr_zero(lfs));
                if (takeLf(first.Units, first.Bytes))
                    return true;
                facts.LastLf = after(31 - std::countl_zero(lfs));
            }
            if (const unsigned spaces = marks.Space & taken)
                facts.Space = after(31 - std::countl_zero(spaces));
            const TUtf8Position end = after(31 - std::countl_zero(taken));
            units = end.Units;
            i = end.Bytes;
            return false;
        };
        const std::int32_t room = width - units;
        if (marks.NonAscii == 0) {
            const unsigned taken = room >= kBlock ? present : present & ((1u << room) - 1);
            const auto after = [&](int bit) {
                return TUtf8Position{units + bit + 1, i + static_cast<std::size_t>(bit) + 1, false};
            };
            if (takeMarks(taken, after)) {
                placeSpace();
                return scan;
            }
            continue;
        }
        std::uint8_t through[detail::kByteBlock];
        const unsigned taken = detail::UnitsThroughBytes(block, through, room) & present;
        if (taken == 0) {
            // Only a four-byte character counts more than the one unit left: the width
            // falls between the two units of its pair.
            scan.Limit = {units + 1, i, true};
            scan.Plain = escaped == 0 ? i : 0;
            placeSpace();
            return scan;
        }
        const auto after = [&](int bit) {
            return TUtf8Position{units + through[bit], i + static_cast<std::size_t>(bit) + 1, false};
        };
        if (takeMarks(taken, after)) {
            placeSpace();
            return scan;
        }
    }
    // The limit follows the whole of a character whose lead the last step took.
    while (i < size && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        ++i;
    scan.Limit = {units, i, false};
    scan.Plain = escaped == 0 ? i : 0;
    placeSpace();
    return scan;
}

// UTF-8 text: copied as it is, a string's bytes escaped; cut by a walk over each piece.
struct TUtf8Text {
    using TChar = char;
    using TView = std::string_view;
    static constexpr TView kPreviousMark = "#|";
    static constexpr bool kInBlocks = true;
    static constexpr std::size_t kPart = detail::kWritePart;

    static std::size_t Find(TView text, char byte) { return text.find(byte); }
    static constexpr std::size_t TextRoom(std::size_t bytes) { return bytes; }
    static constexpr std::size_t StringRoom(std::size_t bytes) { return detail::EncodedRoom(bytes); }
    static char* PutText(TView text, char* w)
    {
        std::memcpy(w, text.data(), text.size());
        return w + text.size();
    }
    static char* PutString(TView piece, std::size_t readable, bool plain, char* w)
    {
        if (plain) {
            std::memcpy(w, piece.data(), piece.size());
            return w + piece.size();
        }
        const char* const end = piece.data() + piece.size();
        return EncodeStringBytes(piece.data(), end, end, piece.data() + readable, w);
    }

    class TCutter {
    public:
        explicit TCutter(TView) {}
        template <class Width>
        TPiece operator()(TView rest, std::size_t, Width width) const
        {
            const TUtf8Scan scan = ScanUtf8ForWrap(rest, width);
            std::size_t cut = ChooseCut(TUtf8CutText(rest), width, scan.Limit, scan.Facts).Bytes;
            // In text that is not valid UTF-8 a piece still takes a byte at least.
            if (cut == 0 && !rest.empty())
                cut = 1;
            // A cut after a pair that begins the text can reach past the walk.
            return {cut, cut <= scan.Plain};
        }
    };
};

// Appends a comment line and its line end.
template <class Text>
void AppendLine(TOutput& out, typename Text::TView text)
{
    char* w = out.Room(Text::TextRoom(text.size()) + TOutput::kMaxLineEnd);
    w = Text::PutText(text, w);
    out.End(out.PutLineEnd(w));
}

// Comment lines go out as stored, one per line; the block is trimmed as a whole, which
// drops blank lines at either end. Code units up to U+0020 are single bytes of the
// same value in UTF-8, and every other unit gives bytes above 0x20, so the block is
// trimmed on its bytes.
template <class Text>
void AppendCommentBlock(TOutput& out, std::span<const std::basic_string<typename Text::TChar>> list)
{
    if (list.empty())
        return;
    const std::size_t start = out.Size();
    for (const auto& line : list)
        AppendLine<Text>(out, line);
    const char* const data = out.Data();
    std::size_t end = out.Size();
    while (end > start && detail::IsBlank(data[end - 1]))
        --end;
    std::size_t first = start;
    while (first < end && detail::IsBlank(data[first]))
        ++first;
    out.Truncate(end);
    if (first == end)
        return;
    out.AppendLineEnd();
    if (first > start)
        out.Erase(start, first - start);
}

template <class Text, class Entry>
void AppendFlagLine(TOutput& out, const Entry& entry)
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
        char* w = out.Room(Text::TextRoom(flag.size()));
        out.End(Text::PutText(flag, w));
    }
    out.AppendLineEnd();
}

// How many code units of text the next piece without wrapping holds: up to and with
// its first LF.
template <class Text>
std::size_t LineLength(typename Text::TView text)
{
    const std::size_t lf = Text::Find(text, '\n');
    return lf == Text::TView::npos ? text.size() : lf + 1;
}

// Appends a piece longer than a part of UTF-8 text a part at a time; rest is the
// value from the piece on.
void AppendPieceInParts(TOutput& out, std::string_view rest, std::size_t n)
{
    out.Append("\"");
    const char* p = rest.data();
    const char* const end = p + n;
    const char* const readable = rest.data() + rest.size();
    while (p < end) {
        const char* const stop = p + std::min(TUtf8Text::kPart, static_cast<std::size_t>(end - p));
        char* w = out.Room(detail::EncodedRoom(static_cast<std::size_t>(stop - p)));
        out.End(EncodeStringBytes(p, stop, end, readable, w));
        p = stop;
        out.MayHandOver();
    }
    char* w = out.Room(1 + TOutput::kMaxLineEnd);
    *w++ = '"';
    out.End(out.PutLineEnd(w));
}

// Appends the value's pieces, each as a quoted string on a line of its own; cut gives
// the next piece of the rest, which starts at offset start.
// The value is walked through by offset, never copied piece by piece, so a long value
// is written in linear time.
template <class Text, class Cut>
void AppendPieces(TOutput& out, typename Text::TView value, const Cut& cut)
{
    std::size_t start = 0;
    do {
        const typename Text::TView rest = value.substr(start);
        const TPiece piece = cut(rest, start);
        const std::size_t n = piece.Length;
        start += n;
        if constexpr (Text::kInBlocks) {
            if (n > Text::kPart) {
                AppendPieceInParts(out, rest, n);
                continue;
            }
        }
        char* w = out.Room(Text::StringRoom(n) + 2 + TOutput::kMaxLineEnd);
        *w++ = '"';
        w = Text::PutString(rest.substr(0, n), rest.size(), piece.Plain, w);
        *w++ = '"';
        out.End(out.PutLineEnd(w));
        if constexpr (Text::kInBlocks)
            out.MayHandOver();
    } while (start < value.size());
}

// The pieces cut at the width, which the default width gives as a constant so that
// its cut is as fast as it always was.
template <class Text, class Width>
void AppendWrapped(TOutput& out, typename Text::TView value, Width width)
{
    const typename Text::TCutter cutter(value);
    AppendPieces<Text>(
        out, value, [&](typename Text::TView rest, std::size_t start) { return cutter(rest, start, width); });
}

template <class Text>
void WriteKeywordValue(TOutput& out, std::string_view keyword, typename Text::TView value, bool headerForm)
{
    out.Append(keyword);
    const bool noWrap = out.NoWrap();
    // Without wrapping, a value with an LF before its end goes one line to a string.
    if (headerForm || (noWrap && LineLength<Text>(value) < value.size())) {
        out.Append(" \"\"");
        out.AppendLineEnd();
    } else {
        out.Append(" ");
    }
    if (noWrap)
        AppendPieces<Text>(out, value, [](typename Text::TView rest, std::size_t) {
            return TPiece{LineLength<Text>(rest)};
        });
    else if (out.Width() == detail::kWrapWidth)
        AppendWrapped<Text>(out, value, std::integral_constant<std::int32_t, detail::kWrapWidth>{});
    else
        AppendWrapped<Text>(out, value, out.Width());
}

template <class Text>
void AppendPluralForms(TOutput& out, typename Text::TView forms)
{
    std::string keyword;
    for (std::int64_t index = 0;; ++index) {
        const std::size_t end = Text::Find(forms, 0);
        keyword = "msgstr[";
        keyword += std::to_string(index);
        keyword += ']';
        WriteKeywordValue<Text>(out, keyword, forms.substr(0, end), false);
        if (end == Text::TView::npos)
            return;
        forms.remove_prefix(end + 1);
    }
}

// Appends the entry; false when it leaves no trace at all.
template <class Text, class Entry>
bool AppendEntry(TOutput& out, const Entry& entry)
{
    using TView = typename Text::TView;
    using TLines = std::span<const std::basic_string<typename Text::TChar>>;
    AppendCommentBlock<Text>(out, entry.UserCommentList);
    // GNU tools accept "#|" lines (the previous msgid) only directly above the msgid,
    // so the flag line goes in front of the run of them that ends the other comments.
    const TLines autoComments = entry.AutoCommentList;
    std::size_t previous = autoComments.size();
    while ((entry.Fuzzy || !entry.Flags.empty()) && previous > 0 &&
           autoComments[previous - 1].starts_with(Text::kPreviousMark))
        --previous;
    AppendCommentBlock<Text>(out, autoComments.first(previous));
    AppendFlagLine<Text>(out, entry);
    AppendCommentBlock<Text>(out, autoComments.subspan(previous));
    if (entry.CommentOnly) {
        AppendCommentBlock<Text>(out, entry.HistCommentList);
        // A block that stripping left empty leaves no trace, not even its empty line.
        if (out.Size() == 0)
            return false;
    } else if (entry.Obsolete) {
        AppendCommentBlock<Text>(out, entry.HistCommentList);
    } else {
        if (entry.HasMsgCtxt)
            WriteKeywordValue<Text>(out, "msgctxt", entry.MsgCtxt, false);
        const TView id = entry.MsgId;
        const std::size_t separator = Text::Find(id, 0);
        const bool plural = separator != TView::npos;
        if (plural) {
            WriteKeywordValue<Text>(out, "msgid", id.substr(0, separator), false);
            WriteKeywordValue<Text>(out, "msgid_plural", id.substr(separator + 1), false);
        } else {
            WriteKeywordValue<Text>(out, "msgid", id, false);
        }
        if (plural || Text::Find(entry.MsgStr, 0) != TView::npos)
            AppendPluralForms<Text>(out, entry.MsgStr);
        else
            WriteKeywordValue<Text>(out, "msgstr", entry.MsgStr, detail::IsHeader(entry));
        AppendCommentBlock<Text>(out, entry.HistCommentList);
    }
    out.AppendLineEnd();
    return true;
}

thread_local TOutput tOutput;

// Writes what is left of the entry in the buffer, which it then empties.
void WriteRest(TOutput& out, TByteStream& str)
{
    const bool complete = out.HandOver(str);
    out.Reset();
    if (!complete)
        throw Exception(Translate(u"Error when writing to stream."));
}

} // namespace

void TPoEntry::WriteToStream(TByteStream& str, TLineEnds lineEnds) const
{
    WriteToStream(str, TWriteOptions{.LineEnds = lineEnds});
}

void TPoEntry::WriteToStream(TByteStream& str, const TWriteOptions& options) const
{
    TOutput& out = tOutput;
    out.Reset();
    out.SetLayout(options, nullptr);
    // The whole entry in one request: a stream that takes part of it keeps that part.
    if (AppendEntry<TUtf16Text>(out, *this))
        WriteRest(out, str);
}

namespace detail {

void WriteEntry(TByteStream& str, const TUtf8Entry& entry, const TWriteOptions& options)
{
    TOutput& out = tOutput;
    out.Reset();
    out.SetLayout(options, &str);
    if (AppendEntry<TUtf8Text>(out, entry))
        WriteRest(out, str);
}

} // namespace detail

} // namespace poparser
