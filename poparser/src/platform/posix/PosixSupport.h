// What the POSIX side of the platform layer shares. Linux and glibc extensions are
// used only behind feature tests, with a POSIX way beside each.
#pragma once

#include "../../Internal.h"
#include "../Platform.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <unistd.h>

namespace poparser::platform::posix {

// Writes all size bytes to fd, again after an interruption by a signal; 0 or errno
// (EIO when the system writes nothing). Safe in a signal handler.
inline int WriteAll(int fd, const char* data, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The running executable's path: absolute where the system tells it (Linux), otherwise
// as the program was started, which may be relative or a bare name; empty when unknown.
std::filesystem::path ExecutablePath();

} // namespace poparser::platform::posix
