// Windows files for loading and saving: a reader that accepts only disk files and
// keeps writers out while it reads, and a buffered writer that never writes through a
// link, checks every step and flushes the file to disk before it closes it. Paths stay
// UTF-16 throughout (the W functions only).
#include "WinSupport.h"

namespace poparser::platform {
namespace {

using namespace windows;

constexpr DWORD kMaxTransfer = DWORD{1} << 30;
// The longest file name that loading accepts, the classic Windows path limit.
constexpr std::size_t kMaxLoadPath = 259;

std::u16string FileText(const std::filesystem::path& path)
{
    return PathToText(FullPath(path));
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

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Removes what stands at path so that a new file can be created there: a file or a
// link to a file, or a link to a folder (the link itself, never its target). A real
// folder stays, and creating the file then fails. 0 or the system's error.
DWORD RemoveExisting(const std::filesystem::path& path)
{
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return IsMissing(error) ? 0 : error;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    return DeleteEntry(path, attributes);
}

bool CloseQuietly(std::intptr_t handle)
{
    return CloseHandle(ToHandle(handle)) != 0;
}

} // namespace

// --- TInputFile ------------------------------------------------------------------

TInputFile::~TInputFile()
{
    if (IsOpen())
        CloseQuietly(FHandle);
}

bool TInputFile::Open(const std::filesystem::path& path, TLongNames longNames)
{
    if (IsOpen())
        Close();
    FPath = path;
    FLastError = 0;
    if (longNames == TLongNames::Refused && path.native().size() > kMaxLoadPath)
        throw EInOutError(ioInvalidFileName, FileFailure(u"Cannot open file \"%s\". %s", path,
                                                         SystemErrorText(ERROR_FILENAME_EXCED_RANGE)));
    // Other processes may read the file while it is loaded, but not change it.
    const HANDLE handle =
        CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        FLastError = LastErrorCode();
        if (FLastError == ERROR_FILENAME_EXCED_RANGE)
            throw EInOutError(ioInvalidFileName,
                              FileFailure(u"Cannot open file \"%s\". %s", path, SystemErrorText(FLastError)));
        return false;
    }
    // A device (CON, NUL, a serial port) or a pipe is no catalogue.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw EInOutError(ioFileNotOpenForInput, FileFailure(u"Cannot read file \"%s\". %s", path,
                                                             Translate(u"Not a regular file")));
    }
    FHandle = FromHandle(handle);
    return true;
}

std::size_t TInputFile::Read(char* buffer, std::size_t capacity)
{
    if (!IsOpen())
        throw EInOutError(ioFileNotOpenForInput);
    const DWORD wanted = capacity < kMaxTransfer ? static_cast<DWORD>(capacity) : kMaxTransfer;
    DWORD n = 0;
    if (!ReadFile(ToHandle(FHandle), buffer, wanted, &n, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return 0;
        FLastError = static_cast<int>(error);
        const std::u16string reason = SystemErrorText(FLastError);
        throw EInOutError(FLastError, FileFailure(u"Cannot read file \"%s\". %s", FPath, reason), reason);
    }
    return n;
}

void TInputFile::Close()
{
    if (!IsOpen())
        throw NotOpenFailure(FLastError);
    const bool closed = CloseQuietly(FHandle);
    FHandle = -1;
    if (!closed) {
        FLastError = LastErrorCode();
        throw EInOutError(FLastError,
                          FileFailure(u"Cannot close file \"%s\". %s", FPath, SystemErrorText(FLastError)));
    }
}

// --- TOutputFile -----------------------------------------------------------------

void TOutputFile::Create(const std::filesystem::path& path, const TSaveOptions& options)
{
    if (FHandle >= 0) {
        CloseQuietly(FHandle);
        FHandle = -1;
    }
    FPath = path;
    FLastError = 0;
    FUsed = 0;
    FKeepAttributes = !options.AttributesFrom.empty();
    FMode = 0;

    DWORD disposition = CREATE_ALWAYS;
    if (FKeepAttributes) {
        const DWORD attributes = GetFileAttributesW(SystemPath(options.AttributesFrom).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            throw EFCreateError(
                CreateFailure(path, FileFailure(u"Cannot read the attributes of \"%s\". %s",
                                                options.AttributesFrom, SystemErrorText(LastErrorCode()))));
        FMode = attributes & FILE_ATTRIBUTE_READONLY;
        FRightsFrom = options.AttributesFrom;
        // Whatever stands at the path goes, so that nothing is written through another
        // name (a link, a hard link to some other file).
        if (const DWORD error = RemoveExisting(path); error != 0)
            throw EFCreateError(CreateFailure(path, SystemErrorText(static_cast<int>(error))));
        disposition = CREATE_NEW;
    } else {
        // Truncating would write through a link to its target: a link goes first.
        const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (const DWORD error = RemoveExisting(path); error != 0)
                throw EFCreateError(CreateFailure(path, SystemErrorText(static_cast<int>(error))));
            disposition = CREATE_NEW;
        }
    }
    // No sharing while the file is written; the access control list is set through the
    // handle before it is closed.
    // DELETE: a file created anew that cannot be completed is removed through its handle.
    const DWORD access =
        GENERIC_READ | GENERIC_WRITE | (FKeepAttributes ? DWORD{WRITE_DAC | DELETE} : DWORD{0});
    const HANDLE handle = CreateFileW(SystemPath(path).c_str(), access, 0, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw EFCreateError(CreateFailure(path, SystemErrorText(LastErrorCode())));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw EFCreateError(CreateFailure(path, Translate(u"Not a regular file")));
    }
    FHandle = FromHandle(handle);
    if (!FBuffer)
        FBuffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

bool TOutputFile::WriteAll(const char* data, std::size_t count)
{
    if (const DWORD error = windows::WriteAll(ToHandle(FHandle), data, count); error != 0) {
        FLastError = static_cast<int>(error);
        return false;
    }
    return true;
}

std::u16string TOutputFile::Failure(std::u16string_view message, int error) const
{
    return FileFailure(message, FPath, SystemErrorText(error));
}

// The owner comes with the security descriptor, which CopyAccessRights carries over.
void TOutputFile::GiveOwner() {}

void TOutputFile::GiveMode()
{
    if (FMode == 0)
        return;
    // Set through the open handle: the file is still ours alone.
    const HANDLE handle = ToHandle(FHandle);
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
        throw Exception(Failure(u"Cannot read the attributes of file \"%s\". %s", LastErrorCode()));
    // Zero times are left as they are; FILE_ATTRIBUTE_NORMAL stands only alone.
    info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
    info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
    info.FileAttributes = (info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FMode;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info))
        throw Exception(Failure(u"Cannot set the attributes of file \"%s\". %s", LastErrorCode()));
}

int TOutputFile::SyncToDisk() noexcept
{
    return FlushFileBuffers(ToHandle(FHandle)) ? 0 : LastErrorCode();
}

int TOutputFile::CloseFile() noexcept
{
    const std::intptr_t handle = FHandle;
    FHandle = -1;
    return CloseQuietly(handle) ? 0 : LastErrorCode();
}

// Deleted through the handle, so that only this file goes, whatever holds its name; a
// read-only attribute given to it already would refuse the deletion.
void TOutputFile::Discard() noexcept
{
    const HANDLE handle = ToHandle(FHandle);
    if (FMode != 0) {
        FILE_BASIC_INFO info{};
        if (GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) {
            info.CreationTime.QuadPart = info.LastAccessTime.QuadPart = 0;
            info.LastWriteTime.QuadPart = info.ChangeTime.QuadPart = 0;
            info.FileAttributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
            if (info.FileAttributes == 0)
                info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
        }
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseFile();
}

} // namespace poparser::platform
