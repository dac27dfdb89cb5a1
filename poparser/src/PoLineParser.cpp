// The line parser and the text file that it reads.
//
// Lines are handled as UTF-8 bytes: a file line goes from the reader's buffer straight
// to the classifier, and only comment lines and decoded strings become UTF-16. Every
// test that the grammar makes (trimming, the comment markers, keywords, quotes and
// backslashes) looks at ASCII bytes, which never occur inside a multi-byte sequence,
// so it gives the same answer on the bytes as on the code units.
#include "Internal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace poparser {
namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr char kEofMark = '\x1A';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimBytes(std::string_view s)
{
    std::size_t begin = 0;
    std::size_t end = s.size();
    while (begin < end && static_cast<unsigned char>(s[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(s[end - 1]) <= 0x20)
        --end;
    return s.substr(begin, end - begin);
}

char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// keyword is in upper case; the line may have it in any letter case.
bool StartsWithKeyword(std::string_view line, std::string_view keyword)
{
    if (line.size() < keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (ToUpperAscii(line[i]) != keyword[i])
            return false;
    }
    return true;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view upper)
{
    return text.size() == upper.size() && StartsWithKeyword(text, upper);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsOctalDigit(char c)
{
    return c >= '0' && c <= '7';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsQuoted(std::string_view s)
{
    return !s.empty() && s.front() == '"' && s.back() == '"';
}

// Text that is valid UTF-8 as UTF-16.
std::u16string ToText(std::string_view utf8)
{
    std::u16string out;
    detail::AppendUtf8(utf8, out);
    return out;
}

bool HasUnpairedSurrogate(std::u16string_view s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (detail::IsHighSurrogate(s[i]) && i + 1 < s.size() && detail::IsLowSurrogate(s[i + 1]))
            ++i;
        else if (s[i] >= 0xD800 && s[i] <= 0xDFFF)
            return true;
    }
    return false;
}

[[noreturn]] void Refuse(std::u16string message)
{
    throw Exception(std::move(message));
}

[[noreturn]] void RaiseIllegalLine(std::string_view line)
{
    throw Exception(detail::Format(Translate(u"Illegal line: %s"), {detail::QuoteForMessage(ToText(line))}));
}

// The characters that a \x escape reads: the next two code units, fewer when the text
// ends sooner, and never half of a surrogate pair.
std::string_view HexDigitsTaken(std::string_view rest)
{
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < rest.size() && units < 2) {
        const auto lead = static_cast<unsigned char>(rest[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        i += std::min(length, rest.size() - i);
        units += length == 4 ? 2 : 1;
    }
    return rest.substr(0, i);
}

// Decodes the \x escape whose digits start at text[i] into out; returns the position
// after it.
std::size_t DecodeHexEscape(std::string_view text, std::size_t i, std::string& out)
{
    const std::string_view digits = HexDigitsTaken(text.substr(i));
    int value = 0;
    bool valid = !digits.empty();
    for (const char c : digits) {
        const int digit = HexValue(c);
        valid = valid && digit >= 0;
        value = value * 16 + digit;
    }
    if (!valid) {
        throw EConvertError(detail::Format(u"'%s' is not a valid integer value",
                                           {u"$" + detail::QuoteForMessage(ToText(digits))}));
    }
    i += digits.size();
    // Other readers take every digit that follows as part of the number.
    if (i < text.size() && HexValue(text[i]) >= 0) {
        Refuse(detail::Format(u"Hexadecimal escape \\x%s%s has more than two digits",
                              {ToText(digits), ToText(text.substr(i, 1))}));
    }
    out += static_cast<char>(value);
    return i;
}

// Appends the bytes that text (the inside of one quoted string) stands for to out.
// Returns whether the text held a backslash.
bool DecodeEscapes(std::string_view text, std::string& out)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    bool escaped = false;
    while (i < n) {
        const void* found = std::memchr(text.data() + i, '\\', n - i);
        const std::size_t stop =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : n;
        out.append(text, i, stop - i);
        if (stop == n)
            break;
        escaped = true;
        // A backslash that ends the text escapes nothing and stays.
        if (stop + 1 == n) {
            out += '\\';
            break;
        }
        const char c = text[stop + 1];
        i = stop + 2;
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'v':
            out += '\v';
            break;
        case 'x':
            i = DecodeHexEscape(text, i, out);
            break;
        default:
            if (IsOctalDigit(c)) {
                const std::size_t first = stop + 1;
                int value = c - '0';
                while (i < n && i - first < 3 && IsOctalDigit(text[i]))
                    value = value * 8 + (text[i++] - '0');
                if (value > 0377) {
                    Refuse(detail::Format(u"Octal escape \\%s is above \\377",
                                          {ToText(text.substr(first, i - first))}));
                }
                out += static_cast<char>(value);
            } else {
                // Any other escaped character stands for itself; a multi-byte one has
                // only its first byte here, and the rest follows as plain text.
                out += c;
            }
        }
    }
    return escaped;
}

// The texts of the quoted strings of line, which begins and ends with a double quote.
// When the line is a sequence of strings with nothing but blanks between them, each
// string gives one text; otherwise the whole inside of the line is one text, and the
// quotes in it are part of it.
void SplitStrings(std::string_view line, std::vector<std::string_view>& texts)
{
    texts.clear();
    const std::size_t n = line.size();
    std::size_t open = 0;
    while (true) {
        std::size_t close = open + 1;
        while (close < n && line[close] != '"')
            close += line[close] == '\\' ? 2 : 1;
        if (close >= n)
            break;
        texts.push_back(line.substr(open + 1, close - open - 1));
        std::size_t next = close + 1;
        while (next < n && (line[next] == ' ' || line[next] == '\t'))
            ++next;
        if (next == n)
            return;
        if (line[next] != '"')
            break;
        open = next;
    }
    texts.clear();
    texts.push_back(line.substr(1, n >= 2 ? n - 2 : 0));
}

} // namespace

// ---------------------------------------------------------------------------
// TTextFile

TTextFile::TTextFile(TByteSource& source) : FSource(source) {}

TTextFile::~TTextFile() = default;

void TTextFile::Fill()
{
    if (FCapacity == 0) {
        FBuffer = std::make_unique_for_overwrite<char[]>(kBlockSize);
        FCapacity = kBlockSize;
    } else if (FEnd == FCapacity) {
        if (FBegin > 0) {
            // Only the unfinished line moves, and it moves once: until it ends it
            // stays at the start of the buffer, which grows instead.
            const std::size_t shift = FBegin;
            std::memmove(FBuffer.get(), FBuffer.get() + shift, FEnd - shift);
            FBegin = 0;
            FEnd -= shift;
            FScan -= shift;
            FLf = FLf != npos && FLf >= shift ? FLf - shift : npos;
            FNoLfBefore = FNoLfBefore > shift ? FNoLfBefore - shift : 0;
            FCrRunEnd = FCrRunEnd > shift ? FCrRunEnd - shift : 0;
        } else {
            auto larger = std::make_unique_for_overwrite<char[]>(FCapacity * 2);
            std::memcpy(larger.get(), FBuffer.get(), FEnd);
            FBuffer = std::move(larger);
            FCapacity *= 2;
        }
    }
    const std::size_t n = FSource.Read(FBuffer.get() + FEnd, FCapacity - FEnd);
    if (n > 0) {
        FEnd += n;
        return;
    }
    FSourceDone = true;
    // A final end-of-file mark ends the input; any other stays in its line.
    if (FEnd > FBegin && FBuffer[FEnd - 1] == kEofMark) {
        --FEnd;
        FScan = std::min(FScan, FEnd);
        FNoLfBefore = std::min(FNoLfBefore, FEnd);
        FCrRunEnd = std::min(FCrRunEnd, FEnd);
    }
}

bool TTextFile::Eof()
{
    // A single 0x1A left may be the final end-of-file mark, which is no line.
    while (!FSourceDone && (FBegin == FEnd || (FEnd - FBegin == 1 && FBuffer[FBegin] == kEofMark)))
        Fill();
    return FBegin == FEnd;
}

std::string_view TTextFile::TakeLine(std::size_t lineEnd, std::size_t next)
{
    const std::string_view line(FBuffer.get() + FBegin, lineEnd - FBegin);
    FBegin = next;
    FScan = next;
    return line;
}

std::string_view TTextFile::ReadLine()
{
    if (Eof())
        return {};
    while (true) {
        const char* const data = FBuffer.get();
        if (FLf == npos || FLf < FScan) {
            const std::size_t from = std::max(FScan, FNoLfBefore);
            const void* lf = std::memchr(data + from, '\n', FEnd - from);
            if (lf != nullptr) {
                FLf = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
            } else {
                FLf = npos;
                FNoLfBefore = FEnd;
            }
        }
        const std::size_t limit = FLf == npos ? FEnd : FLf;
        const void* cr = std::memchr(data + FScan, '\r', limit - FScan);
        if (cr == nullptr) {
            FScan = limit;
            if (FLf != npos)
                return TakeLine(FLf, FLf + 1);
            if (FSourceDone)
                return TakeLine(FEnd, FEnd);
            Fill();
            continue;
        }
        // CRs directly before an LF belong to that line end; any other CR is a line
        // end by itself. Which it is shows only after the run of CRs.
        const auto c = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
        FScan = c;
        if (FCrRunEnd <= c)
            FCrRunEnd = c;
        while (FCrRunEnd < FEnd && data[FCrRunEnd] == '\r')
            ++FCrRunEnd;
        if (FCrRunEnd == FEnd && !FSourceDone) {
            Fill();
            continue;
        }
        if (FCrRunEnd < FEnd && data[FCrRunEnd] == '\n')
            return TakeLine(c, FCrRunEnd + 1);
        return TakeLine(c, c + 1);
    }
}

// ---------------------------------------------------------------------------
// TPoParser

TPoParser::TPoParser() : entry(std::make_unique<TPoEntry>()) {}

TPoParser::~TPoParser() = default;

TPoEntry* TPoParser::AddLine(std::u16string_view line)
{
    FLine.clear();
    detail::AppendUtf16(line, FLine);
    return AddUtf8Line(FLine,
                       HasUnpairedSurrogate(line) ? TOrigin::TextWithUnpairedSurrogate : TOrigin::Text);
}

TPoEntry* TPoParser::ReadNextEntry(TTextFile& file)
{
    while (true) {
        if (file.Eof())
            return AddUtf8Line({}, TOrigin::File);
        std::string_view line = file.ReadLine();
        if (line.starts_with(kByteOrderMark))
            line.remove_prefix(kByteOrderMark.size());
        if (TPoEntry* done = AddUtf8Line(line, TOrigin::File))
            return done;
    }
}

TPoEntry* TPoParser::AddUtf8Line(std::string_view line, TOrigin origin)
{
    const auto wrapped = [](std::string_view type, std::int64_t number, std::u16string_view message) {
        return Exception(detail::Format(Translate(u"Exception %s in line %d:\r\n%s"),
                                        {detail::AsciiToUtf16(type), number, message}));
    };
    if (LineNumber == std::numeric_limits<std::int32_t>::max()) {
        throw wrapped("Exception", std::int64_t{LineNumber} + 1,
                      u"The input has more lines than a line number can count (2147483647)");
    }
    ++LineNumber;
    bool nonBlank;
    try {
        nonBlank = ProcessLine(line, origin);
    } catch (const Exception& e) {
        throw wrapped(e.ClassName(), LineNumber, e.Message());
    }
    TPoEntry* const result = !nonBlank && entryhasdata ? entry.get() : nullptr;
    entryhasdata = nonBlank;
    return result;
}

bool TPoParser::ProcessLine(std::string_view line, TOrigin origin)
{
    if (origin == TOrigin::File && line.find(kEofMark) != std::string_view::npos)
        Refuse(u"A 0x1A byte (end-of-file mark) stands before the end of the file");
    if (origin == TOrigin::TextWithUnpairedSurrogate)
        Refuse(u"The line holds an unpaired surrogate code unit");
    if (!detail::IsValidUtf8(line))
        Refuse(u"The line is not valid UTF-8");
    const std::string_view trimmed = TrimBytes(line);
    if (trimmed.empty())
        return false;
    if (!entryhasdata) {
        entry->Clear();
        FStage = TStage::None;
        FLastIndex = -1;
    }
    if (trimmed.front() == '#')
        AddComment(trimmed);
    else
        AddKeywordLine(trimmed);
    return true;
}

void TPoParser::AddComment(std::string_view line)
{
    const auto append = [](TStringList& list, std::string_view text) {
        list.emplace_back();
        detail::AppendUtf8(text, list.back());
    };
    if (line.starts_with("#~")) {
        // Only an entry that has no keyword line yet becomes an obsolete entry; the
        // "#~" lines of any other entry stay with it.
        if (FStage == TStage::None && !entry->Obsolete) {
            ++HistCount;
            entry->MsgId = u"##" + detail::ToDecimal(HistCount);
            entry->Obsolete = true;
        }
        append(entry->HistCommentList, line);
        return;
    }
    if (FStage == TStage::MsgStr || FStage == TStage::MsgStrIndexed) {
        Refuse(detail::Format(u"A %s line follows %s",
                              {line.starts_with("#,") ? u"flag" : u"comment", LastKeyword()}));
    }
    if (line.starts_with("#,"))
        AddFlags(line.substr(2));
    else if (line.starts_with("# ") || line.size() == 1)
        append(entry->UserCommentList, line);
    else
        append(entry->AutoCommentList, line);
}

void TPoParser::AddFlags(std::string_view flags)
{
    while (!flags.empty()) {
        const std::size_t comma = std::min(flags.find(','), flags.size());
        const std::string_view flag = TrimBytes(flags.substr(0, comma));
        flags.remove_prefix(std::min(comma + 1, flags.size()));
        if (flag.empty())
            continue;
        if (EqualsIgnoringCase(flag, "FUZZY")) {
            entry->Fuzzy = true;
            continue;
        }
        std::u16string text = ToText(flag);
        if (std::find(entry->Flags.begin(), entry->Flags.end(), text) == entry->Flags.end())
            entry->Flags.push_back(std::move(text));
    }
}

std::u16string TPoParser::LastKeyword() const
{
    switch (FStage) {
    case TStage::MsgId:
        return u"msgid";
    case TStage::MsgIdPlural:
        return u"msgid_plural";
    case TStage::MsgStr:
        return u"msgstr";
    case TStage::MsgStrIndexed:
        return u"msgstr[" + detail::ToDecimal(FLastIndex) + u"]";
    case TStage::None:
        break;
    }
    return u"the start of the entry";
}

// Refuses a keyword or string line that the entry cannot take at this point: it would
// be merged into the wrong message.
void TPoParser::CheckOrder(std::u16string_view what, bool allowed) const
{
    if (entry->Obsolete)
        Refuse(detail::Format(u"%s in an obsolete entry (after a \"#~\" line)", {what}));
    if (allowed)
        return;
    if (FStage == TStage::None)
        Refuse(detail::Format(u"%s without a msgid before it in this entry", {what}));
    Refuse(detail::Format(u"%s follows %s", {what, LastKeyword()}));
}

void TPoParser::AddKeywordLine(std::string_view line)
{
    bool keyword = false;
    if (StartsWithKeyword(line, "MSGID_PLURAL")) {
        CheckOrder(u"msgid_plural", FStage == TStage::MsgId);
        keyword = true;
        FStage = TStage::MsgIdPlural;
        IsMsgId = true;
        line = TrimBytes(line.substr(12));
        entry->MsgId += u'\0';
    }
    if (StartsWithKeyword(line, "MSGID")) {
        CheckOrder(u"msgid", FStage == TStage::None);
        keyword = true;
        FStage = TStage::MsgId;
        IsMsgId = true;
        entry->IdLine = LineNumber;
        line = TrimBytes(line.substr(5));
    }
    if (StartsWithKeyword(line, "MSGSTR")) {
        keyword = true;
        line.remove_prefix(6);
        if (line.starts_with('[')) {
            if (line.size() < 3 || !IsDigit(line[1]) || line[2] != ']') {
                // Two digits are what a one-digit reader takes as an illegal line.
                if (line.size() >= 3 && IsDigit(line[1]) && IsDigit(line[2]) &&
                    !IsQuoted(TrimBytes(line.substr(3))))
                    RaiseIllegalLine(TrimBytes(line.substr(3)));
                Refuse(u"msgstr[ must be followed by one index digit and ]");
            }
            const int index = line[1] - '0';
            CheckOrder(u"msgstr[" + detail::ToDecimal(index) + u"]",
                       ((FStage == TStage::MsgId || FStage == TStage::MsgIdPlural) && index <= 1) ||
                           (FStage == TStage::MsgStrIndexed && index == FLastIndex + 1));
            FStage = TStage::MsgStrIndexed;
            FLastIndex = index;
            if (index != 0)
                entry->MsgStr += u'\0';
            line.remove_prefix(3);
        } else {
            CheckOrder(u"msgstr", FStage == TStage::MsgId || FStage == TStage::MsgIdPlural);
            FStage = TStage::MsgStr;
        }
        IsMsgId = false;
        line = TrimBytes(line);
    }
    if (!IsQuoted(line))
        RaiseIllegalLine(line);
    if (!keyword)
        CheckOrder(u"A string line", FStage != TStage::None);
    AddStrings(line);
}

void TPoParser::AddStrings(std::string_view line)
{
    SplitStrings(line, FTexts);
    FScratch.clear();
    for (const std::string_view text : FTexts) {
        const std::size_t start = FScratch.size();
        // The line is valid UTF-8, so only escaped bytes can make a string invalid.
        if (DecodeEscapes(text, FScratch) && !detail::IsValidUtf8(std::string_view(FScratch).substr(start)))
            Refuse(u"The escaped bytes of a string are not valid UTF-8");
    }
    // U+0000 separates plural forms in memory; inside a text it would split it.
    if (FScratch.find('\0') != std::string::npos)
        Refuse(u"A string holds U+0000 (\\0, a zero escape or a NUL byte)");
    detail::AppendUtf8(FScratch, IsMsgId ? entry->MsgId : entry->MsgStr);
}

} // namespace poparser
