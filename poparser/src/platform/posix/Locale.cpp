// POSIX text services: gettext for the library's messages, the C library's collation
// for key order, the locale's character set for paths and system texts.
#include "../../Internal.h"
#include "../Platform.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <libintl.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace poparser::platform {
namespace {

constexpr const char* kTextDomain = "poparser";

// The compiled catalogues live in share/locale beside the executable's folder, both in
// the build tree and in an installation.
void BindTextDomainOnce()
{
    static const bool bound = [] {
        std::vector<char> exe(PATH_MAX + 1);
        const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
        if (n > 0) {
            std::filesystem::path dir = std::filesystem::path(std::string(exe.data(), n)).parent_path();
            bindtextdomain(kTextDomain, (dir.parent_path() / "share" / "locale").c_str());
        }
        bind_textdomain_codeset(kTextDomain, "UTF-8");
        return true;
    }();
    (void)bound;
}

// In these locales the C library collates by code point, which the UTF-8 form gives
// directly; glibc's C.UTF-8 is one of them.
bool IsCodePointCollation()
{
    const char* name = std::setlocale(LC_COLLATE, nullptr);
    if (name == nullptr)
        return true;
    for (const char* plain : {"C", "POSIX", "C.UTF-8", "C.utf8"})
        if (std::strcmp(name, plain) == 0)
            return true;
    return false;
}

// The UTF-8 form, with an unpaired surrogate encoded like any other code point, so that
// the byte order is the code-point order and distinct keys stay distinct.
void AppendCodePoints(std::u16string_view key, std::string& out)
{
    out.reserve(out.size() + key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        char32_t c = key[i];
        if (detail::IsHighSurrogate(key[i]) && i + 1 < key.size() && detail::IsLowSurrogate(key[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (key[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// Order-preserving, prefix-free encoding of a non-zero collation weight: the lead byte
// tells the length and is never zero, so a zero byte can separate segments and sorts
// below any weight. glibc's weights are mostly below 0x7080 and take two bytes.
void AppendWeight(std::uint32_t w, std::string& out)
{
    constexpr std::uint32_t kOneByte = 0x80; // 0x01..0x7F: the weight itself
    constexpr std::uint32_t kTwoBytes = kOneByte + (0xF0 - 0x80) * 0x100; // leads 0x80..0xEF
    constexpr std::uint32_t kThreeBytes = kTwoBytes + (0xF8 - 0xF0) * 0x10000; // leads 0xF0..0xF7
    if (w < kOneByte) {
        out += static_cast<char>(w);
    } else if (w < kTwoBytes) {
        const std::uint32_t v = w - kOneByte;
        out += static_cast<char>(0x80 + (v >> 8));
        out += static_cast<char>(v & 0xFF);
    } else if (w < kThreeBytes) {
        const std::uint32_t v = w - kTwoBytes;
        out += static_cast<char>(0xF0 + (v >> 16));
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
    } else {
        out += static_cast<char>(0xF8);
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((w >> shift) & 0xFF);
    }
}

// The locale's weights of one stretch of a key that holds no U+0000.
void AppendCollationWeights(const std::wstring& segment, std::vector<wchar_t>& buffer, std::string& out)
{
    // Most keys fit a buffer of a few weights per character, so one call usually does.
    if (buffer.size() < segment.size() * 8 + 16)
        buffer.resize(segment.size() * 8 + 16);
    std::size_t length = std::wcsxfrm(buffer.data(), segment.c_str(), buffer.size());
    if (length != static_cast<std::size_t>(-1) && length >= buffer.size()) {
        buffer.resize(length + 1);
        length = std::wcsxfrm(buffer.data(), segment.c_str(), buffer.size());
    }
    if (length == static_cast<std::size_t>(-1)) {
        // A character outside the locale's collation: fall back to code points, which
        // still gives every key one fixed place.
        for (const wchar_t c : segment)
            AppendWeight(static_cast<std::uint32_t>(c), out);
        return;
    }
    for (std::size_t k = 0; k < length; ++k)
        AppendWeight(static_cast<std::uint32_t>(buffer[k]), out);
}

} // namespace

std::u16string TranslateText(std::u16string_view text)
{
    BindTextDomainOnce();
    const std::string id = Utf16ToUtf8(text);
    const char* translated = dgettext(kTextDomain, id.c_str());
    if (translated == id.c_str() || std::strcmp(translated, id.c_str()) == 0)
        return std::u16string(text);
    return detail::Utf8ToUtf16Lenient(translated);
}

std::string CollationKey(std::u16string_view key)
{
    std::string out;
    if (IsCodePointCollation()) {
        AppendCodePoints(key, out);
        return out;
    }
    if (key.empty())
        return out;
    // wcsxfrm stops at U+0000, which plural msgids hold: transform each stretch
    // between them and join the results with a zero byte, which sorts below any weight.
    std::wstring segment;
    std::vector<wchar_t> buffer;
    std::size_t i = 0;
    while (true) {
        segment.clear();
        for (; i < key.size() && key[i] != 0; ++i) {
            char32_t c = key[i];
            if (detail::IsHighSurrogate(key[i]) && i + 1 < key.size() && detail::IsLowSurrogate(key[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (key[i + 1] - 0xDC00);
                ++i;
            }
            segment += static_cast<wchar_t>(c);
        }
        if (!segment.empty())
            AppendCollationWeights(segment, buffer, out);
        if (i >= key.size())
            break;
        out += '\0';
        ++i; // the U+0000
    }
    // Only the empty key may give the empty string: it must sort before every other.
    if (out.empty())
        out += '\x01';
    return out;
}

bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

std::u16string SystemErrorText(int errorCode)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    const char* text = strerror_r(errorCode, buffer, sizeof buffer);
    return detail::Utf8ToUtf16Lenient(text);
}

std::u16string PathToText(const std::filesystem::path& path)
{
    // The path's bytes in the locale's character set; bytes that do not decode become
    // U+FFFD and so come out on the console as the default character.
    const std::string& bytes = path.native();
    std::u16string out;
    std::mbstate_t state{};
    std::size_t i = 0;
    while (i < bytes.size()) {
        wchar_t wc;
        const std::size_t n = std::mbrtowc(&wc, bytes.data() + i, bytes.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            out += u'\uFFFD';
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        const char32_t c = static_cast<char32_t>(wc);
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::filesystem::path FullPath(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full;
}

} // namespace poparser::platform
