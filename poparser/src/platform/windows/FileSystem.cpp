// Windows file-system steps of the tool: the existence test, deletion, and putting a
// new catalogue in place with a backup of the old one.
//
// The replacement keeps two promises at every moment: the catalogue path holds the
// complete old or the complete new content, and the old content is at the catalogue
// or the backup path. The backup is a hard link where the volume allows it, so the
// catalogue path is never empty; otherwise the catalogue is moved to the backup name
// and moved back if the new file cannot take its place. The new file replaces the
// catalogue in one move written through to disk.
//
// A read-only catalogue stays read-only: the new file was created with the attribute,
// and since a move over a read-only file is refused, the attribute is taken off the
// old file for the move and given back to the backup afterwards (with a hard link,
// catalogue and backup are one file until the move).
#include "WinSupport.h"

namespace poparser::platform {
namespace windows {

DWORD DeleteEntry(const std::filesystem::path& path, DWORD attributes)
{
    if (DeleteFileW(path.c_str()))
        return 0;
    const DWORD error = GetLastError();
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return error;
    constexpr DWORD kLinkToFolder = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if ((attributes & kLinkToFolder) == kLinkToFolder)
        return RemoveDirectoryW(path.c_str()) ? 0 : GetLastError();
    if (error != ERROR_ACCESS_DENIED ||
        (attributes & (FILE_ATTRIBUTE_READONLY | kLinkToFolder)) != FILE_ATTRIBUTE_READONLY)
        return error;
    if (!SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
        return error;
    if (DeleteFileW(path.c_str()))
        return 0;
    const DWORD retried = GetLastError();
    SetFileAttributesW(path.c_str(), attributes);
    return retried;
}

} // namespace windows

namespace {

using namespace windows;

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

std::u16string Reason(DWORD error)
{
    return SystemErrorText(static_cast<int>(error));
}

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

TReplaceResult Failed(std::u16string problem)
{
    return TReplaceResult{false, std::move(problem)};
}

} // namespace

bool FileExists(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (IsMissing(GetLastError()))
            return false;
        // Attributes can be out of reach (a file in use by the system, a folder that
        // may be listed but not opened) while a search still finds the entry.
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(path.c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        FindClose(search);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        // A link exists when its target does: it can be opened, or is only in use.
        const HANDLE target =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (target != INVALID_HANDLE_VALUE) {
            CloseHandle(target);
            return true;
        }
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

TReplaceResult ReplaceWithBackup(const std::filesystem::path& catalogue, const std::filesystem::path& newPath,
                                 const std::filesystem::path& backupPath)
{
    const std::u16string unchanged =
        detail::Format(u" The catalogue \"%s\" is unchanged; the new content is in \"%s\".",
                       {Show(catalogue), Show(newPath)});

    // Whatever stands at the backup name goes, but a folder.
    const DWORD backupAttributes = GetFileAttributesW(backupPath.c_str());
    const DWORD backupError = backupAttributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    if (backupAttributes != INVALID_FILE_ATTRIBUTES &&
        (backupAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
            FILE_ATTRIBUTE_DIRECTORY)
        return Failed(detail::Format(u"Cannot make the backup \"%s\": a directory stands at that name.%s",
                                     {Show(backupPath), unchanged}));
    if (backupAttributes != INVALID_FILE_ATTRIBUTES || !IsMissing(backupError)) {
        if (const DWORD error = DeleteEntry(backupPath, backupAttributes); error != 0 && !IsMissing(error))
            return Failed(detail::Format(u"Cannot delete the old backup \"%s\": %s.%s",
                                         {Show(backupPath), Reason(error), unchanged}));
    }

    const DWORD catalogueAttributes = GetFileAttributesW(catalogue.c_str());
    const bool readOnly = catalogueAttributes != INVALID_FILE_ATTRIBUTES &&
                          (catalogueAttributes & FILE_ATTRIBUTE_READONLY) != 0;

    // Any failure to link (no hard links on this volume, a link count at its limit)
    // leaves the move; what the move reports is the reason.
    bool renamed = false;
    if (!CreateHardLinkW(backupPath.c_str(), catalogue.c_str(), nullptr)) {
        if (!MoveFileW(catalogue.c_str(), backupPath.c_str()))
            return Failed(detail::Format(u"Cannot make the backup \"%s\": %s.%s",
                                         {Show(backupPath), Reason(GetLastError()), unchanged}));
        renamed = true;
    }

    const bool attributeOff =
        !renamed && readOnly &&
        SetFileAttributesW(catalogue.c_str(), catalogueAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});

    if (!MoveFileExW(newPath.c_str(), catalogue.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        const std::u16string problem = detail::Format(u"Cannot put the new content in place of \"%s\": %s.",
                                                      {Show(catalogue), Reason(error)});
        if (attributeOff)
            SetFileAttributesW(catalogue.c_str(), catalogueAttributes);
        if (!renamed)
            return Failed(problem + unchanged);
        // Gives the catalogue its name back after a move-made backup.
        if (!MoveFileW(backupPath.c_str(), catalogue.c_str()))
            return Failed(
                problem +
                detail::Format(u" Moving the backup back failed too: %s. The old content is in \"%s\", the "
                               u"new content in \"%s\"; nothing stands at \"%s\".",
                               {Reason(GetLastError()), Show(backupPath), Show(newPath), Show(catalogue)}));
        return Failed(problem + unchanged);
    }
    // The backup keeps the old file's attributes; failing to give them back loses no
    // content, so it is not worth a failed run.
    if (attributeOff)
        SetFileAttributesW(backupPath.c_str(), catalogueAttributes);
    return TReplaceResult{true, {}};
}

} // namespace poparser::platform
