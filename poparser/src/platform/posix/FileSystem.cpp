// POSIX file-system steps of the tool: the existence test and the primitives of
// putting a new catalogue in place (their order is the same on every host).
#include "../ReplacementSteps.h"
#include "PosixSupport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace poparser::platform {

bool FileExists(const std::filesystem::path& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode);
    // Only a path that is not there is not found. When the attributes cannot be read
    // for another reason (an I/O error, no search permission, a name too long), the
    // path is taken as existing, so that loading tries it and reports why it fails.
    return errno != ENOENT && errno != ENOTDIR && errno != ELOOP;
}

namespace steps {

TRemoval RemoveFile(const std::filesystem::path& path)
{
    if (unlink(path.c_str()) == 0 || errno == ENOENT)
        return {};
    const int error = errno;
    struct stat info;
    return {error, lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)};
}

int HardLink(const std::filesystem::path& existing, const std::filesystem::path& link)
{
    return ::link(existing.c_str(), link.c_str()) == 0 ? 0 : errno;
}

// Linux's renameat2 where the system and the file system support it; elsewhere a plain
// rename, which the caller uses only where nothing should stand at the new name.
int MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The permission bits belong to the file, not to its name: nothing to carry over.
int MoveOver(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path&)
{
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// EINVAL: the file system cannot sync a folder, and there is nothing more to be done.
int SyncFolder(const std::filesystem::path& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    close(fd);
    return error;
}

} // namespace steps
} // namespace poparser::platform
