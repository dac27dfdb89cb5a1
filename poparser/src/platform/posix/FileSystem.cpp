// POSIX file-system steps of the tool: the existence test and putting a new
// catalogue in place with a backup of the old one.
//
// At every moment, a crash included, the old content is at the catalogue or the backup
// path, and whatever stands at the catalogue path is its complete old or complete new
// content. The backup is a hard link where the file system allows it, so the catalogue
// path is never empty; otherwise the catalogue is renamed to the backup name (until the
// new file takes its place the catalogue path is then empty) and renamed back if the
// new file cannot take its place. The directory is flushed to disk after the backup
// exists and again after the new file is in place, so that a power cut cannot undo the
// backup while keeping the replacement.
#include "PosixSupport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace poparser::platform {
namespace {

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

std::u16string Reason(int error)
{
    return SystemErrorText(error);
}

bool IsDirectory(const std::filesystem::path& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A rename that never replaces what stands at the new name, where the system and the
// file system support that (Linux's renameat2); elsewhere a plain rename. 0 or errno.
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Flushes the folder's entries to disk; 0 or errno. EINVAL: the file system cannot
// sync a folder, and there is nothing more to be done.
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

std::filesystem::path FolderOf(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

TReplaceResult Failed(std::u16string problem)
{
    return TReplaceResult{false, std::move(problem)};
}

} // namespace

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

TReplaceResult ReplaceWithBackup(const std::filesystem::path& catalogue, const std::filesystem::path& newPath,
                                 const std::filesystem::path& backupPath)
{
    const std::u16string unchanged =
        detail::Format(u" The catalogue \"%s\" is unchanged; the new content is in \"%s\".",
                       {Show(catalogue), Show(newPath)});

    if (unlink(backupPath.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        if (IsDirectory(backupPath))
            return Failed(detail::Format(u"Cannot make the backup \"%s\": a directory stands at that name.%s",
                                         {Show(backupPath), unchanged}));
        return Failed(detail::Format(u"Cannot delete the old backup \"%s\": %s.%s",
                                     {Show(backupPath), Reason(error), unchanged}));
    }

    // Any failure to link (no hard links on this file system, a link count at its
    // limit, a protected file) leaves the rename; what the rename reports is the reason.
    bool renamed = false;
    if (link(catalogue.c_str(), backupPath.c_str()) != 0) {
        if (const int error = RenameNoReplace(catalogue, backupPath); error != 0)
            return Failed(detail::Format(u"Cannot make the backup \"%s\": %s.%s",
                                         {Show(backupPath), Reason(error), unchanged}));
        renamed = true;
    }

    // Gives the catalogue its name back after a rename-made backup; the text that says
    // where the old and the new content now are.
    auto restore = [&]() -> std::u16string {
        if (!renamed)
            return unchanged;
        if (const int error = RenameNoReplace(backupPath, catalogue); error != 0)
            return detail::Format(
                u" Moving the backup back failed too: %s. The old content is in \"%s\", the new "
                u"content in \"%s\"; nothing stands at \"%s\".",
                {Reason(error), Show(backupPath), Show(newPath), Show(catalogue)});
        return unchanged;
    };

    const std::filesystem::path folder = FolderOf(catalogue);
    if (const int error = SyncFolder(folder); error != 0) {
        const std::u16string problem =
            detail::Format(u"Cannot flush the directory \"%s\" to disk after making the backup \"%s\": %s.",
                           {Show(folder), Show(backupPath), Reason(error)});
        return Failed(problem + restore());
    }

    if (rename(newPath.c_str(), catalogue.c_str()) != 0) {
        const int error = errno;
        const std::u16string problem = detail::Format(u"Cannot put the new content in place of \"%s\": %s.",
                                                      {Show(catalogue), Reason(error)});
        return Failed(problem + restore());
    }

    if (const int error = SyncFolder(folder); error != 0)
        return TReplaceResult{
            true,
            detail::Format(u"Cannot flush the directory \"%s\" to disk: %s. The new content is in \"%s\" and "
                           u"the old content in \"%s\", but a power cut now could still undo that.",
                           {Show(folder), Reason(error), Show(catalogue), Show(backupPath)})};
    return TReplaceResult{true, {}};
}

} // namespace poparser::platform
