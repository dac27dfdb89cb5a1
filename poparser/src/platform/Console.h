// Standard output, standard error and the failure report, between the part every host
// shares (Console.cpp: the line buffering, the failure report's assembly) and the few
// primitives each host writes for itself (the host's Console.cpp).
#pragma once

#include "Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace poparser::platform {

// Writes what standard output has buffered and lets go of it whether or not that
// succeeds, for a report that must go out even when standard output is broken.
// Takes no heap.
void FlushConsoleQuietly() noexcept;

// Hexadecimal digits of value, upper case, at least eight; returns how many it wrote.
// Takes no heap, for crash handlers.
template <typename Char>
std::size_t PutHex(std::uintptr_t value, Char* out) noexcept
{
    Char digits[2 * sizeof value];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<Char>("0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    } while (value != 0 || n < 8);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    return n;
}

namespace host {

// Looks at standard output before its first line is written and chooses the character
// set it carries; true when it is a terminal (a console), which gets every line as
// soon as it ends.
bool ChooseStandardOutput();
// Text in the character set that ChooseStandardOutput chose, every CR LF in it turned
// into the host's console line end.
std::string StandardOutputText(std::u16string_view text);
// Writes all size bytes to standard output; 0 or the system's error. Takes no heap.
int WriteStandardOutput(const char* data, std::size_t size) noexcept;
// Reads up to capacity bytes of standard input; the count, 0 at its end, or -1 with
// error set to the system's error.
std::ptrdiff_t ReadStandardInput(char* buffer, std::size_t capacity, int& error) noexcept;
// Writes text to standard error in its character set, as far as it goes, every CR LF in
// it turned into the host's console line end.
void WriteStandardError(std::u16string_view text);

// Where a failure was raised: the module name that the report shows and the raise
// site's offset in its module.
struct TRaiseSite {
    std::u16string Module;
    std::uintptr_t Offset = 0;
};
TRaiseSite RaiseSite(const void* address);

} // namespace host
} // namespace poparser::platform
