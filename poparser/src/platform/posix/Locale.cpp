// POSIX text services: gettext for the library's messages, the C library's collation
// for key order, the locale's character set for paths and system texts.
#include "../../Utf.h"
#include "PosixSupport.h"

#include <climits>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <libintl.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace poparser::platform {
namespace {

constexpr const char* kTextDomain = "poparser";

// The compiled catalogues live in share/locale beside the executable's folder, both in
// the build tree and in an installation.
// An executable known only by a bare name (found through PATH) leaves the C library's
// own folder.
void BindTextDomainOnce()
{
    static const bool bound = [] {
        const std::filesystem::path dir = posix::ExecutablePath().parent_path();
        if (!dir.empty())
            bindtextdomain(kTextDomain, (FullPath(dir).parent_path() / "share" / "locale").c_str());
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
    // Each code unit gives at most three bytes.
    const std::size_t start = out.size();
    out.resize(start + 3 * key.size());
    char* const begin = out.data() + start;
    char* end = begin;
    for (std::size_t i = 0; i < key.size();)
        end = detail::PutUtf8(detail::NextCodePoint(key, i), end);
    out.resize(start + static_cast<std::size_t>(end - begin));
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

// The GNU strerror_r returns the text, which may or may not be in buffer; the POSIX one
// fills buffer and returns 0 on success. Whichever the C library declares is chosen
// by overload.
[[maybe_unused]] const char* ErrorText(const char* gnuResult, const char*)
{
    return gnuResult;
}
[[maybe_unused]] const char* ErrorText(int posixResult, const char* buffer)
{
    return posixResult == 0 ? buffer : nullptr;
}

} // namespace

namespace posix {

std::filesystem::path ExecutablePath()
{
#if defined(__linux__)
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
        return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
#endif
    // The object that holds this function is the executable, which links the library
    // statically; the C library names it as it was started.
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&ExecutablePath), &info) != 0 && info.dli_fname != nullptr)
        return std::filesystem::path(info.dli_fname);
    return {};
}

} // namespace posix

std::u16string TranslateText(std::u16string_view text)
{
    BindTextDomainOnce();
    const std::string id = Utf16ToUtf8(text);
    const char* translated = dgettext(kTextDomain, id.c_str());
    if (translated == id.c_str() || std::strcmp(translated, id.c_str()) == 0)
        return std::u16string(text);
    return Utf8ToUtf16Lenient(translated);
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
        while (i < key.size() && key[i] != 0)
            segment += static_cast<wchar_t>(detail::NextCodePoint(key, i));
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
    const char* text = ErrorText(strerror_r(errorCode, buffer, sizeof buffer), buffer);
    if (text == nullptr)
        return detail::Format(Translate(u"Unknown error %d"), {errorCode});
    return Utf8ToUtf16Lenient(text);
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
        char16_t units[2];
        out.append(units, detail::PutCodePoint(static_cast<char32_t>(wc), units));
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
