// POSIX: the file a catalogue path reaches through symbolic links, and the lock of one
// run at a time.
//
// The lock is flock() on the catalogue file itself, so it needs no name of its own and
// the kernel drops it with the last descriptor, when the process dies too. A lock on a
// file follows the file, not its name, and the replacement puts another file under the
// catalogue's name; two things keep the lock on whatever the name holds:
//   - before the move, the run also locks the new file (Extend), so from the moment
//     of the move the name holds a file that is locked as well;
//   - a run that got its lock checks that the name still holds the file it locked: a
//     run that opened the old file just before another run moved the new one in place
//     gets that old file's lock once the other run has ended, and must then start over
//     with the file that the name holds now.
// A folder-wide lock would keep runs on different catalogues of one folder apart, and
// a lock file beside the catalogue would be a name that a crash could leave behind.
#include "../Catalogue.h"
#include "../../Internal.h"
#include "../Platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace poparser::platform {
namespace {

// Each new attempt means that another run has replaced the catalogue meanwhile; past
// this many, runs are still coming one after another, and this one gives way.
constexpr int kAttempts = 100;

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

void CloseQuietly(std::intptr_t& handle)
{
    if (handle >= 0)
        close(static_cast<int>(handle));
    handle = -1;
}

enum class TLockResult { Locked, Busy, Unavailable };

TLockResult LockExclusive(int fd)
{
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        // Any other refusal (ENOLCK, or EBADF where NFS stands in for flock with
        // record locks, which want a file open for writing) means that this file
        // system keeps no locks for the file: no run can lock it, and a lock that
        // nobody can take keeps nobody out.
        return errno == EWOULDBLOCK ? TLockResult::Busy : TLockResult::Unavailable;
    }
    return TLockResult::Locked;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name still holds the file open at fd; false too when nothing stands at
// the name any more. Raises EInOutError when that cannot be found out.
bool StillNamed(int fd, const std::filesystem::path& path)
{
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0) {
        if (stat(path.c_str(), &named) == 0)
            return SameFile(held, named);
        if (errno == ENOENT)
            return false;
    }
    const int error = errno;
    throw EInOutError(error, detail::Format(Translate(u"Cannot lock the catalogue \"%s\": %s."),
                                            {Show(path), SystemErrorText(error)}));
}

} // namespace

std::filesystem::path CatalogueTarget(const std::filesystem::path& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        // Gone since the existence test, or a name the system refuses: loading finds
        // out and says so in its own words.
        if (errno == ENOENT || errno == ENAMETOOLONG)
            return path;
        throw Exception(detail::Format(Translate(u"Cannot read the attributes of \"%s\": %s."),
                                       {Show(path), SystemErrorText(errno)}));
    }
    if (!S_ISLNK(info.st_mode))
        return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        throw Exception(detail::Format(Translate(u"Cannot follow the symbolic link \"%s\": %s."),
                                       {Show(path), SystemErrorText(errno)}));
    return std::filesystem::path(resolved.get());
}

TCatalogueLock::TCatalogueLock(std::function<void()> betweenOpenAndLock)
    : FBetweenOpenAndLock(std::move(betweenOpenAndLock))
{
}

TCatalogueLock::~TCatalogueLock()
{
    CloseQuietly(FNewHandle);
    CloseQuietly(FHandle);
}

TCatalogueLock::TOutcome TCatalogueLock::Take(const std::filesystem::path& path)
{
    CloseQuietly(FNewHandle);
    CloseQuietly(FHandle);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Without O_NONBLOCK, opening a FIFO put at the name would wait for a writer;
        // loading refuses whatever is no regular file.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            // The failure that loading gives for a catalogue it cannot open, in its own
            // words where it has any (a name too long), with the system's reason.
            const int error = errno;
            TInputFile loading;
            if (!loading.Open(path))
                loading.Close();
            throw NotOpenFailure(error);
        }
        FHandle = fd;
        if (FBetweenOpenAndLock)
            FBetweenOpenAndLock();
        switch (LockExclusive(fd)) {
        case TLockResult::Busy:
            CloseQuietly(FHandle);
            return TOutcome::Busy;
        case TLockResult::Unavailable:
            return TOutcome::Taken;
        case TLockResult::Locked:
            break;
        }
        if (StillNamed(fd, path))
            return TOutcome::Taken;
        CloseQuietly(FHandle);
    }
    return TOutcome::Busy;
}

std::u16string TCatalogueLock::Extend(const std::filesystem::path& catalogue,
                                      const std::filesystem::path& newPath)
{
    CloseQuietly(FNewHandle);
    const auto failed = [&](std::u16string_view reason) {
        return detail::Format(Translate(u"Cannot lock the new content \"%s\": %s."),
                              {Show(newPath), reason}) +
               u" " + CatalogueUnchanged(catalogue, newPath);
    };
    const int fd = open(newPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return failed(SystemErrorText(errno));
    FNewHandle = fd;
    // Nobody else knows the new file yet: it can only be busy if something is wrong.
    if (LockExclusive(fd) == TLockResult::Busy)
        return failed(SystemErrorText(EWOULDBLOCK));
    return {};
}

} // namespace poparser::platform
