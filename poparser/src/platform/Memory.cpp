// The allocator's starting top pad as glibc reads it from the environment: a pure
// function, the same on every host. The heap growth that uses it is the host's own
// (posix/Memory.cpp; none on Windows).
#include "Platform.h"

#include <limits>
#include <string_view>

namespace poparser::platform {
namespace {

constexpr std::size_t kDefaultTopPad = 128 * 1024; // mallopt(3)

// A number as glibc reads its tunables: blanks skipped, then 0x hexadecimal, 0 octal or
// decimal digits up to the first other character; no digits at all read as 0.
std::size_t ReadTopPad(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '0') {
        base = 8;
    }
    std::size_t value = 0;
    for (const char c : text) {
        unsigned digit = base;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        if (digit >= base)
            break;
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / base)
            return std::numeric_limits<std::size_t>::max();
        value = value * base + digit;
    }
    return value;
}

// The last glibc.malloc.top_pad of a colon-separated GLIBC_TUNABLES list, as glibc
// applies them in order.
bool TunedTopPad(std::string_view tunables, std::size_t& value)
{
    constexpr std::string_view kName = "glibc.malloc.top_pad=";
    bool found = false;
    while (!tunables.empty()) {
        const std::size_t colon = tunables.find(':');
        const std::string_view item = tunables.substr(0, colon);
        if (item.substr(0, kName.size()) == kName) {
            value = ReadTopPad(item.substr(kName.size()));
            found = true;
        }
        if (colon == std::string_view::npos)
            break;
        tunables.remove_prefix(colon + 1);
    }
    return found;
}

} // namespace

std::size_t StartingTopPad(const char* tunables, const char* legacy)
{
    std::size_t value = 0;
    if (tunables != nullptr && TunedTopPad(tunables, value))
        return value;
    if (legacy != nullptr)
        return ReadTopPad(legacy);
    return kDefaultTopPad;
}

} // namespace poparser::platform
