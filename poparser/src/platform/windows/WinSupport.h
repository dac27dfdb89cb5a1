// What the Windows side of the platform layer shares: conversions between the
// library's UTF-16 strings and the wide strings of the W functions (both are UTF-16 on
// Windows), and the steps that more than one of its files takes.
#pragma once

#include "../../Internal.h"
#include "../Platform.h"
#include "WinApi.h"

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace poparser::platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 on Windows");

inline const wchar_t* Wide(std::u16string_view text)
{
    return reinterpret_cast<const wchar_t*>(text.data());
}

inline std::u16string FromWide(std::wstring_view text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

inline int Length(std::u16string_view text)
{
    return static_cast<int>(text.size());
}

inline HANDLE ToHandle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

inline std::intptr_t FromHandle(HANDLE handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

// The error of the last failed call, as the int the platform interface carries.
inline int LastErrorCode()
{
    return static_cast<int>(GetLastError());
}

// Writes all size bytes to a file or device; 0 or the system's error. Takes no heap.
inline DWORD WriteAll(HANDLE handle, const char* data, std::size_t size) noexcept
{
    constexpr DWORD kMaxTransfer = DWORD{1} << 30;
    while (size > 0) {
        const DWORD chunk = size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
        DWORD n = 0;
        if (!WriteFile(handle, data, chunk, &n, nullptr))
            return GetLastError();
        if (n == 0)
            return ERROR_WRITE_FAULT;
        data += n;
        size -= n;
    }
    return 0;
}

// Deletes a file, or a link to a file or a folder (the link itself, never its target),
// given what GetFileAttributesW says of it (INVALID_FILE_ATTRIBUTES when unknown). A
// read-only file (a backup or a temporary file left for a read-only catalogue) can be
// deleted once the attribute is off; the attribute is put back when the deletion fails
// all the same. 0 or the system's error.
DWORD DeleteEntry(const std::filesystem::path& path, DWORD attributes);

// The longest path Windows has, 32,767 units, and a terminating zero.
inline constexpr DWORD kLongestPath = 32768;

// The full path of path, as the system makes it from the working folder (empty when it
// cannot); any length.
std::wstring FullPathName(const std::wstring& path);

// The path as every W function takes it at any length. A path whose full form reaches
// the classic limit of MAX_PATH becomes the "\\?\" form of its full path ("\\?\UNC\"
// for a share), which the system takes as it stands; every other path stays as given,
// so that the system's own reading of it (relative names, "/") is unchanged.
std::wstring SystemPath(const std::filesystem::path& path);

// The file name, with its folder, of a module (null: the executable); empty on failure.
// The first writes it zero-terminated and returns its length, and takes no heap, for
// the crash report.
DWORD ModuleFileNameInto(HMODULE module, std::span<wchar_t, kLongestPath> name) noexcept;
std::wstring ModuleFileName(HMODULE module);

// The module that holds a code address, or the executable when none does.
HMODULE ModuleOf(const void* address);

// Text converted to a code page; what the code page cannot represent becomes its
// default character. The first returns the bytes written (needed, when out is null),
// 0 on failure; it takes no heap, for the crash report.
int ConvertToCodePage(UINT codePage, const wchar_t* text, int length, char* out, int capacity);
std::string ToCodePage(std::u16string_view text, UINT codePage);

} // namespace poparser::platform::windows
