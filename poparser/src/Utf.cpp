// UTF-8 <-> UTF-16. The decoder is strict: overlong forms, encoded surrogates, values
// above U+10FFFF and truncated sequences are refused. Runs of ASCII take a fast path,
// since catalogues are mostly ASCII.
#include "Internal.h"

#include <cstring>

namespace poparser {
namespace detail {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Decodes one multi-byte sequence starting at s[i] (a non-ASCII lead byte). Returns
// its length and the code point, or 0 when it is not valid.
std::size_t DecodeSequence(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() - i < length)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Decodes utf8 into out; invalid sequences fail (strict) or become U+FFFD. Output is
// gathered in a small block and appended, so that out is never zero-filled ahead.
bool Decode(std::string_view s, std::u16string& out, bool strict)
{
    out.reserve(out.size() + s.size()); // UTF-16 never needs more units than UTF-8 has bytes
    char16_t block[2048];
    std::size_t used = 0;
    std::size_t i = 0;
    bool valid = true;
    while (i < s.size()) {
        if (used > sizeof block / sizeof block[0] - 2) {
            out.append(block, used);
            used = 0;
        }
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            block[used++] = b;
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t length = DecodeSequence(s, i, cp);
        if (length == 0) {
            valid = false;
            if (strict)
                break;
            block[used++] = kReplacement;
            ++i;
            continue;
        }
        if (cp < 0x10000) {
            block[used++] = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            block[used++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            block[used++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        i += length;
    }
    out.append(block, used);
    return valid;
}

} // namespace

bool AppendUtf8(std::string_view utf8, std::u16string& out)
{
    return Decode(utf8, out, true);
}

std::u16string Utf8ToUtf16Lenient(std::string_view utf8)
{
    std::u16string out;
    Decode(utf8, out, false);
    return out;
}

bool IsValidUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        const std::size_t length = DecodeSequence(s, i, cp);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

void AppendUtf16(std::u16string_view s, std::string& out)
{
    char block[4096];
    std::size_t used = 0;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (used > sizeof block - 4) {
            out.append(block, used);
            used = 0;
        }
        char32_t c = s[i];
        if (c < 0x80) {
            block[used++] = static_cast<char>(c);
            continue;
        }
        if (IsHighSurrogate(static_cast<char16_t>(c)) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        if (c < 0x800) {
            block[used++] = static_cast<char>(0xC0 | (c >> 6));
            block[used++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            block[used++] = static_cast<char>(0xE0 | (c >> 12));
            block[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            block[used++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            block[used++] = static_cast<char>(0xF0 | (c >> 18));
            block[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            block[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            block[used++] = static_cast<char>(0x80 | (c & 0x3F));
        }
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

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    detail::AppendUtf16(utf16, out);
    return out;
}

} // namespace poparser
