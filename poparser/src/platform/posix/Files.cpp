// POSIX files for loading and saving: a reader that accepts only regular files and
// never blocks on opening, and a buffered writer that never writes through a symbolic
// link, checks every step and flushes the file to disk before it closes it.
#include "PosixSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace poparser::platform {
namespace {

int Descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// With control characters escaped: a file name must not drive the terminal or forge
// lines of the report.
std::u16string FileText(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(FullPath(path)));
}

// A file failure in the form "<what> "%s". %s": the full path, then the reason.
std::u16string FileFailure(std::u16string_view message, const std::filesystem::path& path,
                           std::u16string_view reason)
{
    return detail::Format(Translate(message), {FileText(path), reason});
}

std::u16string CreateFailure(const std::filesystem::path& path, std::u16string_view reason)
{
    return detail::Format(Translate(u"Cannot create file \"%s\". %s"), {FileText(path), reason});
}

// close() is not retried on EINTR: Linux releases the descriptor whatever it reports.
int CloseDescriptor(int fd)
{
    if (close(fd) == 0 || errno == EINTR)
        return 0;
    return errno;
}

bool ClearNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

} // namespace

// --- TInputFile ------------------------------------------------------------------

TInputFile::~TInputFile()
{
    if (IsOpen())
        CloseDescriptor(Descriptor(FHandle));
}

bool TInputFile::Open(const std::filesystem::path& path, TLongNames)
{
    if (IsOpen())
        Close();
    FPath = path;
    FLastError = 0;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        FLastError = errno;
        if (FLastError == ENAMETOOLONG)
            throw EInOutError(ioInvalidFileName,
                              FileFailure(u"Cannot open file \"%s\". %s", path, SystemErrorText(FLastError)));
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        CloseDescriptor(fd);
        throw EInOutError(error, FileFailure(u"Cannot open file \"%s\". %s", path, SystemErrorText(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        CloseDescriptor(fd);
        throw EInOutError(ioFileNotOpenForInput, FileFailure(u"Cannot read file \"%s\". %s", path,
                                                             Translate(u"Not a regular file")));
    }
    if (!ClearNonBlocking(fd)) {
        const int error = errno;
        CloseDescriptor(fd);
        throw EInOutError(error, FileFailure(u"Cannot open file \"%s\". %s", path, SystemErrorText(error)));
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FHandle = fd;
    return true;
}

std::size_t TInputFile::Read(char* buffer, std::size_t capacity)
{
    if (!IsOpen())
        throw EInOutError(ioFileNotOpenForInput);
    while (true) {
        const ssize_t n = read(Descriptor(FHandle), buffer, capacity);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR) {
            FLastError = errno;
            const std::u16string reason = SystemErrorText(FLastError);
            throw EInOutError(FLastError, FileFailure(u"Cannot read file \"%s\". %s", FPath, reason), reason);
        }
    }
}

void TInputFile::Close()
{
    if (!IsOpen())
        throw NotOpenFailure(FLastError);
    const int error = CloseDescriptor(Descriptor(FHandle));
    FHandle = -1;
    if (error != 0) {
        FLastError = error;
        throw EInOutError(error, FileFailure(u"Cannot close file \"%s\". %s", FPath, SystemErrorText(error)));
    }
}

// --- TOutputFile -----------------------------------------------------------------

void TOutputFile::Create(const std::filesystem::path& path, const TSaveOptions& options)
{
    if (FHandle >= 0) {
        CloseDescriptor(Descriptor(FHandle));
        FHandle = -1;
    }
    FPath = path;
    FLastError = 0;
    FUsed = 0;
    FKeepAttributes = !options.AttributesFrom.empty();

    int fd;
    if (FKeepAttributes) {
        struct stat source;
        if (stat(options.AttributesFrom.c_str(), &source) != 0) {
            const int error = errno;
            throw EFCreateError(
                CreateFailure(path, FileFailure(u"Cannot read the attributes of \"%s\". %s",
                                                options.AttributesFrom, SystemErrorText(error))));
        }
        FMode = source.st_mode & 07777;
        FOwner = source.st_uid;
        FGroup = source.st_gid;
        FRightsFrom = options.AttributesFrom;
        // Whatever stands at the path goes, so that nothing is written through another
        // name (a symbolic link, a hard link to some other file); a directory stays and
        // makes creation fail.
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            throw EFCreateError(CreateFailure(path, SystemErrorText(errno)));
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw EFCreateError(CreateFailure(path, SystemErrorText(errno)));
    } else {
        // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused below.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                  0666);
        if (fd < 0)
            throw EFCreateError(CreateFailure(path, SystemErrorText(errno)));
        struct stat info;
        std::u16string problem;
        if (fstat(fd, &info) != 0)
            problem = SystemErrorText(errno);
        else if (!S_ISREG(info.st_mode))
            problem = Translate(u"Not a regular file");
        else if (!ClearNonBlocking(fd))
            problem = SystemErrorText(errno);
        if (!problem.empty()) {
            CloseDescriptor(fd);
            throw EFCreateError(CreateFailure(path, problem));
        }
    }
    FHandle = fd;
    if (!FBuffer)
        FBuffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

bool TOutputFile::WriteAll(const char* data, std::size_t count)
{
    if (const int error = posix::WriteAll(Descriptor(FHandle), data, count); error != 0) {
        FLastError = error;
        return false;
    }
    return true;
}

std::u16string TOutputFile::Failure(std::u16string_view message, int error) const
{
    return FileFailure(message, FPath, SystemErrorText(error));
}

void TOutputFile::GiveOwner()
{
    const int fd = Descriptor(FHandle);
    struct stat info;
    if (fstat(fd, &info) != 0)
        throw Exception(Failure(u"Cannot read the attributes of file \"%s\". %s", errno));
    // Only root may give a file away, and a group only to one of the user's own groups;
    // what is not permitted stays as created.
    auto permitted = [](int error) { return error == EPERM || error == EINVAL; };
    bool ownerKept = info.st_uid == FOwner;
    bool groupKept = info.st_gid == FGroup;
    if (!ownerKept && fchown(fd, FOwner, FGroup) == 0) {
        ownerKept = groupKept = true;
    } else if (!ownerKept && !permitted(errno)) {
        throw Exception(Failure(u"Cannot set the owner of file \"%s\". %s", errno));
    }
    if (!groupKept) {
        if (fchown(fd, static_cast<uid_t>(-1), FGroup) == 0)
            groupKept = true;
        else if (!permitted(errno))
            throw Exception(Failure(u"Cannot set the group of file \"%s\". %s", errno));
    }
    // A set-user or set-group bit is never carried to a file of another owner.
    if (!ownerKept)
        FMode &= ~std::uint32_t{S_ISUID};
    if (!groupKept)
        FMode &= ~std::uint32_t{S_ISGID};
}

// After the access control list: the mode sets the list's mask to the catalogue's group
// bits, which are its mask.
void TOutputFile::GiveMode()
{
    if (fchmod(Descriptor(FHandle), static_cast<mode_t>(FMode)) != 0)
        throw Exception(Failure(u"Cannot set the permissions of file \"%s\". %s", errno));
}

// EINVAL: a file system that cannot sync; there is nothing more to be done.
int TOutputFile::SyncToDisk() noexcept
{
    return fsync(Descriptor(FHandle)) != 0 && errno != EINVAL ? errno : 0;
}

int TOutputFile::CloseFile() noexcept
{
    const int fd = Descriptor(FHandle);
    FHandle = -1;
    return CloseDescriptor(fd);
}

void TOutputFile::Discard() noexcept
{
    struct stat held;
    struct stat named;
    if (fstat(Descriptor(FHandle), &held) == 0 && lstat(FPath.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        unlink(FPath.c_str());
    CloseFile();
}

} // namespace poparser::platform
