// Windows file-system steps of the tool: the existence test, deletion, and the
// primitives of putting a new catalogue in place (their order is the same on every
// host). The new file replaces the catalogue in one move written through to disk, so
// the folder needs no flush of its own.
//
// A read-only catalogue stays read-only: the new file was created with the attribute,
// and since a move over a read-only file is refused, the attribute is taken off the
// old file for the move and given back to the backup afterwards (with a hard link,
// catalogue and backup are one file until the move).
#include "../ReplacementSteps.h"
#include "WinSupport.h"

namespace poparser::platform {
namespace windows {

DWORD DeleteEntry(const std::filesystem::path& path, DWORD attributes)
{
    if (DeleteFileW(SystemPath(path).c_str()))
        return 0;
    const DWORD error = GetLastError();
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return error;
    constexpr DWORD kLinkToFolder = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
    if ((attributes & kLinkToFolder) == kLinkToFolder)
        return RemoveDirectoryW(SystemPath(path).c_str()) ? 0 : GetLastError();
    if (error != ERROR_ACCESS_DENIED ||
        (attributes & (FILE_ATTRIBUTE_READONLY | kLinkToFolder)) != FILE_ATTRIBUTE_READONLY)
        return error;
    if (!SetFileAttributesW(SystemPath(path).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}))
        return error;
    if (DeleteFileW(SystemPath(path).c_str()))
        return 0;
    const DWORD retried = GetLastError();
    SetFileAttributesW(SystemPath(path).c_str(), attributes);
    return retried;
}

} // namespace windows

namespace {

using namespace windows;

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

int Code(DWORD error)
{
    return static_cast<int>(error);
}

} // namespace

bool FileExists(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (IsMissing(GetLastError()))
            return false;
        // Attributes can be out of reach (a file in use by the system, a folder that
        // may be listed but not opened) while a search still finds the entry.
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(SystemPath(path).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        FindClose(search);
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return false;
        // A link exists when its target does: it can be opened, or is only in use.
        const HANDLE target = CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        if (target != INVALID_HANDLE_VALUE) {
            CloseHandle(target);
            return true;
        }
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace steps {

TRemoval RemoveFile(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && IsMissing(GetLastError()))
        return {};
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
        return {Code(ERROR_DIRECTORY), true};
    if (const DWORD error = DeleteEntry(path, attributes); error != 0 && !IsMissing(error))
        return {Code(error), false};
    return {};
}

int HardLink(const std::filesystem::path& existing, const std::filesystem::path& link)
{
    return CreateHardLinkW(SystemPath(link).c_str(), SystemPath(existing).c_str(), nullptr)
               ? 0
               : Code(GetLastError());
}

int MoveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return MoveFileW(SystemPath(from).c_str(), SystemPath(to).c_str()) ? 0 : Code(GetLastError());
}

int MoveOver(const std::filesystem::path& from, const std::filesystem::path& to,
             const std::filesystem::path& linkedBackup)
{
    const DWORD attributes = GetFileAttributesW(SystemPath(to).c_str());
    const bool attributeOff =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(SystemPath(to).c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (!MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        if (attributeOff)
            SetFileAttributesW(SystemPath(to).c_str(), attributes);
        return Code(error);
    }
    // The backup keeps the old file's attributes; failing to give them back loses no
    // content, so it is not worth a failed run.
    if (attributeOff && !linkedBackup.empty())
        SetFileAttributesW(SystemPath(linkedBackup).c_str(), attributes);
    return 0;
}

int SyncFolder(const std::filesystem::path&)
{
    return 0;
}

} // namespace steps
} // namespace poparser::platform
