// The line parser and the text file that it reads.
//
// Nearly every file line is worked on as bytes where it lies in the reader's buffer:
// a comment is validated (and decoded only when it is kept), and the strings of a
// keyword or string line are decoded, validated and unescaped in one pass that takes
// 16 bytes of plain ASCII, or eight two-byte characters, at a time. The reader finds
// a line's end and notes its NUL and 0x1A bytes in one scan. Whatever that pass does
// not take (a numeric escape, a keyword in capitals, broken UTF-8, a malformed line)
// goes, untouched, the general way: the whole line is decoded to UTF-16 and worked on
// as code units, which is also the way of a line given to AddLine. There the escapes that stand for bytes
// (octal and \x) are gathered into runs and decoded as UTF-8 where a run ends: the
// literal characters around a run are whole characters of a valid line, so a string's
// bytes are valid UTF-8 exactly when each of its runs is.
#include "Internal.h"
#include "Units.h"
#include "Utf.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace poparser {

// Names given as views of known length: a pointer to a literal would be measured on
// every line.
using namespace std::string_view_literals;

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
constexpr char kEofMark = '\x1A';
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

char16_t ToUpperAscii(char16_t c)
{
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// keyword is in upper case; the line may have it in any letter case.
bool StartsWithKeyword(std::u16string_view line, std::string_view keyword)
{
    if (line.size() < keyword.size())
        return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        if (ToUpperAscii(line[i]) != static_cast<char16_t>(keyword[i]))
            return false;
    }
    return true;
}

bool EqualsIgnoringCase(std::u16string_view text, std::string_view upper)
{
    return text.size() == upper.size() && StartsWithKeyword(text, upper);
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool IsOctalDigit(char16_t c)
{
    return c >= u'0' && c <= u'7';
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

bool IsQuoted(std::u16string_view s)
{
    return !s.empty() && s.front() == u'"' && s.back() == u'"';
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

[[noreturn]] void RaiseIllegalLine(std::u16string_view line)
{
    throw Exception(detail::Format(Translate(u"Illegal line: %s"), {detail::QuoteForMessage(line)}));
}

// The characters that a \x escape reads: the next two code units, fewer when the text
// ends sooner, and never half of a surrogate pair.
std::u16string_view HexDigitsTaken(std::u16string_view rest)
{
    std::size_t i = 0;
    while (i < rest.size() && i < 2) {
        const bool pair =
            detail::IsHighSurrogate(rest[i]) && i + 1 < rest.size() && detail::IsLowSurrogate(rest[i + 1]);
        i += pair ? 2 : 1;
    }
    return rest.substr(0, i);
}

// Decodes the \x escape whose digits start at text[i], appending its byte to bytes;
// returns the position after it.
std::size_t DecodeHexEscape(std::u16string_view text, std::size_t i, std::string& bytes)
{
    const std::u16string_view digits = HexDigitsTaken(text.substr(i));
    int value = 0;
    bool valid = !digits.empty();
    for (const char16_t c : digits) {
        const int digit = HexValue(c);
        valid = valid && digit >= 0;
        value = value * 16 + digit;
    }
    if (!valid) {
        throw EConvertError(
            detail::Format(u"'%s' is not a valid integer value", {u"$" + detail::QuoteForMessage(digits)}));
    }
    i += digits.size();
    // Other readers take every digit that follows as part of the number.
    if (i < text.size() && HexValue(text[i]) >= 0) {
        Refuse(detail::Format(u"Hexadecimal escape \\x%s%s has more than two digits",
                              {digits, text.substr(i, 1)}));
    }
    bytes += static_cast<char>(value);
    return i;
}

// What a backslash and the character c stand for, for every escape but the numeric
// ones: a letter's control character, or c itself.
constexpr char16_t SimpleEscape(char16_t c)
{
    switch (c) {
    case u'n':
        return u'\n';
    case u't':
        return u'\t';
    case u'r':
        return u'\r';
    case u'a':
        return u'\a';
    case u'b':
        return u'\b';
    case u'f':
        return u'\f';
    case u'v':
        return u'\v';
    default:
        return c;
    }
}

// What decoding the escapes of one string found.
struct TEscapeFacts {
    bool Zero = false; // an escape stood for U+0000
    bool Invalid = false; // escaped bytes that are not valid UTF-8
};

// Appends what text (the inside of one quoted string) stands for to out. The bytes of
// consecutive numeric escapes are gathered in bytes and decoded where their run ends.
TEscapeFacts DecodeEscapes(std::u16string_view text, std::u16string& out, std::string& bytes)
{
    TEscapeFacts facts;
    const auto endRun = [&] {
        if (bytes.empty())
            return;
        facts.Zero = facts.Zero || bytes.find('\0') != std::string::npos;
        facts.Invalid = facts.Invalid || !detail::AppendUtf8(bytes, out);
        bytes.clear();
    };
    const std::size_t n = text.size();
    std::size_t i = 0;
    bytes.clear();
    while (i < n) {
        const std::size_t stop = std::min(detail::FindUnit(text, u'\\', i), n);
        if (stop > i) {
            endRun();
            out.append(text, i, stop - i);
        }
        if (stop == n)
            break;
        // A backslash that ends the text escapes nothing and stays.
        if (stop + 1 == n) {
            endRun();
            out += u'\\';
            break;
        }
        const char16_t c = text[stop + 1];
        i = stop + 2;
        if (c == u'x') {
            i = DecodeHexEscape(text, i, bytes);
            continue;
        }
        if (IsOctalDigit(c)) {
            const std::size_t first = stop + 1;
            int value = c - u'0';
            while (i < n && i - first < 3 && IsOctalDigit(text[i]))
                value = value * 8 + (text[i++] - u'0');
            if (value > 0377)
                Refuse(detail::Format(u"Octal escape \\%s is above \\377", {text.substr(first, i - first)}));
            bytes += static_cast<char>(value);
            continue;
        }
        endRun();
        // Of an escaped surrogate pair the second half follows as plain text.
        out += SimpleEscape(c);
    }
    endRun();
    return facts;
}

// The texts of the quoted strings of line, which begins and ends with a double quote.
// When the line is a sequence of strings with nothing but blanks between them, each
// string gives one text; otherwise the whole inside of the line is one text, and the
// quotes in it are part of it. Returns whether a text may hold a backslash.
bool SplitStrings(std::u16string_view line, std::vector<std::u16string_view>& texts)
{
    texts.clear();
    const std::size_t n = line.size();
    bool backslash = false;
    std::size_t open = 0;
    while (true) {
        std::size_t close = open + 1;
        while (close < n) {
            close = std::min(detail::FindUnit(line, u'"', u'\\', close), n);
            if (close == n || line[close] == u'"')
                break;
            backslash = true;
            close += 2;
        }
        if (close >= n)
            break;
        texts.push_back(line.substr(open + 1, close - open - 1));
        std::size_t next = close + 1;
        while (next < n && (line[next] == u' ' || line[next] == u'\t'))
            ++next;
        if (next == n)
            return backslash;
        if (line[next] != u'"')
            break;
        open = next;
    }
    texts.clear();
    texts.push_back(line.substr(1, n >= 2 ? n - 2 : 0));
    return true;
}

// The bytes of a file line as Trim leaves its text: code units up to U+0020 are the
// bytes up to 0x20, and no other character has such a byte.
std::string_view TrimBytes(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.remove_suffix(1);
    return s;
}

// The bytes from 0x80 on of the block at done of the line, which has readable bytes
// after it: a line is read a block at a time.
unsigned NonAsciiBlock(std::string_view line, std::size_t done)
{
    const unsigned high = detail::NonAsciiBytes(line.data() + done);
    const std::size_t left = line.size() - done;
    return left < detail::kByteBlock ? high & ((1u << left) - 1) : high;
}

bool IsAsciiLine(std::string_view line)
{
    for (std::size_t done = 0; done < line.size(); done += detail::kByteBlock) {
        if (NonAsciiBlock(line, done) != 0)
            return false;
    }
    return true;
}

// Writes the line's bytes as code units at out, which has room for a block more, when
// they are all ASCII; returns whether they are.
bool WidenAsciiLine(std::string_view line, char16_t* out)
{
    for (std::size_t done = 0; done < line.size(); done += detail::kByteBlock) {
        if (NonAsciiBlock(line, done) != 0)
            return false;
        detail::WidenBytes(line.data() + done, out + done);
    }
    return true;
}

// Whether a trimmed comment line is one that AddComment files as an auto comment.
bool IsAutoComment(std::string_view line)
{
    return line.size() > 1 && !line.starts_with("#~") && !line.starts_with("#,") && !line.starts_with("# ");
}

enum class TKeyword : std::uint8_t { None, MsgIdPlural, MsgId, MsgStr, MsgStrIndexed };

// The first eight bytes at p as one number, and the same of a literal: bytes compared
// eight at a time in one step.
std::uint64_t LoadEight(const char* p)
{
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

constexpr std::uint64_t Eight(std::string_view text)
{
    std::array<char, 8> bytes{};
    for (std::size_t k = 0; k < text.size() && k < bytes.size(); ++k)
        bytes[k] = text[k];
    return std::bit_cast<std::uint64_t>(bytes);
}

// The keyword that a line names before its first quote, in the form that files use,
// followed by nothing but blanks: returns that quote, or null for any other line,
// which is left to the general path. The line ends with a quote, and has readable
// bytes after it.
const char* ParseKeyword(const char* p, TKeyword& keyword, int& index)
{
    if (*p == '"') {
        keyword = TKeyword::None;
        return p;
    }
    // The bytes are compared eight at a time. The final quote differs from every
    // keyword, so what comes after the line decides nothing.
    const auto startsWith = [](const char* at, std::string_view word) {
        return (LoadEight(at) & Eight(std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", word.size()))) ==
               Eight(word);
    };
    if (startsWith(p, "msgid_pl") && startsWith(p + 8, "ural")) {
        keyword = TKeyword::MsgIdPlural;
        p += 12;
    } else if (startsWith(p, "msgid")) {
        keyword = TKeyword::MsgId;
        p += 5;
    } else if (startsWith(p, "msgstr[") && p[7] >= '0' && p[7] <= '9' && p[8] == ']') {
        keyword = TKeyword::MsgStrIndexed;
        index = p[7] - '0';
        p += 9;
    } else if (startsWith(p, "msgstr")) {
        keyword = TKeyword::MsgStr;
        p += 6;
    } else {
        return nullptr;
    }
    while (static_cast<unsigned char>(*p) <= 0x20)
        ++p;
    return *p == '"' ? p : nullptr;
}

// Decodes the run of text at p, which starts with a byte from 0x80 on, into out: its
// characters of every length and the single ASCII characters between them (a space
// between two words of Cyrillic, say), but no quote or backslash. Returns where the
// run ends, at an ASCII byte, or null for a sequence that is not valid UTF-8. Nothing
// is read after the line's final quote but whole blocks that do not decide anything.
const char* DecodeNonAsciiRun(const char* p, const char* const end, char16_t*& out)
{
    while (true) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0xC0 && c < 0xE0) {
            const std::size_t n = detail::TwoByteChars(p, out);
            if (n == 0)
                return nullptr;
            p += 2 * n;
            out += n;
            continue;
        }
        if (c >= 0xE0 && c < 0xF0) {
            // CJK text has runs of three-byte characters without a space.
            do {
                // The final quote is no continuation byte, so a sequence cut short by
                // the line end fails here.
                const auto b1 = static_cast<unsigned char>(p[1]);
                const auto b2 = static_cast<unsigned char>(p[2]);
                if (!detail::IsContinuation(b1) || !detail::IsContinuation(b2))
                    return nullptr;
                const auto cp = static_cast<char16_t>((*p & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                    return nullptr;
                *out++ = cp;
                p += 3;
            } while ((static_cast<unsigned char>(*p) & 0xF0) == 0xE0);
            continue;
        }
        if (c >= 0x80) {
            char32_t cp;
            const std::size_t length = detail::DecodeUtf8Sequence(p, static_cast<std::size_t>(end - p), cp);
            if (length == 0)
                return nullptr;
            out = detail::PutCodePoint(cp, out);
            p += length;
            continue;
        }
        // Something follows every byte before the final quote.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(p[1]) < 0x80)
            return p;
        *out++ = c;
        ++p;
    }
}

// Decodes the strings of a line, from its first quote at p up to end, whose last byte
// is a quote, into out: a sequence of strings with nothing but spaces and tabs between
// them, as SplitStrings sees them, whose escapes are all single characters and whose
// bytes are valid UTF-8. Returns the end of what it wrote, or null for any other line.
// The bytes are read a block at a time up to the last quote, so up to kByteBlock - 1
// bytes after end must be readable; out has room for that many units more than the
// line has bytes.
char16_t* DecodeStrings(const char* p, const char* const end, char16_t* out)
{
    while (true) {
        ++p; // the opening quote
        if (p == end)
            return nullptr;
        while (true) {
            // The final quote ends every scan inside the line.
            const unsigned stop = detail::StringStopBytes(p);
            detail::WidenBytes(p, out);
            if (stop == 0) {
                p += detail::kByteBlock;
                out += detail::kByteBlock;
                continue;
            }
            const auto plain = static_cast<std::size_t>(std::countr_zero(stop));
            p += plain;
            out += plain;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                // Something follows the backslash: the line ends with a quote.
                const auto escaped = static_cast<unsigned char>(p[1]);
                // An escaped final quote leaves a string open; an escaped byte above
                // ASCII would be split from its character.
                if (p + 2 == end || escaped >= 0x80 || escaped == 'x' || (escaped >= '0' && escaped <= '7'))
                    return nullptr;
                *out++ = SimpleEscape(escaped);
                p += 2;
                continue;
            }
            p = DecodeNonAsciiRun(p, end, out);
            if (p == nullptr)
                return nullptr;
        }
        ++p; // the closing quote
        while (p < end && (*p == ' ' || *p == '\t'))
            ++p;
        if (p == end)
            return out;
        if (*p != '"')
            return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TTextFile

TTextFile::TTextFile(TByteSource& source) : FSource(source) {}

TTextFile::~TTextFile() = default;

void TTextFile::Fill()
{
    if (FCapacity == 0) {
        FBuffer = std::make_unique_for_overwrite<char[]>(kBlockSize + kPadding);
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
            FCrRunEnd = FCrRunEnd > shift ? FCrRunEnd - shift : 0;
        } else {
            auto larger = std::make_unique_for_overwrite<char[]>(FCapacity * 2 + kPadding);
            std::memcpy(larger.get(), FBuffer.get(), FEnd);
            FBuffer = std::move(larger);
            FCapacity *= 2;
        }
    }
    const std::size_t n = FSource.Read(FBuffer.get() + FEnd, FCapacity - FEnd);
    FEnd += n;
    std::memset(FBuffer.get() + FEnd, 0, kPadding);
    if (n > 0)
        return;
    FSourceDone = true;
    // A final end-of-file mark ends the input; any other stays in its line. A scan
    // that noted it was right to, since which bytes a line holds is found again.
    if (FEnd > FBegin && FBuffer[FEnd - 1] == kEofMark) {
        --FEnd;
        FScan = std::min(FScan, FEnd);
        FCrRunEnd = std::min(FCrRunEnd, FEnd);
    }
}

std::uint8_t TTextFile::LineMarks(std::string_view line)
{
    return static_cast<std::uint8_t>((line.find(kEofMark) != std::string_view::npos ? kLineHasEofMark : 0) |
                                     (line.find('\0') != std::string_view::npos ? kLineHasNul : 0));
}

bool TTextFile::Eof()
{
    // A single 0x1A left may be the final end-of-file mark, which is no line.
    while (!FSourceDone && (FBegin == FEnd || (FEnd - FBegin == 1 && FBuffer[FBegin] == kEofMark)))
        Fill();
    return FBegin == FEnd;
}

inline std::string_view TTextFile::TakeLine(std::size_t lineEnd, std::size_t next)
{
    const std::string_view line(FBuffer.get() + FBegin, lineEnd - FBegin);
    FLineMarks = FRareByte ? LineMarks(line) : 0;
    FRareByte = false;
    FBegin = next;
    FScan = next;
    return line;
}

inline std::size_t TTextFile::FindLineBreak()
{
    const char* const data = FBuffer.get();
    for (std::size_t at = FScan; at < FEnd; at += detail::kByteBlock) {
        // Tabs and the other control characters are met here too, but seldom.
        for (unsigned found = detail::LowControlBytes(data + at); found != 0; found &= found - 1) {
            const std::size_t position = at + static_cast<std::size_t>(std::countr_zero(found));
            // The zero padding after FEnd ends the scan.
            if (position >= FEnd)
                return FEnd;
            const char c = data[position];
            if (c == '\n' || c == '\r')
                return position;
            FRareByte = FRareByte || c == '\0' || c == kEofMark;
        }
    }
    return FEnd;
}

inline bool TTextFile::NextLine(std::string_view& line)
{
    const std::size_t found = FindLineBreak();
    if (found < FEnd && FBuffer[found] == '\n') {
        line = TakeLine(found, found + 1);
        return true;
    }
    FScan = found;
    if (Eof())
        return false;
    line = ReadLine();
    return true;
}

std::string_view TTextFile::ReadLine()
{
    if (Eof())
        return {};
    while (true) {
        const char* const data = FBuffer.get();
        const std::size_t found = FindLineBreak();
        if (found == FEnd) {
            FScan = FEnd;
            if (FSourceDone)
                return TakeLine(FEnd, FEnd);
            Fill();
            continue;
        }
        if (data[found] == '\n')
            return TakeLine(found, found + 1);
        // CRs directly before an LF belong to that line end; any other CR is a line
        // end by itself. Which it is shows only after the run of CRs.
        const std::size_t cr = found;
        FScan = cr;
        if (FCrRunEnd <= cr)
            FCrRunEnd = cr;
        while (FCrRunEnd < FEnd && data[FCrRunEnd] == '\r')
            ++FCrRunEnd;
        if (FCrRunEnd == FEnd && !FSourceDone) {
            Fill();
            continue;
        }
        if (FCrRunEnd < FEnd && data[FCrRunEnd] == '\n')
            return TakeLine(cr, FCrRunEnd + 1);
        return TakeLine(cr, cr + 1);
    }
}

// ---------------------------------------------------------------------------
// TPoParser

// What the text file found in a file line's bytes while it looked for the line end.
struct TPoParser::TLineFacts {
    bool EofMark = false;
    bool Nul = false;
};

TPoParser::TPoParser() : entry(std::make_unique<TPoEntry>()) {}

TPoParser::~TPoParser() = default;

TPoEntry* TPoParser::AddLine(std::u16string_view line)
{
    return AddAnyLine({}, line,
                      HasUnpairedSurrogate(line) ? TOrigin::TextWithUnpairedSurrogate : TOrigin::Text, {});
}

namespace {

Exception InLine(std::string_view type, std::int64_t number, std::u16string_view message)
{
    return Exception(detail::Format(Translate(u"Exception %s in line %d:\r\n%s"),
                                    {detail::AsciiToUtf16(type), number, message}));
}

[[noreturn]] void RaiseTooManyLines()
{
    throw InLine("Exception", std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1,
                 u"The input has more lines than a line number can count (2147483647)");
}

} // namespace

inline void TPoParser::CountLine()
{
    if (LineNumber == std::numeric_limits<std::int32_t>::max())
        RaiseTooManyLines();
    ++LineNumber;
}

void TPoParser::RaiseInLine(const Exception& e) const
{
    throw InLine(e.ClassName(), LineNumber, e.Message());
}

inline TPoEntry* TPoParser::EndLine(bool nonBlank)
{
    TPoEntry* const result = !nonBlank && entryhasdata ? entry.get() : nullptr;
    entryhasdata = nonBlank;
    if (result != nullptr)
        FlushValue();
    return result;
}

TPoEntry* TPoParser::ReadNextEntry(TTextFile& file)
{
    while (true) {
        std::string_view line;
        if (!file.NextLine(line))
            return AddAnyLine({}, {}, TOrigin::File, {});
        if (line.starts_with(kByteOrderMark))
            line.remove_prefix(kByteOrderMark.size());
        const std::uint8_t marks = file.FLineMarks;
        CountLine();
        bool nonBlank;
        try {
            const TFileLine done = marks == 0 ? ProcessFileLine(line) : TFileLine::General;
            nonBlank = done == TFileLine::General ? ProcessLine(line, {}, TOrigin::File,
                                                                {(marks & TTextFile::kLineHasEofMark) != 0,
                                                                 (marks & TTextFile::kLineHasNul) != 0})
                                                  : done == TFileLine::Done;
        } catch (const Exception& e) {
            RaiseInLine(e);
        }
        if (TPoEntry* done = EndLine(nonBlank))
            return done;
    }
}

TPoEntry* TPoParser::AddAnyLine(std::string_view bytes, std::u16string_view text, TOrigin origin,
                                const TLineFacts& facts)
{
    CountLine();
    bool nonBlank;
    try {
        nonBlank = ProcessLine(bytes, text, origin, facts);
    } catch (const Exception& e) {
        RaiseInLine(e);
    }
    return EndLine(nonBlank);
}

bool TPoParser::ProcessLine(std::string_view bytes, std::u16string_view text, TOrigin origin,
                            const TLineFacts& facts)
{
    bool nul;
    if (origin == TOrigin::File) {
        if (facts.EofMark)
            Refuse(u"A 0x1A byte (end-of-file mark) stands before the end of the file");
        if (FLineCapacity < bytes.size()) {
            FLineCapacity = std::max(bytes.size(), 2 * FLineCapacity);
            FLine = std::make_unique_for_overwrite<char16_t[]>(FLineCapacity);
        }
        const std::size_t units = detail::DecodeUtf8(bytes, FLine.get());
        if (units == detail::kInvalidUtf8)
            Refuse(u"The line is not valid UTF-8");
        text = std::u16string_view(FLine.get(), units);
        nul = facts.Nul;
    } else {
        if (origin == TOrigin::TextWithUnpairedSurrogate)
            Refuse(u"The line holds an unpaired surrogate code unit");
        nul = detail::FindUnit(text, u'\0') != std::u16string_view::npos;
    }
    const std::u16string_view trimmed = Trim(text);
    if (trimmed.empty())
        return false;
    PrepareEntry();
    if (trimmed.front() == u'#')
        AddComment(trimmed);
    else
        AddKeywordLine(trimmed, nul);
    return true;
}

TPoParser::TFileLine TPoParser::ProcessFileLine(std::string_view bytes)
{
    const std::string_view line = TrimBytes(bytes);
    if (line.empty())
        return TFileLine::Blank;
    if (FLineCapacity < line.size() + detail::kByteBlock) {
        FLineCapacity = std::max(line.size() + detail::kByteBlock, 2 * FLineCapacity);
        FLine = std::make_unique_for_overwrite<char16_t[]>(FLineCapacity);
    }
    char16_t* const units = FLine.get();
    if (line.front() == '#') {
        // An auto comment that is not kept needs no decoding, only the checks of
        // AddComment.
        if (!FKeepAutoComments && IsAutoComment(line) &&
            (!entryhasdata || (FStage != TStage::MsgStr && FStage != TStage::MsgStrIndexed))) {
            if (!IsAsciiLine(line) && !detail::IsValidUtf8(line))
                return TFileLine::General;
            PrepareEntry();
            return TFileLine::Done;
        }
        std::size_t length = line.size();
        if (!WidenAsciiLine(line, units)) {
            length = detail::DecodeUtf8(line, units);
            if (length == detail::kInvalidUtf8)
                return TFileLine::General;
        }
        PrepareEntry();
        AddComment({units, length});
        return TFileLine::Done;
    }
    if (line.size() < 2 || line.back() != '"')
        return TFileLine::General;
    TKeyword keyword;
    int index = 0;
    const char* const quote = ParseKeyword(line.data(), keyword, index);
    if (quote == nullptr)
        return TFileLine::General;
    // A string line's text goes straight after the value that it continues; the
    // keywords may store or extend the value first.
    char16_t* out = units;
    if (keyword == TKeyword::None) {
        ReserveValue(line.size() + detail::kByteBlock);
        out = FValue.get() + FValueSize;
    }
    // The file keeps readable bytes after every line.
    const char16_t* const end = DecodeStrings(quote, line.data() + line.size(), out);
    if (end == nullptr)
        return TFileLine::General;
    PrepareEntry();
    switch (keyword) {
    case TKeyword::None:
        CheckOrder(u"A string line"sv, FStage != TStage::None);
        FValueSize = static_cast<std::size_t>(end - FValue.get());
        return TFileLine::Done;
    case TKeyword::MsgIdPlural:
        BeginMsgIdPlural();
        break;
    case TKeyword::MsgId:
        BeginMsgId();
        break;
    case TKeyword::MsgStr:
        BeginMsgStr(-1);
        break;
    case TKeyword::MsgStrIndexed:
        BeginMsgStr(index);
        break;
    }
    AppendValue({units, static_cast<std::size_t>(end - units)});
    return TFileLine::Done;
}

void TPoParser::PrepareEntry()
{
    if (entryhasdata)
        return;
    entry->Clear();
    FStage = TStage::None;
    FLastIndex = -1;
}

void TPoParser::AddComment(std::u16string_view line)
{
    if (line.starts_with(u"#~")) {
        // Only an entry that has no keyword line yet becomes an obsolete entry; the
        // "#~" lines of any other entry stay with it.
        if (FStage == TStage::None && !entry->Obsolete) {
            ++HistCount;
            entry->MsgId = u"##" + detail::ToDecimal(HistCount);
            entry->Obsolete = true;
        }
        entry->HistCommentList.emplace_back(line);
        return;
    }
    if (FStage == TStage::MsgStr || FStage == TStage::MsgStrIndexed) {
        Refuse(detail::Format(u"A %s line follows %s",
                              {line.starts_with(u"#,") ? u"flag" : u"comment", LastKeyword()}));
    }
    if (line.starts_with(u"#,"))
        AddFlags(line.substr(2));
    else if (line.starts_with(u"# ") || line.size() == 1)
        entry->UserCommentList.emplace_back(line);
    else if (FKeepAutoComments)
        entry->AutoCommentList.emplace_back(line);
}

void TPoParser::AddFlags(std::u16string_view flags)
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

void TPoParser::AddKeywordLine(std::u16string_view line, bool nul)
{
    bool keyword = false;
    if (StartsWithKeyword(line, "MSGID_PLURAL")) {
        BeginMsgIdPlural();
        keyword = true;
        line = Trim(line.substr(12));
    }
    if (StartsWithKeyword(line, "MSGID")) {
        BeginMsgId();
        keyword = true;
        line = Trim(line.substr(5));
    }
    if (StartsWithKeyword(line, "MSGSTR")) {
        keyword = true;
        line.remove_prefix(6);
        if (line.starts_with(u'[')) {
            if (line.size() < 3 || !IsDigit(line[1]) || line[2] != u']') {
                // Two digits are what a one-digit reader takes as an illegal line.
                if (line.size() >= 3 && IsDigit(line[1]) && IsDigit(line[2]) &&
                    !IsQuoted(Trim(line.substr(3))))
                    RaiseIllegalLine(Trim(line.substr(3)));
                Refuse(u"msgstr[ must be followed by one index digit and ]");
            }
            BeginMsgStr(line[1] - u'0');
            line.remove_prefix(3);
        } else {
            BeginMsgStr(-1);
        }
        line = Trim(line);
    }
    if (!IsQuoted(line))
        RaiseIllegalLine(line);
    if (!keyword)
        CheckOrder(u"A string line"sv, FStage != TStage::None);
    AddStrings(line, nul);
}

void TPoParser::AddStrings(std::u16string_view line, bool nul)
{
    const bool backslash = SplitStrings(line, FTexts);
    std::u16string_view value;
    bool zero = false;
    if (!backslash && FTexts.size() == 1) {
        value = FTexts.front(); // nothing to decode: the text is taken from the line as it stands
    } else {
        FText.clear();
        for (const std::u16string_view text : FTexts) {
            if (!backslash) {
                FText += text;
                continue;
            }
            const TEscapeFacts escapes = DecodeEscapes(text, FText, FBytes);
            zero = zero || escapes.Zero;
            // The line is valid, so only escaped bytes can make a string invalid.
            if (escapes.Invalid)
                Refuse(u"The escaped bytes of a string are not valid UTF-8");
        }
        value = FText;
    }
    // U+0000 separates plural forms in memory; inside a text it would split it.
    if (zero || (nul && detail::FindUnit(value, u'\0') != std::u16string_view::npos))
        Refuse(u"A string holds U+0000 (\\0, a zero escape or a NUL byte)");
    AppendValue(value);
}

void TPoParser::BeginMsgIdPlural()
{
    CheckOrder(u"msgid_plural"sv, FStage == TStage::MsgId);
    FStage = TStage::MsgIdPlural;
    SelectValue(true);
    AppendValue(std::u16string_view(u"\0", 1));
}

void TPoParser::BeginMsgId()
{
    CheckOrder(u"msgid"sv, FStage == TStage::None);
    FStage = TStage::MsgId;
    SelectValue(true);
    entry->IdLine = LineNumber;
}

void TPoParser::BeginMsgStr(int index)
{
    if (index < 0) {
        CheckOrder(u"msgstr"sv, FStage == TStage::MsgId || FStage == TStage::MsgIdPlural);
        FStage = TStage::MsgStr;
        SelectValue(false);
        return;
    }
    const bool allowed = ((FStage == TStage::MsgId || FStage == TStage::MsgIdPlural) && index <= 1) ||
                         (FStage == TStage::MsgStrIndexed && index == FLastIndex + 1);
    // The name is made only for the message.
    if (!allowed || entry->Obsolete)
        CheckOrder(u"msgstr[" + detail::ToDecimal(index) + u"]", allowed);
    FStage = TStage::MsgStrIndexed;
    FLastIndex = index;
    SelectValue(false);
    if (index != 0)
        AppendValue(std::u16string_view(u"\0", 1));
}

void TPoParser::SelectValue(bool msgId)
{
    if (IsMsgId != msgId) {
        FlushValue();
        IsMsgId = msgId;
    }
}

void TPoParser::ReserveValue(std::size_t units)
{
    if (FValueCapacity - FValueSize < units) {
        const std::size_t capacity = std::max({FValueSize + units, 2 * FValueCapacity, std::size_t{256}});
        auto larger = std::make_unique_for_overwrite<char16_t[]>(capacity);
        std::copy_n(FValue.get(), FValueSize, larger.get());
        FValue = std::move(larger);
        FValueCapacity = capacity;
    }
}

void TPoParser::AppendValue(std::u16string_view text)
{
    ReserveValue(text.size());
    std::copy_n(text.data(), text.size(), FValue.get() + FValueSize);
    FValueSize += text.size();
}

void TPoParser::FlushValue()
{
    if (FValueSize == 0)
        return;
    std::u16string& target = IsMsgId ? entry->MsgId : entry->MsgStr;
    // A value made in one piece is made to measure.
    if (target.empty())
        target = std::u16string(FValue.get(), FValueSize);
    else
        target.append(FValue.get(), FValueSize);
    FValueSize = 0;
}

} // namespace poparser
