// Linux: each block written is handed to the disk at once (sync_file_range), so that
// the disk works while the writer makes the next blocks. An asynchronous fdatasync on
// top would cost more than it saves: its queue cannot be let go of, even at exit,
// without waiting some 40 ms for the kernel to retire it.
#include "../Platform.h"

#include <fcntl.h>
#include <unistd.h>

namespace poparser::platform {

void FlushAhead(std::intptr_t handle, std::size_t count) noexcept
{
    const int fd = static_cast<int>(handle);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(count))
        sync_file_range(fd, end - static_cast<off_t>(count), static_cast<off_t>(count),
                        SYNC_FILE_RANGE_WRITE);
}

} // namespace poparser::platform
