// Linux: the flushes ahead of a file being written. Each block written is handed to the
// disk at once (sync_file_range), and every few blocks an asynchronous fdatasync runs
// in a kernel worker, so that the disk works while the writer makes the next blocks
// and the flush that closes the file has little left to do. Only hints: whatever fails
// here, the closing flush finds and reports.
#include "../Platform.h"

#include <ctime>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace poparser::platform {
namespace {

int Descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

void StartWriteback(int fd, std::size_t count)
{
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(count))
        sync_file_range(fd, end - static_cast<off_t>(count), static_cast<off_t>(count),
                        SYNC_FILE_RANGE_WRITE);
}

} // namespace

TFlushAhead::~TFlushAhead()
{
    Stop();
}

void TFlushAhead::Written(std::intptr_t handle, std::size_t count) noexcept
{
    StartWriteback(Descriptor(handle), count);
    if (FUnavailable)
        return;
    FUnflushed += count;
    if (FUnflushed < kStep)
        return;
    if (FPending) {
        io_event done;
        timespec noWait{0, 0};
        if (syscall(SYS_io_getevents, static_cast<aio_context_t>(FQueue), 0L, 1L, &done, &noWait) != 1)
            return; // still under way: the next one waits for a later block
        FPending = false;
    }
    if (FHandle < 0) {
        aio_context_t queue = 0;
        if (syscall(SYS_io_setup, 1U, &queue) != 0) {
            FUnavailable = true;
            return;
        }
        FQueue = queue;
        // A description of its own, opened through the descriptor rather than a name:
        // the same file, whatever has happened to its name meanwhile.
        const std::string self = "/proc/self/fd/" + std::to_string(Descriptor(handle));
        const int fd = open(self.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Stop();
            FUnavailable = true;
            return;
        }
        FHandle = fd;
    }
    iocb request{};
    request.aio_fildes = static_cast<std::uint32_t>(FHandle);
    request.aio_lio_opcode = IOCB_CMD_FDSYNC;
    iocb* requests[] = {&request};
    if (syscall(SYS_io_submit, static_cast<aio_context_t>(FQueue), 1L, requests) != 1) {
        FUnavailable = true;
        return;
    }
    FPending = true;
    FUnflushed = 0;
}

void TFlushAhead::Stop() noexcept
{
    // Destroying the queue waits for the flush under way, which holds the file.
    if (FQueue != 0)
        syscall(SYS_io_destroy, static_cast<aio_context_t>(FQueue));
    // Not retried on EINTR: Linux releases the descriptor whatever close reports.
    if (FHandle >= 0)
        close(Descriptor(FHandle));
    FQueue = 0;
    FHandle = -1;
    FUnflushed = 0;
    FPending = false;
    FUnavailable = false;
}

} // namespace poparser::platform
