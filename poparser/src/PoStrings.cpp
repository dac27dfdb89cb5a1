// The quoted strings of a PO line.
//
// A line holds strings with nothing but blanks between them, each string one text,
// and the texts are joined; a quote inside a string is escaped. A backslash escapes
// the byte after it; the escapes that stand for bytes (octal and \x) are gathered
// into runs and decoded as UTF-8 where a run ends: the literal characters around a
// run are whole characters of a valid line, so a value's bytes are valid UTF-8 exactly
// when each of its runs is. A run that ends a string in the middle of a character is
// left pending, for the next string of the value to go on with.
//
// Nearly every line is a sequence of strings without numeric escapes; it is decoded,
// validated and unescaped in one pass that takes 16 bytes of plain ASCII, or eight
// two-byte characters, at a time, and finds the end of each string as it goes. Every
// other line is decoded by the same pass over texts whose ends are found first, so
// that an escape's digits stop where its text ends.
//
// The pass writes UTF-16, or UTF-8, or nothing (for a text that is only checked)
// through the few writes below; the checks, and so every refusal, are the same for
// each: the UTF-8 that it writes is the line's own bytes where they are literal, and
// for it and for the check, which need no code points, non-ASCII text is checked 16
// bytes at a time.
#include "PoStrings.h"

#include "Internal.h"
#include "ReaderScans.h"
#include "Refusals.h"
#include "Utf.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace poparser::detail {

namespace {

// The writes of the pass, for each kind of output. out always has room for a block more
// than it has taken, and UTF-8 output is never longer than the line it comes from.

// The sixteen bytes at p as they are, of which the caller takes the ASCII start.
inline void PutBlock(const char* p, char16_t* out)
{
    WidenBytes(p, out);
}
inline void PutBlock(const char* p, char* out)
{
    std::memcpy(out, p, kByteBlock);
}
inline void PutBlock(const char* /*p*/, TCheckOnly /*out*/) {}

// An ASCII character, or a control character that an escape stands for.
inline void PutAscii(char16_t*& out, unsigned c)
{
    *out++ = static_cast<char16_t>(c);
}
inline void PutAscii(char*& out, unsigned c)
{
    *out++ = static_cast<char>(c);
}
inline void PutAscii(TCheckOnly& /*out*/, unsigned /*c*/) {}

// The longest start of the sixteen bytes at p that is two-byte characters (as
// TwoByteChars finds it), written; returns how many characters it took.
inline std::size_t PutTwoByteChars(const char* p, char16_t*& out)
{
    const std::size_t n = TwoByteChars(p, out);
    out += n;
    return n;
}
template <class Out>
std::size_t PutTwoByteChars(const char* p, Out& out)
{
    char16_t units[kUnitBlock];
    const std::size_t n = TwoByteChars(p, units);
    PutBlock(p, out);
    out += 2 * n;
    return n;
}

// The valid character of length bytes at p, whose code point is cp.
inline void PutChar(const char* /*p*/, std::size_t /*length*/, char32_t cp, char16_t*& out)
{
    out = PutCodePoint(cp, out);
}
inline void PutChar(const char* p, std::size_t length, char32_t /*cp*/, char*& out)
{
    std::memcpy(out, p, length);
    out += length;
}
inline void PutChar(const char* /*p*/, std::size_t /*length*/, char32_t /*cp*/, TCheckOnly& /*out*/) {}

// Bytes that escapes stood for, written when they are valid UTF-8; false otherwise.
inline bool PutEscapedBytes(std::string_view bytes, char16_t*& out)
{
    const std::size_t units = DecodeUtf8(bytes, out);
    if (units == kInvalidUtf8)
        return false;
    out += units;
    return true;
}
inline bool PutEscapedBytes(std::string_view bytes, char*& out)
{
    if (!IsValidUtf8(bytes))
        return false;
    std::memcpy(out, bytes.data(), bytes.size());
    out += bytes.size();
    return true;
}
inline bool PutEscapedBytes(std::string_view bytes, TCheckOnly& /*out*/)
{
    return IsValidUtf8(bytes);
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length of the UTF-8 sequence that the lead byte of a valid text begins.
std::size_t SequenceLength(unsigned char lead)
{
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

std::u16string Text(const char* begin, const char* end)
{
    return Utf8ToUtf16Lenient(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

// What a backslash and the character c stand for, for every escape but the numeric
// ones: a letter's control character, or c itself; U+0000 for an unknown escape, which
// is refused (dropping its backslash would change the text without a word).
constexpr char16_t SimpleEscape(unsigned char c)
{
    switch (c) {
    case '"':
    case '\\':
    case '\'':
    case '?':
        return c;
    case 'n':
        return u'\n';
    case 't':
        return u'\t';
    case 'r':
        return u'\r';
    case 'a':
        return u'\a';
    case 'b':
        return u'\b';
    case 'f':
        return u'\f';
    case 'v':
        return u'\v';
    default:
        return 0;
    }
}

// Escapes that read as the character itself, which GNU msgfmt refuses.
constexpr bool IsEscapeGnuRefuses(unsigned char c)
{
    return c == '\'' || c == '?';
}

[[noreturn]] void RefuseUnknownEscapeAt(const char* backslash, const char* const end)
{
    const char* p = backslash + 1;
    p += std::min(SequenceLength(static_cast<unsigned char>(*p)), static_cast<std::size_t>(end - p));
    RefuseUnknownEscape(std::string_view(backslash, static_cast<std::size_t>(p - backslash)));
}

// Decodes the \x escape whose digits start at p, appending its byte to bytes; returns
// the position after it. The digits are the next two code units, fewer when the text
// ends sooner, and never half of a surrogate pair.
const char* DecodeHexEscape(const char* p, const char* const end, std::string& bytes)
{
    const char* q = p;
    for (std::size_t units = 0; q < end && units < 2;) {
        const std::size_t length = SequenceLength(static_cast<unsigned char>(*q));
        units += length == 4 ? 2 : 1;
        q += length;
    }
    int value = 0;
    bool valid = q != p;
    for (const char* d = p; d < q; ++d) {
        const int digit = HexValue(static_cast<unsigned char>(*d));
        valid = valid && digit >= 0;
        value = value * 16 + digit;
    }
    if (!valid)
        RefuseHexDigits(Text(p, q));
    // Other readers take every digit that follows as part of the number.
    if (q < end && HexValue(static_cast<unsigned char>(*q)) >= 0)
        RefuseLongHexEscape(Text(p, q), Text(q, q + 1));
    bytes += static_cast<char>(value);
    return q;
}

// Decodes the octal escape whose first digit is at p; returns the position after it.
const char* DecodeOctalEscape(const char* p, const char* const end, std::string& bytes)
{
    const char* const first = p;
    int value = *p++ - '0';
    while (p < end && p - first < 3 && IsOctalDigit(*p))
        value = value * 8 + (*p++ - '0');
    if (value > 0377)
        RefuseOctalAbove377(Text(first, p));
    bytes += static_cast<char>(value);
    return p;
}

bool IsByteEscape(const char* p, const char* const end)
{
    return p + 1 < end && p[0] == '\\' && (p[1] == 'x' || IsOctalDigit(p[1]));
}

// Appends the run of numeric escapes whose first backslash is at p to bytes; returns
// the position after the run.
const char* DecodeByteEscapes(const char* p, const char* const end, std::string& bytes)
{
    while (IsByteEscape(p, end)) {
        if (p[1] == 'x')
            p = DecodeHexEscape(p + 2, end, bytes);
        else
            p = DecodeOctalEscape(p + 1, end, bytes);
    }
    return p;
}

// How many bytes at the end of bytes begin a character that the bytes after them may
// complete: a lead byte with fewer continuation bytes than it needs, none of them out
// of the range that the lead byte allows.
std::size_t IncompleteTail(std::string_view bytes)
{
    for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto lead = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if (IsContinuation(lead))
            continue;
        if (lead < 0xC2 || lead > 0xF4 || SequenceLength(lead) <= k)
            return 0;
        if (k >= 2) {
            const auto second = static_cast<unsigned char>(bytes[bytes.size() - k + 1]);
            const bool fits = (lead != 0xE0 || second >= 0xA0) && (lead != 0xED || second < 0xA0) &&
                              (lead != 0xF0 || second >= 0x90) && (lead != 0xF4 || second < 0x90);
            if (!fits)
                return 0;
        }
        return k;
    }
    return 0;
}

// Decodes the run of text at p, which starts with a byte from 0x80 on, into out: its
// characters of every length and the single ASCII characters between them (a space
// between two words of Cyrillic, say), but no quote or backslash. Returns where the
// run ends, at an ASCII byte, or null for a sequence that is not valid UTF-8. Nothing
// is read after end, which is a quote, but whole blocks that do not decide anything.
template <class Out>
const char* DecodeNonAsciiRun(const char* p, const char* const end, Out& out)
{
    while (true) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0xC0 && c < 0xE0) {
            const std::size_t n = PutTwoByteChars(p, out);
            if (n == 0)
                return nullptr;
            p += 2 * n;
            continue;
        }
        if (c >= 0xE0 && c < 0xF0) {
            // CJK text has runs of three-byte characters without a space.
            do {
                // A quote is no continuation byte, so a sequence cut short by the end
                // of the text fails here.
                const auto b1 = static_cast<unsigned char>(p[1]);
                const auto b2 = static_cast<unsigned char>(p[2]);
                if (!IsContinuation(b1) || !IsContinuation(b2))
                    return nullptr;
                const auto cp = static_cast<char16_t>((*p & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
                    return nullptr;
                PutChar(p, 3, cp, out);
                p += 3;
            } while ((static_cast<unsigned char>(*p) & 0xF0) == 0xE0);
            continue;
        }
        if (c >= 0x80) {
            char32_t cp;
            const std::size_t length = DecodeUtf8Sequence(p, static_cast<std::size_t>(end - p), cp);
            if (length == 0)
                return nullptr;
            PutChar(p, length, cp, out);
            p += length;
            continue;
        }
        // Something follows every byte before end.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(p[1]) < 0x80)
            return p;
        PutAscii(out, c);
        ++p;
    }
}

// The non-ASCII run at p, as DecodeNonAsciiRun takes it, for output that needs no code
// points: UTF-8, which is the bytes as they stand, and a check. Whole blocks are
// checked at once, ASCII and all, up to the text's next quote or backslash, which it
// returns; null where a byte before that is not part of a valid character.
inline const char* TakeNonAscii(const char* p, const char* const end, char16_t*& out)
{
    return DecodeNonAsciiRun(p, end, out);
}
template <class Out>
const char* TakeNonAscii(const char* p, const char* /*end*/, Out& out)
{
    // Bit k: byte k of the block must continue a character; or must, as the byte after
    // the lead 0xE0, 0xED, 0xF0 or 0xF4, fall in that lead's narrower range. Bits from
    // kByteBlock on belong to the next block.
    unsigned continues = 0;
    unsigned afterE0 = 0, afterEd = 0, afterF0 = 0, afterF4 = 0;
    while (true) {
        const unsigned nonAscii = NonAsciiBytes(p);
        const unsigned stops = StringStopBytes(p) & ~nonAscii;
        unsigned faults = 0;
        if ((nonAscii | continues) != 0) {
            const TUtf8Marks m = Utf8Marks(p);
            const unsigned lead = m.Lead2 | m.Lead3 | m.Lead4;
            continues |= lead << 1 | (m.Lead3 | m.Lead4) << 2 | m.Lead4 << 3;
            afterE0 |= m.E0 << 1;
            afterEd |= m.Ed << 1;
            afterF0 |= m.F0 << 1;
            afterF4 |= m.F4 << 1;
            faults = ((continues ^ m.Continuation) | m.Never | (afterE0 & m.BelowA0) |
                      (afterEd & m.Continuation & ~m.BelowA0) | (afterF0 & m.Below90) |
                      (afterF4 & m.Continuation & ~m.Below90)) &
                     kWholeByteBlock;
            continues >>= kByteBlock;
            afterE0 >>= kByteBlock;
            afterEd >>= kByteBlock;
            afterF0 >>= kByteBlock;
            afterF4 >>= kByteBlock;
        }
        PutBlock(p, out);
        if (const unsigned ends = stops | faults) {
            // A stop where a character must go on is a fault too.
            const int at = std::countr_zero(ends);
            if ((faults >> at & 1) != 0)
                return nullptr;
            out += static_cast<std::size_t>(at);
            return p + at;
        }
        p += kByteBlock;
        out += kByteBlock;
    }
}

// How a string is decoded: the one text at p, into out.
//
// Exact: the text is [p, end) and end is a quote, and no quote inside it is
// unescaped. scratch->Bytes holds the bytes that the value's strings before left
// pending; a run of escapes that reaches end may leave some there in turn. Returns end.
//
// Otherwise the text ends at its first quote that no backslash escapes, and end is
// the line's last quote. Returns that quote, or null where the text holds a numeric
// escape, bytes that are not valid UTF-8, or no such quote before end.
template <bool Exact, class Out>
const char* DecodeText(const char* p, const char* const end, Out& out, TStringScratch* scratch, bool& zero)
{
    bool invalidBytes = false;
    bool carry = false;
    if constexpr (Exact) {
        carry = !scratch->Bytes.empty();
        // Literal text cannot go on with a character that escapes began.
        if (carry && !IsByteEscape(p, end))
            RefuseEscapedBytes();
    }
    while (true) {
        // A quote ends every scan inside the line.
        const unsigned stop = StringStopBytes(p);
        PutBlock(p, out);
        if (stop == 0) {
            p += kByteBlock;
            out += kByteBlock;
            continue;
        }
        const auto plain = static_cast<std::size_t>(std::countr_zero(stop));
        p += plain;
        out += plain;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"')
            break;
        if (c == '\\') {
            // It escapes the line's last quote, which leaves the string open.
            if (p + 1 == end)
                return nullptr;
            const auto escaped = static_cast<unsigned char>(p[1]);
            if (escaped == 'x' || IsOctalDigit(static_cast<char>(escaped))) {
                // Where the digits stop depends on where the text ends.
                if (!Exact)
                    return nullptr;
                std::string& bytes = scratch->Bytes;
                if (!carry)
                    bytes.clear();
                carry = false;
                const std::size_t carried = bytes.size();
                p = DecodeByteEscapes(p, end, bytes);
                zero = zero || bytes.find('\0', carried) != std::string::npos;
                const std::size_t whole = bytes.size() - (p == end ? IncompleteTail(bytes) : 0);
                if (!PutEscapedBytes(std::string_view(bytes).substr(0, whole), out))
                    invalidBytes = true;
                bytes.erase(0, whole);
                continue;
            }
            const char16_t unit = SimpleEscape(escaped);
            // The rare escapes are the general pass's, which refuses or notes them.
            if (unit == 0 || IsEscapeGnuRefuses(escaped)) {
                if (!Exact)
                    return nullptr;
                if (unit == 0)
                    RefuseUnknownEscapeAt(p, end);
                if (scratch->GnuRefusedEscape == 0)
                    scratch->GnuRefusedEscape = static_cast<char>(escaped);
            }
            PutAscii(out, unit);
            p += 2;
            continue;
        }
        p = TakeNonAscii(p, end, out);
        if (p == nullptr)
            return nullptr;
    }
    if (invalidBytes)
        RefuseEscapedBytes();
    return p;
}

// Where the string that follows the closing quote at close opens: end when close was
// the last quote of the line, null when anything but blanks comes first.
const char* NextString(const char* close, const char* const end)
{
    const char* p = close + 1;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    return p == end || *p == '"' ? p : nullptr;
}

// The texts of the quoted strings of quoted, as the overview of this file tells. A
// line of one quote holds no text, as the line parser reads it.
void SplitStrings(std::string_view quoted, std::vector<std::string_view>& texts)
{
    texts.clear();
    const char* const begin = quoted.data();
    const char* const end = begin + quoted.size();
    if (quoted.size() == 1)
        return;
    const char* open = begin;
    while (true) {
        const char* const close =
            quoted.data() + ClosingQuote(quoted, static_cast<std::size_t>(open - begin));
        if (close >= end) {
            // Unless the string opened at the line's last quote, a backslash skipped it.
            if (open != end - 1)
                RefuseOpenString();
            RefuseUnescapedQuote();
        }
        texts.emplace_back(open + 1, static_cast<std::size_t>(close - open - 1));
        open = NextString(close, end);
        if (open == end)
            return;
        if (open == nullptr) {
            const char* after = close + 1;
            while (after < end && IsBlank(*after))
                ++after;
            RefuseAfterString(std::string_view(after, static_cast<std::size_t>(end - after)));
        }
    }
}

} // namespace

std::size_t ClosingQuote(std::string_view s, std::size_t open)
{
    std::size_t at = open + 1;
    while (at < s.size()) {
        // Quotes and backslashes, a block at a time.
        const unsigned found = StringStopBytes(s.data() + at) & ~NonAsciiBytes(s.data() + at);
        if (found == 0) {
            at += kByteBlock;
            continue;
        }
        at += static_cast<std::size_t>(std::countr_zero(found));
        if (at >= s.size() || s[at] == '"')
            break;
        at += 2;
    }
    return std::min(at, s.size());
}

bool IsStringSequence(std::string_view quoted)
{
    if (!IsQuoted(quoted) || quoted.size() == 1)
        return false;
    const char* const end = quoted.data() + quoted.size();
    std::size_t open = 0;
    while (true) {
        const std::size_t close = ClosingQuote(quoted, open);
        if (close == quoted.size())
            return false;
        const char* const next = NextString(quoted.data() + close, end);
        if (next == end)
            return true;
        if (next == nullptr)
            return false;
        open = static_cast<std::size_t>(next - quoted.data());
    }
}

// Every step of the one pass inlined: it runs for nearly every line.
template <class Out>
[[gnu::flatten]] bool TryDecodeSimpleStrings(std::string_view quoted, Out& result)
{
    const char* p = quoted.data();
    const char* const end = p + quoted.size();
    const char* const last = end - 1;
    Out out = result;
    bool zero = false;
    while (true) {
        ++p; // the opening quote
        if (p == end)
            return false;
        const char* const close = DecodeText<false>(p, last, out, nullptr, zero);
        if (close == nullptr)
            return false;
        p = NextString(close, end);
        if (p == end) {
            result = out;
            return true;
        }
        if (p == nullptr)
            return false;
    }
}

template <class Out>
Out DecodeStrings(std::string_view quoted, Out out, TStringScratch& scratch, bool& zero)
{
    SplitStrings(quoted, scratch.Texts);
    for (const std::string_view text : scratch.Texts) {
        if (!text.empty())
            DecodeText<true>(text.data(), text.data() + text.size(), out, &scratch, zero);
    }
    return out;
}

template bool TryDecodeSimpleStrings(std::string_view quoted, char16_t*& out);
template bool TryDecodeSimpleStrings(std::string_view quoted, char*& out);
template bool TryDecodeSimpleStrings(std::string_view quoted, TCheckOnly& out);
template char16_t* DecodeStrings(std::string_view quoted, char16_t* out, TStringScratch& scratch, bool& zero);
template char* DecodeStrings(std::string_view quoted, char* out, TStringScratch& scratch, bool& zero);
template TCheckOnly DecodeStrings(std::string_view quoted, TCheckOnly out, TStringScratch& scratch,
                                  bool& zero);

} // namespace poparser::detail
