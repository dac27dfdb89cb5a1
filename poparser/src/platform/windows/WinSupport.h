// What the Windows side of the platform layer shares: <windows.h> with the few
// adjustments the layer needs, and conversions between the library's UTF-16 strings and
// the wide strings of the W functions (both are UTF-16 on Windows).
#pragma once

#include "../../Internal.h"
#include "../Platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// <windows.h> maps DeleteFile to DeleteFileW, which would rename the platform layer's
// own DeleteFile wherever both are seen.
#undef DeleteFile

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

// The file name, with its folder, of a module (null: the executable); empty on failure.
std::wstring ModuleFileName(HMODULE module);

// The module that holds a code address, or the executable when none does.
HMODULE ModuleOf(const void* address);

// Text converted to a code page; what the code page cannot represent becomes its
// default character. The first returns the bytes written (needed, when out is null),
// 0 on failure; it takes no heap, for the crash report.
int ConvertToCodePage(UINT codePage, const wchar_t* text, int length, char* out, int capacity);
std::string ToCodePage(std::u16string_view text, UINT codePage);

} // namespace poparser::platform::windows
