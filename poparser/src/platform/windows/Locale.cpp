// Windows text services: key order and header-key matching under the user's default
// locale, system error texts, paths as text, code-page conversion and module names.
#include "WinSupport.h"

#include "../../CharClasses.h"

#include <memory>
#include <vector>

namespace poparser::platform {
namespace windows {

DWORD ModuleFileNameInto(HMODULE module, std::span<wchar_t, kLongestPath> name) noexcept
{
    // With room for the longest path there is, the name is never cut.
    const DWORD n = GetModuleFileNameW(module, name.data(), kLongestPath);
    if (n == 0 || n >= kLongestPath) {
        name[0] = L'\0';
        return 0;
    }
    name[n] = L'\0';
    return n;
}

std::wstring ModuleFileName(HMODULE module)
{
    const auto name = std::make_unique<wchar_t[]>(kLongestPath);
    const DWORD n = ModuleFileNameInto(module, std::span<wchar_t, kLongestPath>(name.get(), kLongestPath));
    return std::wstring(name.get(), n);
}

HMODULE ModuleOf(const void* address)
{
    HMODULE module = nullptr;
    if (address != nullptr && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                 static_cast<LPCWSTR>(address), &module))
        return module;
    return GetModuleHandleW(nullptr);
}

int ConvertToCodePage(UINT codePage, const wchar_t* text, int length, char* out, int capacity)
{
    // Without best fit, so that a character the code page lacks becomes its default
    // character rather than a look-alike ("\u0393" would otherwise come out as "G").
    // UTF-8 and a few other code pages refuse the flag; they have no best fit anyway.
    const int n =
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text, length, out, capacity, nullptr, nullptr);
    if (n > 0 || GetLastError() != ERROR_INVALID_FLAGS)
        return n;
    return WideCharToMultiByte(codePage, 0, text, length, out, capacity, nullptr, nullptr);
}

std::string ToCodePage(std::u16string_view text, UINT codePage)
{
    std::string out;
    if (text.empty())
        return out;
    const int need = ConvertToCodePage(codePage, Wide(text), Length(text), nullptr, 0);
    if (need <= 0)
        return out;
    out.resize(static_cast<std::size_t>(need));
    const int n = ConvertToCodePage(codePage, Wide(text), Length(text), out.data(), need);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

} // namespace windows

using namespace windows;

namespace {

// Code-unit order, for a key that the system cannot map; never empty.
std::string CodeUnitKey(std::u16string_view key)
{
    std::string out(1, '\xFF');
    for (const char16_t c : key) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

// The system's sort key of a key, without its closing zero byte; empty when the
// system cannot map it.
std::string SortKey(const wchar_t* text, int length)
{
    char stackKey[512];
    int n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_SORTKEY, text, length, reinterpret_cast<LPWSTR>(stackKey),
                         sizeof stackKey);
    if (n > 0)
        return std::string(stackKey, static_cast<std::size_t>(n - 1));
    const int need = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_SORTKEY, text, length, nullptr, 0);
    if (need <= 0)
        return {};
    std::string sortKey(static_cast<std::size_t>(need), '\0');
    n = LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_SORTKEY, text, length,
                     reinterpret_cast<LPWSTR>(sortKey.data()), need);
    sortKey.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    return sortKey;
}

} // namespace

std::string CollationKey(std::u16string_view key)
{
    // LCMapStringW refuses an empty source given with its length; as a C string it
    // gives the key that keys of ignorable characters only (U+0000) share with it.
    if (key.empty())
        return {};
    static const std::string emptySortKey = SortKey(L"", -1);
    std::string sortKey = SortKey(Wide(key), Length(key));
    if (sortKey.empty())
        return CodeUnitKey(key);
    if (sortKey == emptySortKey)
        return {};
    return sortKey;
}

bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b)
{
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Wide(a), Length(a), Wide(b), Length(b)) ==
           CSTR_EQUAL;
}

std::u16string SystemErrorText(int errorCode)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, static_cast<DWORD>(errorCode), 0,
                                   reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::u16string text;
    if (n > 0 && buffer != nullptr)
        text = FromWide(std::wstring_view(buffer, n));
    LocalFree(buffer);
    // The system's sentences end with a full stop and a line end; the messages that
    // quote them add their own punctuation, as on other hosts.
    while (!text.empty() && (detail::IsBlank(text.back()) || text.back() == u'.'))
        text.pop_back();
    if (text.empty())
        return detail::Format(Translate(u"System error %d"), {errorCode});
    return text;
}

std::u16string PathToText(const std::filesystem::path& path)
{
    return FromWide(path.native());
}

std::filesystem::path TextToPath(std::u16string_view text)
{
    return std::filesystem::path(std::wstring(Wide(text), text.size()));
}

namespace windows {

std::wstring FullPathName(const std::wstring& path)
{
    // The first call reports the size with the terminating zero; the path may grow in
    // between (another thread changing the working folder), so again until it fits.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    while (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (n < size) {
            full.resize(n);
            return full;
        }
        size = n;
    }
    return {};
}

std::wstring SystemPath(const std::filesystem::path& path)
{
    constexpr std::wstring_view kExtended = L"\\\\?\\";
    constexpr std::wstring_view kDevice = L"\\\\.\\";
    const std::wstring& given = path.native();
    if (given.starts_with(kExtended) || given.starts_with(kDevice))
        return given;
    // MAX_PATH counts the terminating zero; a folder may hold only MAX_PATH - 12.
    const std::wstring full = FullPathName(given);
    if (full.size() < MAX_PATH - 12 || full.starts_with(kExtended) || full.starts_with(kDevice))
        return given;
    if (full.starts_with(L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return std::wstring(kExtended) + full;
}

} // namespace windows

std::filesystem::path FullPath(const std::filesystem::path& path)
{
    const std::wstring full = windows::FullPathName(path.native());
    return full.empty() ? path : std::filesystem::path(full);
}

} // namespace poparser::platform
