// The line parser: the grammar of PO lines, over the bytes of a line.
//
// A file line is worked on where it lies in the reader's buffer; a line given as
// UTF-16 is encoded to UTF-8 first and goes the same way. A line is trimmed, then it
// is blank, a comment (whose kind ClassifyComment tells), or a keyword or string line:
// its keywords are recognised in one step (ParseKeywords), and its strings are decoded
// (PoStrings.cpp) before the keywords take effect, so that a line whose bytes are not
// UTF-8 is refused before it changes anything. Which line may come at which point of
// an entry is MayCome's to say.
//
// The rare cases are branches of the same steps: a keyword in capitals is the same
// comparison, and a line that the strings' one pass does not take (a numeric escape,
// broken UTF-8, text between strings) is checked as a whole and then decoded by the
// general pass; NUL and 0x1A bytes come as marks with the line, from the reader's scan.
#include "PoLineParser.h"

#include "Internal.h"
#include "ReaderScans.h"
#include "Refusals.h"
#include "Utf.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace poparser {

namespace detail {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What separates the forms of a plural in memory.
template <class Unit>
constexpr Unit kZeroUnit = 0;

// What the header's Content-Type names after "charset=", as GNU gettext finds it.
std::u16string CharsetIn(std::u16string_view header)
{
    constexpr std::u16string_view kKey = u"charset=";
    const std::size_t at = header.find(kKey);
    if (at == std::u16string_view::npos)
        return {};
    const std::u16string_view value = header.substr(at + kKey.size());
    return std::u16string(value.substr(0, std::min(value.find_first_of(u" \t\n;"), value.size())));
}

// The header's UTF-8 text is valid: only a refusal asks for its charset.
std::u16string CharsetIn(std::string_view header)
{
    return CharsetIn(Utf8ToUtf16Lenient(header));
}

// The msgid of the count-th obsolete entry, which tells it from every other.
template <class Text>
Text ObsoleteId(std::int32_t count)
{
    Text id(2, '#');
    for (const char16_t digit : ToDecimal(count))
        id += static_cast<typename Text::value_type>(digit);
    return id;
}

std::u16string_view TrimText(std::u16string_view text)
{
    return Trim(text);
}

std::string_view TrimText(std::string_view text)
{
    return TrimBytes(text);
}

void ClearEntry(TPoEntry& entry)
{
    entry.Clear();
}

// Every list and text keeps its room for the next entry.
void ClearEntry(TUtf8Entry& entry)
{
    entry.UserCommentList.clear();
    entry.AutoCommentList.clear();
    entry.HistCommentList.clear();
    entry.IdLine = 0;
    entry.MsgId.clear();
    entry.MsgStr.clear();
    entry.Fuzzy = false;
    entry.Flags.clear();
    entry.Obsolete = false;
    entry.MsgCtxt.clear();
    entry.HasMsgCtxt = false;
    entry.CommentOnly = false;
    entry.StartLine = 0;
}

// Whether the text that decoding wrote from out to end holds U+0000; for a text only
// checked, whether its line's strings do, where every byte of a line that decoded is
// text but the quotes and the blanks between strings.
template <class Unit>
bool HoldsZero(Unit* out, Unit* end, std::string_view /*quoted*/)
{
    return std::find(out, end, Unit{0}) != end;
}

bool HoldsZero(TCheckOnly /*out*/, TCheckOnly /*end*/, std::string_view quoted)
{
    return quoted.find('\0') != std::string_view::npos;
}

bool HasUnpairedSurrogate(std::u16string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]))
            ++i;
        else if (HasClass(s[i], kClassSurrogate))
            return true;
    }
    return false;
}

// The bytes from 0x80 on of the block at done of the line, which has readable bytes
// after it: a line is read a block at a time.
unsigned NonAsciiBlock(std::string_view line, std::size_t done)
{
    const unsigned high = NonAsciiBytes(line.data() + done);
    const std::size_t left = line.size() - done;
    return left < kByteBlock ? high & ((1u << left) - 1) : high;
}

bool IsAsciiLine(std::string_view line)
{
    for (std::size_t done = 0; done < line.size(); done += kByteBlock) {
        if (NonAsciiBlock(line, done) != 0)
            return false;
    }
    return true;
}

// Writes the line's bytes as code units at out, which has room for a block more, when
// they are all ASCII; returns whether they are.
bool WidenAsciiLine(std::string_view line, char16_t* out)
{
    for (std::size_t done = 0; done < line.size(); done += kByteBlock) {
        if (NonAsciiBlock(line, done) != 0)
            return false;
        WidenBytes(line.data() + done, out + done);
    }
    return true;
}

// The lines of a text file through its public interface, with the marks that the
// reader's scan gives them. Its lines lie in the reader's buffer, with the readable
// bytes after them that the parser's steps need.
class TFileLines {
public:
    explicit TFileLines(TTextFile& file) : FFile(file) {}

    bool NextLine(std::string_view& line)
    {
        if (FFile.Eof())
            return false;
        line = FFile.ReadLine();
        FMarks = FindLineMarks(line);
        return true;
    }
    std::uint8_t LineMarks() const { return FMarks; }
    // The public interface does not tell of a final end-of-file mark.
    static TTextReader::TEofMark TakeFinalEofMark() { return TTextReader::TEofMark::None; }
    // Nor of line ends: a line listener copies lines only from a reader.
    static std::string_view LineEnd() { return {}; }

private:
    TTextFile& FFile;
    std::uint8_t FMarks = 0;
};

} // namespace

// The parser's own trimming and its one classification of comment lines, which the
// stripping of comment kinds (CommentKinds.cpp) takes as they are.

// Trimming of the text of a line, on its bytes: the code units up to U+0020 are the
// bytes up to 0x20, and no other character has such a byte.
std::string_view TrimBytes(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A lone "#" is a translator comment whose blanks trimming removed; every other line
// that is not "#~", "#," or "# " is an auto comment, whatever follows the number sign.
TCommentKind ClassifyComment(std::string_view line)
{
    if (line.size() == 1)
        return TCommentKind::Translator;
    switch (line[1]) {
    case '~':
        return TCommentKind::Obsolete;
    case ',':
        return TCommentKind::Flags;
    case ' ':
        return TCommentKind::Translator;
    default:
        return TCommentKind::Auto;
    }
}

template <class Entry>
TBasicLineParser<Entry>::TBasicLineParser() : entry(std::make_unique<Entry>())
{
}

template <class Entry>
Entry* TBasicLineParser<Entry>::AddLine(std::u16string_view line)
{
    FReader = nullptr;
    FEncoded.clear();
    AppendUtf16(line, FEncoded);
    const std::size_t size = FEncoded.size();
    // The steps read a line a block at a time, past its end.
    FEncoded.append(TTextReader::kPadding, '\0');
    const auto marks =
        static_cast<std::uint8_t>((HasUnpairedSurrogate(line) ? kLineHasUnpairedSurrogate : 0) |
                                  (FindUnit(line, u'\0') != std::u16string_view::npos ? kLineHasNul : 0));
    return AddBytes(std::string_view(FEncoded.data(), size), marks);
}

template <class Entry>
template <class Lines>
Entry* TBasicLineParser<Entry>::ReadEntry(Lines& lines)
{
    try {
        while (true) {
            std::string_view line;
            if (!lines.NextLine(line)) {
                // GNU msgfmt does not read what a comment holds.
                const auto mark = lines.TakeFinalEofMark();
                if (mark == TTextReader::TEofMark::OnALineOfItsOwn ||
                    (mark == TTextReader::TEofMark::InLastLine && FCommentLine != LineNumber))
                    Warn(LineNumber + (mark == TTextReader::TEofMark::OnALineOfItsOwn ? 1 : 0),
                         FinalEofMark());
                return AddBytes({}, 0);
            }
            const std::string_view raw = line;
            if (line.starts_with(kByteOrderMark)) {
                line.remove_prefix(kByteOrderMark.size());
                Warn(LineNumber + 1, ByteOrderMark());
            }
            Entry* const done = AddBytes(line, lines.LineMarks());
            if (FListener != nullptr) {
                FLineHeard.Raw = raw;
                FLineHeard.End = lines.LineEnd();
                FListener->LineRead(FLineHeard);
            }
            if (done != nullptr)
                return done;
        }
    } catch (const ELineTooLong&) {
        // The line that is too long to read is a line all the same: the current one.
        CountLine();
        throw;
    }
}

template <class Entry>
Entry* TBasicLineParser<Entry>::ReadNextEntry(TTextReader& file)
{
    FReader = &file;
    return ReadEntry(file);
}

template <class Entry>
Entry* TBasicLineParser<Entry>::ReadNextEntry(TTextFile& file)
{
    FReader = nullptr;
    TFileLines lines(file);
    return ReadEntry(lines);
}

template <class Entry>
inline void TBasicLineParser<Entry>::CountLine()
{
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    if (LineNumber == kMost) {
        FLastError = {kMost, TooManyLines()};
        throw InLine("Exception", std::int64_t{kMost} + 1, FLastError.Reason);
    }
    ++LineNumber;
}

template <class Entry>
void TBasicLineParser<Entry>::Warn(std::int32_t line, std::u16string reason)
{
    if (FWarnings.First.size() < TLoadWarnings::kMost)
        FWarnings.First.push_back({line, std::move(reason)});
    else
        ++FWarnings.More;
}

template <class Entry>
void TBasicLineParser<Entry>::RaiseInLine(const Exception& e, std::int32_t line, std::u16string reason)
{
    FLastError = {line, reason.empty() ? ShortReason(e.Message()) : std::move(reason)};
    FCompleted = nullptr;
    FScratch.Bytes.clear();
    throw InLine(e.ClassName(), line, e.Message());
}

template <class Entry>
inline Entry* TBasicLineParser<Entry>::EndLine(bool nonBlank)
{
    Entry* result = FCompleted;
    FCompleted = nullptr;
    if (!nonBlank && entryhasdata) {
        FlushValue();
        CompleteEntry();
        result = entry.get();
    }
    entryhasdata = nonBlank;
    return result;
}

template <class Entry>
[[gnu::always_inline]] inline Entry* TBasicLineParser<Entry>::AddBytes(std::string_view bytes,
                                                                       std::uint8_t marks)
{
    CountLine();
    FLineRead = bytes;
    bool nonBlank;
    try {
        nonBlank = ProcessLine(bytes, marks);
    } catch (const ELineFault& e) {
        RaiseInLine(e, LineNumber, FaultInLine(e.Fault, FLineRead));
    } catch (const ERefusedLine& e) {
        RaiseInLine(e, e.Line);
    } catch (const Exception& e) {
        RaiseInLine(e, LineNumber);
    }
    return EndLine(nonBlank);
}

template <class Entry>
inline bool TBasicLineParser<Entry>::ProcessLine(std::string_view bytes, std::uint8_t marks)
{
    if ((marks & kLineHasEofMark) != 0)
        RefuseEofMark();
    if ((marks & kLineHasUnpairedSurrogate) != 0)
        RefuseUnpairedSurrogate();
    const std::string_view line = TrimBytes(bytes);
    FLineHeard.Text = line;
    FLineHeard.Blank = line.empty();
    FLineHeard.Comment = !line.empty() && line.front() == '#';
    FLineHeard.StartsEntry = false;
    if (line.empty()) {
        EndValue();
        if (entryhasdata && FStage == TStage::MsgCtxt)
            RefuseMsgCtxtAlone();
        return false;
    }
    if (line.front() == '#')
        AddComment(line);
    else
        AddKeywordLine(line, (marks & kLineHasNul) != 0);
    return true;
}

template <class Entry>
void TBasicLineParser<Entry>::PrepareEntry(bool beginsMessage)
{
    if (entryhasdata) {
        if (!beginsMessage || (FStage != TStage::MsgStr && FStage != TStage::MsgStrIndexed))
            return;
        // The entry is complete and stays as it is for the caller, while the line
        // goes into the other entry object.
        FlushValue();
        CompleteEntry();
        if (!FDone)
            FDone = std::make_unique<Entry>();
        std::swap(entry, FDone);
        FCompleted = FDone.get();
    }
    ClearEntry(*entry);
    entry->StartLine = LineNumber;
    FLineHeard.StartsEntry = true;
    FStage = TStage::None;
    FLastIndex = -1;
}

template <class Entry>
void TBasicLineParser<Entry>::CompleteEntry()
{
    if (FStage == TStage::None && !entry->Obsolete) {
        entry->CommentOnly = true;
        return;
    }
    if (FStage == TStage::MsgId || FStage == TStage::MsgIdPlural) [[unlikely]]
        Warn(entry->IdLine, MessageWithoutMsgStr());
    if (!FHeaderSeen && IsHeader(*entry)) {
        FHeaderSeen = true;
        FCharset = CharsetIn(entry->MsgStr);
    }
}

template <class Entry>
inline void TBasicLineParser<Entry>::EndValue()
{
    if (FScratch.Bytes.empty())
        return;
    FScratch.Bytes.clear();
    RefuseEscapedBytesAt(FPendingLine);
}

template <class Entry>
std::u16string TBasicLineParser<Entry>::DeclaredCharset() const
{
    if (FHeaderSeen)
        return FCharset;
    // The header itself, while it is read.
    if (FStage != TStage::MsgStr || !IsHeader(*entry))
        return {};
    TText text = entry->MsgStr;
    if (FTarget == TTarget::MsgStr)
        text.append(FValue.View());
    return CharsetIn(text);
}

template <class Entry>
auto TBasicLineParser<Entry>::DecodeLine(std::string_view line) -> TTextView
{
    if constexpr (std::is_same_v<TUnit, char>) {
        if (!IsAsciiLine(line) && !IsValidUtf8(line))
            RefuseNotUtf8(DeclaredCharset());
        return line;
    } else {
        char16_t* const units = FLine.Room(line.size() + kByteBlock);
        if (WidenAsciiLine(line, units))
            return {units, line.size()};
        const std::size_t length = DecodeUtf8(line, units);
        if (length == kInvalidUtf8)
            RefuseNotUtf8(DeclaredCharset());
        return {units, length};
    }
}

template <class Entry>
inline void TBasicLineParser<Entry>::AddText(std::vector<TText>& list, TTextView text)
{
    // A UTF-8 line is its own text, not in FLine.
    if constexpr (std::is_same_v<TUnit, char>)
        list.emplace_back(text);
    else
        FLine.AddTo(list, text);
}

template <class Entry>
bool TBasicLineParser<Entry>::DropsText(const TKeywords& keywords) const
{
    if (!FIdentityOnly)
        return false;
    // Only a msgstr's text goes: a line with another keyword adds to the identity.
    if (keywords.MsgStr == TKeywords::TMsgStr::None
            ? keywords.Any() || FTarget != TTarget::MsgStr
            : keywords.MsgCtxt || keywords.MsgId || keywords.MsgIdPlural)
        return false;
    if (FHeaderSeen)
        return true;
    // The msgstr of an entry that may still be the header stays.
    const bool emptyMsgId = entry->MsgId.empty() && (FTarget != TTarget::MsgId || FValue.Empty());
    return entry->HasMsgCtxt || entry->Obsolete || !emptyMsgId;
}

template <class Entry>
void TBasicLineParser<Entry>::AddComment(std::string_view line)
{
    EndValue();
    const TCommentKind kind = ClassifyComment(line);
    FLineHeard.Kind = kind;
    // An auto comment that is not kept needs no decoding, only the checks.
    const bool store = !FIdentityOnly && (kind != TCommentKind::Auto || FKeepAutoComments);
    TTextView text;
    if (store)
        text = DecodeLine(line);
    else if (!IsAsciiLine(line) && !IsValidUtf8(line))
        RefuseNotUtf8(DeclaredCharset());
    if (kind != TCommentKind::Obsolete)
        FCommentLine = LineNumber;
    // A comment after the entry's msgstr lines begins the next message, but a "#~"
    // line stays with the entry.
    PrepareEntry(kind != TCommentKind::Obsolete);
    switch (kind) {
    case TCommentKind::Obsolete:
        // Only an entry that has no keyword line yet becomes an obsolete entry; the
        // "#~" lines of any other entry stay with it.
        if (FStage == TStage::None && !entry->Obsolete) {
            ++HistCount;
            entry->MsgId = ObsoleteId<TText>(HistCount);
            entry->Obsolete = true;
        }
        CheckObsoleteLine(line.substr(2));
        if (store)
            AddText(entry->HistCommentList, text);
        return;
    case TCommentKind::Flags:
        CheckMayCome(TLineKind::Flags);
        if (store)
            AddFlags(text.substr(2));
        break;
    case TCommentKind::Translator:
        CheckMayCome(TLineKind::Comment);
        if (store)
            AddText(entry->UserCommentList, text);
        break;
    case TCommentKind::Auto:
        CheckMayCome(TLineKind::Comment);
        if (store)
            AddText(entry->AutoCommentList, text);
        break;
    }
    if (FStage == TStage::MsgId || FStage == TStage::MsgIdPlural) [[unlikely]]
        Warn(LineNumber, CommentInsideMessage());
}

template <class Entry>
void TBasicLineParser<Entry>::CheckObsoleteLine(std::string_view text)
{
    std::string_view rest = TrimBytes(text);
    // "#~|" lines hold the previous text of an obsolete message, in the same form.
    if (!rest.empty() && rest.front() == '|')
        rest = TrimBytes(rest.substr(1));
    if (rest.empty())
        return;
    if (!IsStringSequence(ParseKeywords(rest).Rest))
        Warn(LineNumber, BrokenObsoleteLine());
}

template <class Entry>
void TBasicLineParser<Entry>::AddFlags(TTextView flags)
{
    while (!flags.empty()) {
        const std::size_t comma = std::min(flags.find(TUnit{','}), flags.size());
        const TTextView flag = TrimText(flags.substr(0, comma));
        flags.remove_prefix(std::min(comma + 1, flags.size()));
        if (flag.empty())
            continue;
        if (EqualsIgnoringCase(flag, "FUZZY")) {
            entry->Fuzzy = true;
            continue;
        }
        if (std::find(entry->Flags.begin(), entry->Flags.end(), flag) == entry->Flags.end())
            entry->Flags.emplace_back(flag);
    }
}

namespace {

// A cut this far after the last backslash before it is outside every escape: the
// longest take four bytes (\ooo, \xhh), and a fifth digit after one is refused.
constexpr std::size_t kEscapeReach = 8;
// How far before where a piece would end a cut is looked for; a piece that finds none
// there goes on for another piece.
constexpr std::size_t kCutSearch = 64;

// Whether a string may be cut into two at its byte at: at a character's first byte and
// not inside an escape, so that the two strings say what the one said.
bool MayCutAt(std::string_view s, std::size_t at)
{
    return (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 &&
           s.substr(at - kEscapeReach, kEscapeReach).find('\\') == std::string_view::npos;
}

// Where the string whose text runs from from to close may be cut, about piece bytes
// after from; close when it cannot be.
std::size_t NextCut(std::string_view s, std::size_t from, std::size_t close, std::size_t piece)
{
    for (std::size_t target = from + piece; target < close; target += piece) {
        const std::size_t lowest = std::max(from + kEscapeReach, target - std::min(target, kCutSearch));
        for (std::size_t at = target; at > lowest; --at)
            if (MayCutAt(s, at))
                return at;
    }
    return close;
}

// The text of quoted, strings that have been checked whole, so that they are known to
// be well formed: runs of short strings are decoded as they stand, and a long string as
// strings of about a piece each, cut where MayCutAt allows. The text's room is taken at
// once, which costs memory only as it is written, while the bytes go back to reader
// (when quoted lies in its line) behind the decoding. pieceBytes: reused.
std::string DecodeInPieces(std::string_view quoted, std::size_t piece, TTextReader* reader,
                           std::string& pieceBytes)
{
    std::string text;
    text.reserve(quoted.size() + 2 * kByteBlock);
    TStringScratch scratch;
    const auto decode = [&](std::string_view strings) {
        const std::size_t size = text.size();
        text.resize(size + strings.size() + kByteBlock);
        char* const out = text.data() + size;
        char* end = out;
        if (!scratch.Bytes.empty() || !TryDecodeSimpleStrings(strings, end)) {
            bool zero = false;
            end = DecodeStrings(strings, out, scratch, zero);
        }
        text.resize(size + static_cast<std::size_t>(end - out));
    };
    std::size_t released = 0;
    const auto release = [&](std::size_t upTo) {
        if (reader != nullptr && upTo > released)
            reader->ReleaseLineBytes(quoted.substr(released, upTo - released));
        released = std::max(released, upTo);
    };
    // The strings from run up to runEnd, when run is not npos.
    std::size_t run = std::string_view::npos;
    std::size_t runEnd = 0;
    const auto decodeRun = [&] {
        if (run == std::string_view::npos)
            return;
        decode(quoted.substr(run, runEnd - run));
        release(runEnd);
        run = std::string_view::npos;
    };
    // Text from from to to of one string, as a string of its own.
    const auto decodePart = [&](std::size_t from, std::size_t to) {
        pieceBytes.assign(1, '"');
        pieceBytes.append(quoted.substr(from, to - from));
        pieceBytes.push_back('"');
        const std::size_t size = pieceBytes.size();
        pieceBytes.append(kByteBlock, '\0');
        decode(std::string_view(pieceBytes.data(), size));
        release(to);
    };
    for (std::size_t open = 0; open < quoted.size();) {
        const std::size_t close = ClosingQuote(quoted, open);
        if (close - open < piece) {
            if (run != std::string_view::npos && close - run >= piece)
                decodeRun();
            if (run == std::string_view::npos)
                run = open;
            runEnd = close + 1;
        } else {
            decodeRun();
            for (std::size_t from = open + 1; from < close;) {
                const std::size_t cut = NextCut(quoted, from, close, piece);
                decodePart(from, cut);
                from = cut;
            }
        }
        open = close + 1;
        while (open < quoted.size() && quoted[open] != '"')
            ++open;
    }
    decodeRun();
    return text;
}

} // namespace

template <class Entry>
template <class Out>
Out TBasicLineParser<Entry>::DecodeKeywordLine(const TKeywords& keywords, std::string_view line, bool nul,
                                               Out out)
{
    const std::string_view rest = keywords.Rest;
    const bool quoted = IsQuoted(rest);
    const bool continues = !keywords.Any();
    // Escaped bytes that the last string left pending take the general pass, which
    // goes on with them.
    Out end = out;
    const bool simple = quoted && FScratch.Bytes.empty() && TryDecodeSimpleStrings(rest, end);
    // Bytes that are not UTF-8 are refused before the line changes anything.
    if (!simple && !IsValidUtf8(line))
        RefuseNotUtf8(DeclaredCharset());
    PrepareEntry(keywords.BeginsMessage());
    if (!continues)
        TakeKeywords(keywords);
    if (!quoted)
        RefuseIllegalLine(rest, line);
    if (!keywords.Capitals.empty()) [[unlikely]]
        Warn(LineNumber, KeywordInCapitals(keywords.Capitals));
    if (rest.size() == 1) [[unlikely]]
        Warn(LineNumber, LoneQuote());
    if (continues)
        CheckMayCome(TLineKind::String);
    bool zero = false;
    const std::size_t pending = FScratch.Bytes.size();
    if (!simple) {
        end = DecodeStrings(rest, out, FScratch, zero);
        if (FScratch.GnuRefusedEscape != 0) {
            Warn(LineNumber, EscapeGnuRefuses(FScratch.GnuRefusedEscape));
            FScratch.GnuRefusedEscape = 0;
        }
    }
    // U+0000 separates plural forms in memory; inside a text it would split it.
    if (zero || (nul && HoldsZero(out, end, rest)))
        RefuseZero();
    // A line of empty strings leaves the pending bytes where they were.
    if (FScratch.Bytes.size() != pending)
        FPendingLine = LineNumber;
    return end;
}

template <class Entry>
void TBasicLineParser<Entry>::AddKeywordLine(std::string_view line, bool nul)
{
    const TKeywords keywords = ParseKeywords(line);
    const std::string_view rest = keywords.Rest;
    const bool quoted = IsQuoted(rest);
    // A string line's text goes straight after the value that it continues; keywords
    // may store or extend the value first.
    const bool continues = !keywords.Any();
    if (!continues)
        EndValue();
    if constexpr (std::is_same_v<TUnit, char>) {
        if (DropsText(keywords)) {
            DecodeKeywordLine(keywords, line, nul, TCheckOnly{});
            return;
        }
        // Escaped bytes left pending by the last line take the whole line's pass.
        if (FPiece != 0 && quoted && rest.size() > 2 * FPiece && FScratch.Bytes.empty()) {
            DecodeKeywordLine(keywords, line, nul, TCheckOnly{});
            TText text = DecodeInPieces(rest, FPiece, FReader, FPieceBytes);
            if (continues) {
                FValue.Append(text);
            } else {
                const std::size_t size = text.size();
                FLine.Swap(text);
                FValue.AppendLine(FLine, size);
            }
            return;
        }
    }
    const std::size_t room = rest.size() + kByteBlock;
    TUnit* const out = !quoted ? nullptr : continues ? FValue.End(room) : FLine.Room(room);
    TUnit* const end = DecodeKeywordLine(keywords, line, nul, out);
    if (continues)
        FValue.SetEnd(end);
    else
        FValue.AppendLine(FLine, static_cast<std::size_t>(end - out));
}

template <class Entry>
void TBasicLineParser<Entry>::TakeKeywords(const TKeywords& keywords)
{
    if (keywords.MsgCtxt) {
        BeginMsgCtxt();
        return;
    }
    if (keywords.MsgIdPlural)
        BeginMsgIdPlural();
    if (keywords.MsgId)
        BeginMsgId();
    switch (keywords.MsgStr) {
    case TKeywords::TMsgStr::None:
        return;
    case TKeywords::TMsgStr::Plain:
        BeginMsgStr(-1);
        return;
    case TKeywords::TMsgStr::Indexed:
        BeginMsgStr(keywords.Index);
        return;
    case TKeywords::TMsgStr::TwoDigits:
        RefuseIllegalLine(keywords.Rest, FLineRead);
    case TKeywords::TMsgStr::BadIndex:
        RefuseBadPluralIndex();
    }
}

template <class Entry>
void TBasicLineParser<Entry>::BeginMsgCtxt()
{
    CheckMayCome(TLineKind::MsgCtxt);
    FStage = TStage::MsgCtxt;
    SelectValue(TTarget::MsgCtxt);
    entry->HasMsgCtxt = true;
}

template <class Entry>
void TBasicLineParser<Entry>::BeginMsgIdPlural()
{
    CheckMayCome(TLineKind::MsgIdPlural);
    FStage = TStage::MsgIdPlural;
    SelectValue(TTarget::MsgId);
    FValue.Append(TTextView(&kZeroUnit<TUnit>, 1));
}

template <class Entry>
void TBasicLineParser<Entry>::BeginMsgId()
{
    CheckMayCome(TLineKind::MsgId);
    FStage = TStage::MsgId;
    SelectValue(TTarget::MsgId);
    entry->IdLine = LineNumber;
}

template <class Entry>
void TBasicLineParser<Entry>::BeginMsgStr(int index)
{
    if (index < 0) {
        CheckMayCome(TLineKind::MsgStr);
        if (FStage == TStage::MsgIdPlural) [[unlikely]]
            Warn(LineNumber, PlainMsgStrAfterPlural());
        FStage = TStage::MsgStr;
        SelectValue(TTarget::MsgStr);
        return;
    }
    CheckMayCome(TLineKind::MsgStrIndexed, index);
    if (FStage == TStage::MsgId) [[unlikely]]
        Warn(LineNumber, IndexedMsgStrWithoutPlural(index));
    if (FStage != TStage::MsgStrIndexed && index == 1) [[unlikely]]
        Warn(LineNumber, FirstPluralIndexOne());
    FStage = TStage::MsgStrIndexed;
    FLastIndex = index;
    SelectValue(TTarget::MsgStr);
    if (index != 0)
        FValue.Append(TTextView(&kZeroUnit<TUnit>, 1));
}

template <class Entry>
inline void TBasicLineParser<Entry>::CheckMayCome(TLineKind kind, int index) const
{
    if (!MayCome(kind, index))
        RefuseOutOfOrder(kind, index, entry->Obsolete, LastKeyword());
}

template <class Entry>
bool TBasicLineParser<Entry>::MayCome(TLineKind kind, int index) const
{
    const bool afterMsgId = FStage == TStage::MsgId || FStage == TStage::MsgIdPlural;
    // Nothing but "#~" lines may follow the line that made the entry obsolete: their
    // text would vanish into it.
    const bool open = !entry->Obsolete;
    switch (kind) {
    case TLineKind::Comment:
    case TLineKind::Flags:
        // After the msgstr lines such a line has begun the next entry.
        return FStage != TStage::MsgCtxt;
    case TLineKind::String:
        return open && FStage != TStage::None;
    case TLineKind::MsgCtxt:
        return open && FStage == TStage::None;
    case TLineKind::MsgId:
        return open && (FStage == TStage::None || FStage == TStage::MsgCtxt);
    case TLineKind::MsgIdPlural:
        return open && FStage == TStage::MsgId;
    case TLineKind::MsgStr:
        return open && afterMsgId;
    case TLineKind::MsgStrIndexed:
        return open &&
               ((afterMsgId && index <= 1) || (FStage == TStage::MsgStrIndexed && index == FLastIndex + 1));
    }
    return false;
}

template <class Entry>
std::u16string TBasicLineParser<Entry>::LastKeyword() const
{
    switch (FStage) {
    case TStage::MsgCtxt:
        return KeywordName(TLineKind::MsgCtxt, 0);
    case TStage::MsgId:
        return KeywordName(TLineKind::MsgId, 0);
    case TStage::MsgIdPlural:
        return KeywordName(TLineKind::MsgIdPlural, 0);
    case TStage::MsgStr:
        return KeywordName(TLineKind::MsgStr, 0);
    case TStage::MsgStrIndexed:
        return KeywordName(TLineKind::MsgStrIndexed, FLastIndex);
    case TStage::None:
        break;
    }
    // Every refusal at the start of an entry says so by itself.
    return {};
}

template <class Entry>
void TBasicLineParser<Entry>::SelectValue(TTarget target)
{
    if (FTarget != target) {
        FlushValue();
        FTarget = target;
    }
}

template <class Entry>
void TBasicLineParser<Entry>::FlushValue()
{
    TText& target = FTarget == TTarget::MsgId    ? entry->MsgId
                    : FTarget == TTarget::MsgStr ? entry->MsgStr
                                                 : entry->MsgCtxt;
    FValue.MoveTo(target);
}

template class TBasicLineParser<TPoEntry>;
template class TBasicLineParser<TUtf8Entry>;

} // namespace detail

TPoParser::TPoParser() : FImpl(std::make_unique<detail::TLineParser>()) {}

TPoParser::~TPoParser() = default;

TPoEntry* TPoParser::AddLine(std::u16string_view line)
{
    return FImpl->AddLine(line);
}

TPoEntry* TPoParser::ReadNextEntry(TTextFile& file)
{
    return FImpl->ReadNextEntry(file);
}

std::int32_t TPoParser::CurrentLineNumber() const
{
    return FImpl->CurrentLineNumber();
}

const TLoadError& TPoParser::LastError() const
{
    return FImpl->LastError();
}

const TLoadWarnings& TPoParser::Warnings() const
{
    return FImpl->Warnings();
}

void TPoParser::SetKeepAutoComments(bool keep)
{
    FImpl->SetKeepAutoComments(keep);
}

} // namespace poparser
