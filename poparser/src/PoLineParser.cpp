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
#include "Units.h"
#include "Utf.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

namespace poparser {

namespace detail {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void Refuse(std::u16string message)
{
    throw Exception(std::move(message));
}

// A refusal of an earlier line than the one being read: of a value, found where it ends.
class ERefusedLine : public Exception {
public:
    ERefusedLine(std::int32_t line, std::u16string message) : Exception(std::move(message)), Line(line) {}

    std::int32_t Line;
};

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

// The most of a line that a message quotes: the message is for a reader, and a line of
// many megabytes, quoted whole, would cost many times its own size.
constexpr std::size_t kQuotedLineBytes = 1024;

[[noreturn]] void RaiseIllegalLine(std::string_view line)
{
    std::size_t shown = std::min(line.size(), kQuotedLineBytes);
    // A cut falls between characters.
    while (shown < line.size() && shown > 0 && (static_cast<unsigned char>(line[shown]) & 0xC0) == 0x80)
        --shown;
    std::u16string quoted = QuoteForMessage(Utf8ToUtf16Lenient(line.substr(0, shown)));
    if (shown < line.size())
        quoted += u'\u2026';
    throw Exception(Format(Translate(u"Illegal line: %s"), {quoted}));
}

bool HasUnpairedSurrogate(std::u16string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]))
            ++i;
        else if (s[i] >= 0xD800 && s[i] <= 0xDFFF)
            return true;
    }
    return false;
}

bool EqualsIgnoringCase(std::u16string_view text, std::string_view upper)
{
    return std::equal(text.begin(), text.end(), upper.begin(), upper.end(), [](char16_t c, char u) {
        return (c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c) ==
               static_cast<char16_t>(u);
    });
}

bool IsBlank(unsigned char c)
{
    return c <= 0x20;
}

const char* SkipBlanks(const char* p, const char* const end)
{
    while (p < end && IsBlank(static_cast<unsigned char>(*p)))
        ++p;
    return p;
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

// A keyword of up to eight bytes, to be compared with eight bytes of a line in one
// step, in any letter case: the letters' case bit is set in the line's bytes first.
struct TKeywordBytes {
    std::uint64_t Bytes;
    std::uint64_t Mask;
    std::uint64_t CaseBits;
    std::size_t Size;
};

consteval TKeywordBytes MakeKeyword(std::string_view word)
{
    std::array<unsigned char, 8> bytes{};
    std::array<unsigned char, 8> mask{};
    std::array<unsigned char, 8> caseBits{};
    for (std::size_t k = 0; k < word.size(); ++k) {
        bytes[k] = static_cast<unsigned char>(word[k]);
        mask[k] = 0xFF;
        caseBits[k] = word[k] >= 'a' && word[k] <= 'z' ? 0x20 : 0;
    }
    return {std::bit_cast<std::uint64_t>(bytes), std::bit_cast<std::uint64_t>(mask),
            std::bit_cast<std::uint64_t>(caseBits), word.size()};
}

constexpr TKeywordBytes kMsgIdPl = MakeKeyword("msgid_pl");
constexpr TKeywordBytes kUral = MakeKeyword("ural");
constexpr TKeywordBytes kMsgId = MakeKeyword("msgid");
constexpr TKeywordBytes kMsgStr = MakeKeyword("msgstr");
constexpr TKeywordBytes kMsgCtxt = MakeKeyword("msgctxt");

// Whether the bytes from p to end (with readable bytes after them) begin with the
// keyword in any letter case.
bool StartsWithKeyword(const char* p, const char* const end, const TKeywordBytes& keyword)
{
    if (static_cast<std::size_t>(end - p) < keyword.Size)
        return false;
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    return ((bytes | keyword.CaseBits) & keyword.Mask) == keyword.Bytes;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// The parser's own trimming and its one classification of comment lines, which the
// stripping of comment kinds (CommentKinds.cpp) takes as they are.

// Trimming of the text of a line, on its bytes: the code units up to U+0020 are the
// bytes up to 0x20, and no other character has such a byte.
std::string_view TrimBytes(std::string_view s)
{
    while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back())))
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

struct TKeywords {
    // What the msgstr keyword had after it: no bracket, one index digit in brackets,
    // two digits (which a one-digit reader takes for an illegal line), or anything else.
    enum class TMsgStr : std::uint8_t { None, Plain, Indexed, TwoDigits, BadIndex };

    bool MsgCtxt = false;
    bool MsgIdPlural = false;
    bool MsgId = false;
    TMsgStr MsgStr = TMsgStr::None;
    int Index = 0;
    // What follows the keywords, trimmed; for TwoDigits, what the illegal line shows.
    std::string_view Rest;

    bool Any() const { return MsgCtxt || MsgIdPlural || MsgId || MsgStr != TMsgStr::None; }
    // Whether the line may begin the next message: its first keyword is msgctxt or msgid.
    bool BeginsMessage() const { return MsgCtxt || (MsgId && !MsgIdPlural); }
};

namespace {

// The keywords "msgid_plural", "msgid" and "msgstr", tested one after the other, each
// on what the tests before it left: a keyword is recognised in any letter case and as
// a prefix, with no separator required after it. "msgctxt" stands alone on its line,
// and is tested last: the others are far more frequent.
TKeywords ParseKeywords(std::string_view line)
{
    TKeywords keywords;
    const char* p = line.data();
    const char* const end = p + line.size();
    if (*p == '"') {
        keywords.Rest = line;
        return keywords;
    }
    if (StartsWithKeyword(p, end, kMsgIdPl) && StartsWithKeyword(p + kMsgIdPl.Size, end, kUral)) {
        keywords.MsgIdPlural = true;
        p = SkipBlanks(p + kMsgIdPl.Size + kUral.Size, end);
    }
    if (StartsWithKeyword(p, end, kMsgId)) {
        keywords.MsgId = true;
        p = SkipBlanks(p + kMsgId.Size, end);
    }
    if (StartsWithKeyword(p, end, kMsgStr)) {
        p += kMsgStr.Size;
        keywords.MsgStr = TKeywords::TMsgStr::Plain;
        if (p < end && *p == '[') {
            const bool twoChars = end - p >= 3;
            if (twoChars && IsDigit(p[1]) && p[2] == ']') {
                keywords.MsgStr = TKeywords::TMsgStr::Indexed;
                keywords.Index = p[1] - '0';
                p += 3;
            } else {
                keywords.MsgStr = TKeywords::TMsgStr::BadIndex;
                if (twoChars && IsDigit(p[1]) && IsDigit(p[2])) {
                    const char* const after = SkipBlanks(p + 3, end);
                    const std::string_view rest(after, static_cast<std::size_t>(end - after));
                    if (!IsQuoted(rest)) {
                        keywords.MsgStr = TKeywords::TMsgStr::TwoDigits;
                        keywords.Rest = rest;
                    }
                }
                return keywords;
            }
        }
        p = SkipBlanks(p, end);
    }
    if (!keywords.Any() && StartsWithKeyword(p, end, kMsgCtxt)) {
        keywords.MsgCtxt = true;
        p = SkipBlanks(p + kMsgCtxt.Size, end);
    }
    keywords.Rest = std::string_view(p, static_cast<std::size_t>(end - p));
    return keywords;
}

// The name of a keyword line in messages; index: that of msgstr[index].
std::u16string KeywordName(TLineKind kind, int index)
{
    switch (kind) {
    case TLineKind::MsgCtxt:
        return u"msgctxt";
    case TLineKind::MsgId:
        return u"msgid";
    case TLineKind::MsgIdPlural:
        return u"msgid_plural";
    case TLineKind::MsgStr:
        return u"msgstr";
    case TLineKind::MsgStrIndexed:
        return u"msgstr[" + ToDecimal(index) + u"]";
    case TLineKind::Comment:
    case TLineKind::Flags:
    case TLineKind::String:
        break;
    }
    return {};
}

// A reason as one line of a report: the catalogue text that it quotes (a line of a
// million characters, say) cut short, never inside a surrogate pair or an escape.
std::u16string ShortReason(std::u16string_view message)
{
    constexpr std::size_t kMost = 200;
    if (message.size() <= kMost)
        return std::u16string(message);
    std::size_t cut = kMost;
    if (IsLowSurrogate(message[cut]))
        --cut;
    const std::size_t backslash = message.rfind(u'\\', cut);
    if (backslash != std::u16string_view::npos && cut - backslash <= 3)
        cut = backslash;
    return std::u16string(message.substr(0, cut)) + u"...";
}

Exception InLine(std::string_view type, std::int64_t number, std::u16string_view message)
{
    return Exception(
        Format(Translate(u"Exception %s in line %d:\r\n%s"), {AsciiToUtf16(type), number, message}));
}

} // namespace

void TLineParser::GrowValue(std::size_t units)
{
    const std::size_t capacity = std::max({FValueSize + units, 2 * FValue.size(), std::size_t{256}});
    // Only the value moves; the units after it are room.
    FValue.resize(FValueSize);
    FValue.resize(capacity);
}

inline char16_t* TLineParser::ValueEnd(std::size_t units)
{
    if (FValue.size() - FValueSize < units)
        GrowValue(units);
    return FValue.data() + FValueSize;
}

TLineParser::TLineParser() : entry(std::make_unique<TPoEntry>()) {}

TPoEntry* TLineParser::AddLine(std::u16string_view line)
{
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

TPoEntry* TLineParser::ReadNextEntry(TTextReader& file)
{
    try {
        while (true) {
            std::string_view line;
            if (!file.NextLine(line))
                return AddBytes({}, 0);
            if (line.starts_with(kByteOrderMark))
                line.remove_prefix(kByteOrderMark.size());
            if (TPoEntry* done = AddBytes(line, file.LineMarks()))
                return done;
        }
    } catch (const ELineTooLong&) {
        // The line that is too long to read is a line all the same: the current one.
        CountLine();
        throw;
    }
}

inline void TLineParser::CountLine()
{
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    if (LineNumber == kMost) {
        FLastError = {kMost,
                      Translate(u"The input has more lines than a line number can count (2147483647)")};
        throw InLine("Exception", std::int64_t{kMost} + 1, FLastError.Reason);
    }
    ++LineNumber;
}

void TLineParser::RaiseInLine(const Exception& e, std::int32_t line)
{
    FLastError = {line, ShortReason(e.Message())};
    FCompleted = nullptr;
    FScratch.Bytes.clear();
    throw InLine(e.ClassName(), line, e.Message());
}

inline TPoEntry* TLineParser::EndLine(bool nonBlank)
{
    TPoEntry* result = FCompleted;
    FCompleted = nullptr;
    if (!nonBlank && entryhasdata) {
        FlushValue();
        CompleteEntry();
        result = entry.get();
    }
    entryhasdata = nonBlank;
    return result;
}

inline TPoEntry* TLineParser::AddBytes(std::string_view bytes, std::uint8_t marks)
{
    CountLine();
    bool nonBlank;
    try {
        nonBlank = ProcessLine(bytes, marks);
    } catch (const ERefusedLine& e) {
        RaiseInLine(e, e.Line);
    } catch (const Exception& e) {
        RaiseInLine(e, LineNumber);
    }
    return EndLine(nonBlank);
}

inline bool TLineParser::ProcessLine(std::string_view bytes, std::uint8_t marks)
{
    if ((marks & kLineHasEofMark) != 0)
        Refuse(Translate(u"A 0x1A byte (end-of-file mark) stands before the end of the file"));
    if ((marks & kLineHasUnpairedSurrogate) != 0)
        Refuse(Translate(u"The line holds an unpaired surrogate code unit"));
    const std::string_view line = TrimBytes(bytes);
    if (line.empty()) {
        EndValue();
        if (entryhasdata && FStage == TStage::MsgCtxt)
            Refuse(Translate(u"The entry ends after its msgctxt, without a msgid"));
        return false;
    }
    if (line.front() == '#')
        AddComment(line);
    else
        AddKeywordLine(line, (marks & kLineHasNul) != 0);
    return true;
}

void TLineParser::PrepareEntry(bool beginsMessage)
{
    if (entryhasdata) {
        if (!beginsMessage || (FStage != TStage::MsgStr && FStage != TStage::MsgStrIndexed))
            return;
        // The entry is complete and stays as it is for the caller, while the line
        // goes into the other entry object.
        FlushValue();
        CompleteEntry();
        if (!FDone)
            FDone = std::make_unique<TPoEntry>();
        std::swap(entry, FDone);
        FCompleted = FDone.get();
    }
    entry->Clear();
    entry->StartLine = LineNumber;
    FStage = TStage::None;
    FLastIndex = -1;
}

void TLineParser::CompleteEntry()
{
    if (FStage == TStage::None && !entry->Obsolete) {
        entry->CommentOnly = true;
        return;
    }
    if (!FHeaderSeen && entry->MsgId.empty() && !entry->HasMsgCtxt && !entry->Obsolete) {
        FHeaderSeen = true;
        FCharset = CharsetIn(entry->MsgStr);
    }
}

inline void TLineParser::EndValue()
{
    if (FScratch.Bytes.empty())
        return;
    FScratch.Bytes.clear();
    throw ERefusedLine(FPendingLine, Translate(u"The escaped bytes of a string are not valid UTF-8"));
}

void TLineParser::RefuseNotUtf8() const
{
    std::u16string reason = Translate(u"The line is not valid UTF-8");
    const std::u16string charset = DeclaredCharset();
    // A catalogue in another character set says so in its header: name it, and the way out.
    if (!charset.empty() && !EqualsIgnoringCase(charset, "UTF-8"))
        reason =
            Format(Translate(u"%s; the header declares charset=%s (convert the catalogue to UTF-8 first, "
                             u"for example with msgconv --to-code=UTF-8)"),
                   {reason, QuoteForMessage(charset)});
    Refuse(std::move(reason));
}

std::u16string TLineParser::DeclaredCharset() const
{
    if (FHeaderSeen)
        return FCharset;
    // The header itself, while it is read.
    if (FStage != TStage::MsgStr || !entry->MsgId.empty() || entry->HasMsgCtxt || entry->Obsolete)
        return {};
    std::u16string text = entry->MsgStr;
    if (FTarget == TTarget::MsgStr)
        text.append(FValue.data(), FValueSize);
    return CharsetIn(text);
}

void TLineParser::GrowLine(std::size_t units)
{
    const std::size_t capacity = std::max(units, 2 * FLine.size());
    // What the buffer held is not kept.
    FLine.clear();
    FLine.resize(capacity);
}

inline char16_t* TLineParser::LineBuffer(std::size_t units)
{
    if (FLine.size() < units)
        GrowLine(units);
    return FLine.data();
}

std::u16string TLineParser::TakeLine(std::size_t units)
{
    std::u16string text = std::move(FLine);
    FLine = std::u16string();
    text.resize(units);
    return text;
}

inline void TLineParser::AddDecodedLine(TStringList& list, std::u16string_view text)
{
    if (text.size() < kLongText)
        list.emplace_back(text);
    else
        list.push_back(TakeLine(text.size()));
}

std::u16string_view TLineParser::DecodeLine(std::string_view line)
{
    char16_t* const units = LineBuffer(line.size() + kByteBlock);
    if (WidenAsciiLine(line, units))
        return {units, line.size()};
    const std::size_t length = DecodeUtf8(line, units);
    if (length == kInvalidUtf8)
        RefuseNotUtf8();
    return {units, length};
}

void TLineParser::AddComment(std::string_view line)
{
    EndValue();
    const TCommentKind kind = ClassifyComment(line);
    // An auto comment that is not kept needs no decoding, only the checks.
    const bool store = kind != TCommentKind::Auto || FKeepAutoComments;
    std::u16string_view text;
    if (store)
        text = DecodeLine(line);
    else if (!IsAsciiLine(line) && !IsValidUtf8(line))
        RefuseNotUtf8();
    // A comment after the entry's msgstr lines begins the next message, but a "#~"
    // line stays with the entry.
    PrepareEntry(kind != TCommentKind::Obsolete);
    switch (kind) {
    case TCommentKind::Obsolete:
        // Only an entry that has no keyword line yet becomes an obsolete entry; the
        // "#~" lines of any other entry stay with it.
        if (FStage == TStage::None && !entry->Obsolete) {
            ++HistCount;
            entry->MsgId = u"##" + ToDecimal(HistCount);
            entry->Obsolete = true;
        }
        AddDecodedLine(entry->HistCommentList, text);
        return;
    case TCommentKind::Flags:
        CheckMayCome(TLineKind::Flags);
        AddFlags(text.substr(2));
        return;
    case TCommentKind::Translator:
        CheckMayCome(TLineKind::Comment);
        AddDecodedLine(entry->UserCommentList, text);
        return;
    case TCommentKind::Auto:
        CheckMayCome(TLineKind::Comment);
        if (store)
            AddDecodedLine(entry->AutoCommentList, text);
        return;
    }
}

void TLineParser::AddFlags(std::u16string_view flags)
{
    while (!flags.empty()) {
        const std::size_t comma = std::min(flags.find(u','), flags.size());
        const std::u16string_view flag = Trim(flags.substr(0, comma));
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

inline void TLineParser::AppendDecodedLine(std::size_t units)
{
    if (FValueSize == 0 && units >= kLongText) {
        FLine.swap(FValue);
        FValueSize = units;
    } else {
        AppendValue({FLine.data(), units});
    }
}

void TLineParser::AddKeywordLine(std::string_view line, bool nul)
{
    const TKeywords keywords = ParseKeywords(line);
    const std::string_view rest = keywords.Rest;
    const bool quoted = IsQuoted(rest);
    // A string line's text goes straight after the value that it continues; keywords
    // may store or extend the value first.
    const bool continues = !keywords.Any();
    if (!continues)
        EndValue();
    const std::size_t room = rest.size() + kByteBlock;
    char16_t* const out = !quoted ? nullptr : continues ? ValueEnd(room) : LineBuffer(room);
    // Escaped bytes that the last string left pending take the general pass, which
    // goes on with them.
    char16_t* end = quoted && FScratch.Bytes.empty() ? DecodeSimpleStrings(rest, out) : nullptr;
    // Bytes that are not UTF-8 are refused before the line changes anything.
    if (end == nullptr && !IsValidUtf8(line))
        RefuseNotUtf8();
    PrepareEntry(keywords.BeginsMessage());
    if (!continues)
        TakeKeywords(keywords);
    if (!quoted)
        RaiseIllegalLine(rest);
    if (continues)
        CheckMayCome(TLineKind::String);
    bool zero = false;
    const std::size_t pending = FScratch.Bytes.size();
    if (end == nullptr)
        end = DecodeStrings(rest, out, FScratch, zero);
    // U+0000 separates plural forms in memory; inside a text it would split it.
    if (zero || (nul && std::find(out, end, u'\0') != end))
        Refuse(Translate(u"A string holds U+0000 (\\0, a zero escape or a NUL byte)"));
    // A line of empty strings leaves the pending bytes where they were.
    if (FScratch.Bytes.size() != pending)
        FPendingLine = LineNumber;
    if (continues)
        FValueSize = static_cast<std::size_t>(end - FValue.data());
    else
        AppendDecodedLine(static_cast<std::size_t>(end - out));
}

void TLineParser::TakeKeywords(const TKeywords& keywords)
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
        RaiseIllegalLine(keywords.Rest);
    case TKeywords::TMsgStr::BadIndex:
        Refuse(Translate(u"msgstr[ must be followed by one index digit and ]"));
    }
}

void TLineParser::BeginMsgCtxt()
{
    CheckMayCome(TLineKind::MsgCtxt);
    FStage = TStage::MsgCtxt;
    SelectValue(TTarget::MsgCtxt);
    entry->HasMsgCtxt = true;
}

void TLineParser::BeginMsgIdPlural()
{
    CheckMayCome(TLineKind::MsgIdPlural);
    FStage = TStage::MsgIdPlural;
    SelectValue(TTarget::MsgId);
    AppendValue(std::u16string_view(u"\0", 1));
}

void TLineParser::BeginMsgId()
{
    CheckMayCome(TLineKind::MsgId);
    FStage = TStage::MsgId;
    SelectValue(TTarget::MsgId);
    entry->IdLine = LineNumber;
}

void TLineParser::BeginMsgStr(int index)
{
    if (index < 0) {
        CheckMayCome(TLineKind::MsgStr);
        FStage = TStage::MsgStr;
        SelectValue(TTarget::MsgStr);
        return;
    }
    CheckMayCome(TLineKind::MsgStrIndexed, index);
    FStage = TStage::MsgStrIndexed;
    FLastIndex = index;
    SelectValue(TTarget::MsgStr);
    if (index != 0)
        AppendValue(std::u16string_view(u"\0", 1));
}

inline void TLineParser::CheckMayCome(TLineKind kind, int index) const
{
    if (!MayCome(kind, index))
        RefuseOutOfOrder(kind, index);
}

bool TLineParser::MayCome(TLineKind kind, int index) const
{
    const bool afterMsgId = FStage == TStage::MsgId || FStage == TStage::MsgIdPlural;
    // Nothing but "#~" lines may follow the line that made the entry obsolete: their
    // text would vanish into it.
    const bool open = !entry->Obsolete;
    switch (kind) {
    case TLineKind::Comment:
    case TLineKind::Flags:
        // After the msgstr lines such a line begins the next entry instead.
        return FStage != TStage::MsgCtxt && FStage != TStage::MsgStr && FStage != TStage::MsgStrIndexed;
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

void TLineParser::RefuseOutOfOrder(TLineKind kind, int index) const
{
    if (kind == TLineKind::Comment)
        Refuse(Format(Translate(u"A comment line follows %s"), {LastKeyword()}));
    if (kind == TLineKind::Flags)
        Refuse(Format(Translate(u"A flag line follows %s"), {LastKeyword()}));
    const std::u16string what =
        kind == TLineKind::String ? Translate(u"A string line") : KeywordName(kind, index);
    if (entry->Obsolete)
        Refuse(Format(Translate(u"%s in an obsolete entry (after a \"#~\" line)"), {what}));
    if (FStage == TStage::None)
        Refuse(Format(Translate(u"%s without a msgid before it in this entry"), {what}));
    Refuse(Format(Translate(u"%s follows %s"), {what, LastKeyword()}));
}

std::u16string TLineParser::LastKeyword() const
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

void TLineParser::SelectValue(TTarget target)
{
    if (FTarget != target) {
        FlushValue();
        FTarget = target;
    }
}

void TLineParser::AppendValue(std::u16string_view text)
{
    std::copy_n(text.data(), text.size(), ValueEnd(text.size()));
    FValueSize += text.size();
}

void TLineParser::FlushValue()
{
    if (FValueSize == 0)
        return;
    std::u16string& target = FTarget == TTarget::MsgId    ? entry->MsgId
                             : FTarget == TTarget::MsgStr ? entry->MsgStr
                                                          : entry->MsgCtxt;
    // A value made in one piece is made to measure, but a long one is not copied.
    if (target.empty() && FValueSize >= kLongText) {
        FValue.resize(FValueSize);
        target = std::move(FValue);
        FValue = std::u16string();
    } else if (target.empty()) {
        target = std::u16string(FValue.data(), FValueSize);
    } else {
        target.append(FValue.data(), FValueSize);
    }
    FValueSize = 0;
}

} // namespace detail

TPoParser::TPoParser() : FImpl(std::make_unique<detail::TLineParser>()) {}

TPoParser::~TPoParser() = default;

TPoEntry* TPoParser::AddLine(std::u16string_view line)
{
    return FImpl->AddLine(line);
}

TPoEntry* TPoParser::ReadNextEntry(TTextFile& file)
{
    return FImpl->ReadNextEntry(file.Reader());
}

std::int32_t TPoParser::CurrentLineNumber() const
{
    return FImpl->CurrentLineNumber();
}

const TLoadError& TPoParser::LastError() const
{
    return FImpl->LastError();
}

void TPoParser::SetKeepAutoComments(bool keep)
{
    FImpl->SetKeepAutoComments(keep);
}

} // namespace poparser
