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

bool IsCodePointCollation()
{
    const char* name = std::setlocale(LC_COLLATE, nullptr);
    return name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// Order-preserving encoding of a positive 31-bit collation weight: the extended UTF-8
// form, whose byte order is the numeric order and whose bytes are never zero.
void AppendWeight(std::uint32_t w, std::string& out)
{
    if (w < 0x80) {
        out += static_cast<char>(w);
        return;
    }
    int length = w < 0x800 ? 2 : w < 0x10000 ? 3 : w < 0x200000 ? 4 : w < 0x4000000 ? 5 : 6;
    static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    char bytes[6];
    for (int k = length - 1; k > 0; --k) {
        bytes[k] = static_cast<char>(0x80 | (w & 0x3F));
        w >>= 6;
    }
    bytes[0] = static_cast<char>(kLead[length] | w);
    out.append(bytes, static_cast<std::size_t>(length));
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
        // UTF-8 bytes sort in code-point order.
        detail::AppendUtf16(key, out);
        return out;
    }
    // wcsxfrm stops at U+0000, which plural msgids hold: transform each stretch
    // between them and join the results with a zero byte, which sorts below any weight.
    std::wstring segment;
    std::vector<wchar_t> transformed;
    std::size_t i = 0;
    bool first = true;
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
        if (!first)
            out += '\0';
        first = false;
        if (!segment.empty()) {
            std::size_t need = std::wcsxfrm(nullptr, segment.c_str(), 0) + 1;
            transformed.resize(need);
            std::wcsxfrm(transformed.data(), segment.c_str(), need);
            for (std::size_t k = 0; k < need && transformed[k] != 0; ++k)
                AppendWeight(static_cast<std::uint32_t>(transformed[k]), out);
        }
        if (i >= key.size())
            break;
        ++i; // the U+0000
    }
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
