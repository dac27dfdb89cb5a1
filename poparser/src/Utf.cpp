// UTF-8 <-> UTF-16. The decoder is strict: overlong forms, encoded surrogates, values
// above U+10FFFF and truncated sequences are refused. Catalogues are mostly ASCII, so
// both directions test 16 bytes or code units at a time and convert a run of ASCII
// without looking at its characters one by one.
#include "Utf.h"
#include "Internal.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace poparser {
namespace detail {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr std::size_t kRun = 16; // bytes or code units tested at once
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
constexpr std::uint64_t kNonAsciiUnits = 0xFF80FF80FF80FF80u; // of four UTF-16 code units

std::uint64_t Load64(const void* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the 16 bytes at p are all ASCII.
bool AsciiRun(const char* p)
{
    return ((Load64(p) | Load64(p + 8)) & kHighBits) == 0;
}

// How many of the 16 bytes whose top bits are high0 and high1 (as loaded by Load64)
// come before the first non-ASCII one: 16 when all are ASCII.
std::size_t AsciiBytesBefore(std::uint64_t high0, std::uint64_t high1)
{
    const auto before = [](std::uint64_t high) {
        const int zeros =
            std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
        return static_cast<std::size_t>(zeros) / 8;
    };
    if (high0 != 0)
        return before(high0);
    return high1 != 0 ? 8 + before(high1) : kRun;
}

// Whether the 16 code units at p are all ASCII.
bool AsciiRun(const char16_t* p)
{
    return ((Load64(p) | Load64(p + 4) | Load64(p + 8) | Load64(p + 12)) & kNonAsciiUnits) == 0;
}

// Decodes p[i..n) into w until i reaches limit (a sequence that begins before limit
// is decoded whole); invalid sequences stop it (strict, with valid false) or become
// U+FFFD. Returns the end of what it wrote, at most one unit per byte read: since the
// ASCII steps write 16 units at a time, w has room for one unit per byte of p[i..n).
char16_t* DecodeUntil(const char* p, std::size_t n, std::size_t& i, std::size_t limit, char16_t* w,
                      bool strict, bool& valid)
{
    while (i < limit) {
        if (n - i >= kRun) {
            // All 16 bytes are widened; only the ASCII ones before the first other
            // byte are kept.
            const std::uint64_t high0 = Load64(p + i) & kHighBits;
            const std::uint64_t high1 = Load64(p + i + 8) & kHighBits;
            for (std::size_t k = 0; k < kRun; ++k)
                w[k] = static_cast<unsigned char>(p[i + k]);
            const std::size_t ascii = AsciiBytesBefore(high0, high1);
            w += ascii;
            i += ascii;
            if (ascii == kRun)
                continue;
        } else if (static_cast<unsigned char>(p[i]) < 0x80) {
            *w++ = static_cast<unsigned char>(p[i++]);
            continue;
        }
        // Non-ASCII text comes in runs of its own (a word of Cyrillic, say).
        do {
            char32_t cp;
            const std::size_t length = DecodeUtf8Sequence(p + i, n - i, cp);
            if (length == 0) {
                valid = false;
                if (strict)
                    return w;
                *w++ = kReplacement;
                ++i;
            } else {
                w = PutCodePoint(cp, w);
                i += length;
            }
        } while (i < limit && static_cast<unsigned char>(p[i]) >= 0x80);
    }
    return w;
}

// Decodes utf8 onto the end of out. The input is taken a stretch at a time, and out is
// made long enough for the stretch and then cut back to what it holds: never more than
// one stretch is zero-filled ahead.
bool Decode(std::string_view s, std::u16string& out, bool strict)
{
    constexpr std::size_t kStretch = 4096;
    std::size_t used = out.size();
    std::size_t i = 0;
    bool valid = true;
    while (i < s.size() && (valid || !strict)) {
        // The last step may go past the stretch by a run less one byte.
        const std::size_t limit = std::min(s.size(), i + kStretch);
        out.resize(used + std::min(s.size() - i, kStretch + kRun));
        char16_t* const base = out.data();
        used = static_cast<std::size_t>(
            DecodeUntil(s.data(), s.size(), i, limit, base + used, strict, valid) - base);
        out.resize(used);
    }
    return valid;
}

} // namespace

bool AppendUtf8(std::string_view utf8, std::u16string& out)
{
    return Decode(utf8, out, true);
}

std::size_t DecodeUtf8(std::string_view utf8, char16_t* out)
{
    std::size_t i = 0;
    bool valid = true;
    const char16_t* const end = DecodeUntil(utf8.data(), utf8.size(), i, utf8.size(), out, true, valid);
    return valid ? static_cast<std::size_t>(end - out) : kInvalidUtf8;
}

bool IsValidUtf8(std::string_view s)
{
    const char* const p = s.data();
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= kRun && AsciiRun(p + i)) {
            i += kRun;
            continue;
        }
        if (static_cast<unsigned char>(p[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t length = DecodeUtf8Sequence(p + i, n - i, cp);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void AppendUtf16(std::u16string_view s, std::string& out)
{
    constexpr std::size_t kBlock = 4096;
    char block[kBlock];
    const char16_t* const p = s.data();
    const std::size_t n = s.size();
    std::size_t used = 0;
    for (std::size_t i = 0; i < n;) {
        // Room is left for a whole run or one four-byte sequence after every step.
        if (used > kBlock - kRun) {
            out.append(block, used);
            used = 0;
        }
        if (n - i >= kRun && AsciiRun(p + i)) {
            for (std::size_t k = 0; k < kRun; ++k)
                block[used + k] = static_cast<char>(p[i + k]);
            used += kRun;
            i += kRun;
            continue;
        }
        char32_t c = p[i++];
        if (c < 0x80) {
            block[used++] = static_cast<char>(c);
            continue;
        }
        if (IsHighSurrogate(static_cast<char16_t>(c)) && i < n && IsLowSurrogate(p[i])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        used = static_cast<std::size_t>(PutUtf8(c, block + used) - block);
    }
    out.append(block, used);
}

} // namespace detail

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string out;
    if (!detail::AppendUtf8(utf8, out))
        throw EConvertError(u"Invalid UTF-8 text");
    return out;
}

std::u16string Utf8ToUtf16Lenient(std::string_view utf8)
{
    std::u16string out;
    detail::Decode(utf8, out, false);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    detail::AppendUtf16(utf16, out);
    return out;
}

} // namespace poparser
