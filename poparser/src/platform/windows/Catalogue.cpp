// Windows: the file a catalogue path reaches through symbolic links, and the lock of
// one run at a time.
//
// The lock is a file beside the catalogue, the catalogue's name with ".lock", held open
// without sharing and deleted by the system when the handle closes (so when the
// process ends too, however it ends). The catalogue itself cannot carry the lock here:
// a move over a file that any handle holds open fails, so a handle kept on the
// catalogue would stop the replacement. Only a power cut can leave the file behind, and
// a file that nobody holds open keeps nobody out: the next run opens it and takes it.
#include "../Catalogue.h"
#include "WinSupport.h"

#include <utility>
#include <vector>

namespace poparser::platform {
namespace {

using namespace windows;

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

// The final path as a normal path: "\\?\C:\x" is "C:\x", "\\?\UNC\host\share\x" is
// "\\host\share\x".
std::wstring NormalPath(std::wstring path)
{
    constexpr std::wstring_view kUnc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view kLocal = L"\\\\?\\";
    if (path.starts_with(kUnc))
        return L"\\\\" + path.substr(kUnc.size());
    if (path.starts_with(kLocal))
        return path.substr(kLocal.size());
    return path;
}

// The drive ("C:") or share ("\\host\share") that a full path begins with; empty for
// any other form.
std::wstring VolumeOf(const std::wstring& full)
{
    if (full.size() >= 2 && full[1] == L':')
        return full.substr(0, 2);
    if (!full.starts_with(L"\\\\"))
        return {};
    const std::size_t host = full.find(L'\\', 2);
    if (host == std::wstring::npos)
        return {};
    return full.substr(0, full.find(L'\\', host + 1));
}

// The file's name on its volume joined to the volume of the full path given, where the
// file is on that volume (the same serial number); empty otherwise.
std::wstring NameOnVolumeOf(HANDLE file, const std::wstring& given)
{
    const std::wstring volume = VolumeOf(given);
    if (volume.empty())
        return {};
    const HANDLE root = CreateFileW((volume + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION fileInfo;
    BY_HANDLE_FILE_INFORMATION rootInfo;
    const bool sameVolume = GetFileInformationByHandle(file, &fileInfo) &&
                            GetFileInformationByHandle(root, &rootInfo) &&
                            fileInfo.dwVolumeSerialNumber == rootInfo.dwVolumeSerialNumber;
    CloseHandle(root);
    if (!sameVolume)
        return {};
    std::vector<char> buffer(sizeof(FILE_NAME_INFO) + kLongestPath * sizeof(wchar_t));
    if (!GetFileInformationByHandleEx(file, FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size())))
        return {};
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    return volume + std::wstring(name->FileName, name->FileNameLength / sizeof(wchar_t));
}

// The system's final path of the file open at handle, as a normal path, with a buffer as
// large as the call reports; empty, with error set, when it cannot be had. Wine reports
// ERROR_MORE_DATA for any path past MAX_PATH, whatever the buffer: the file's name on
// the volume of the path given then stands in, which resolves every link as well.
std::wstring FinalPath(HANDLE handle, const std::wstring& given, DWORD& error)
{
    std::vector<wchar_t> name(MAX_PATH);
    while (true) {
        const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length > 0 && length < name.size())
            return NormalPath(std::wstring(name.data(), length));
        if (length > 0) {
            name.resize(length);
            continue;
        }
        error = GetLastError();
        if (error == ERROR_MORE_DATA && name.size() < kLongestPath) {
            name.resize(kLongestPath);
            continue;
        }
        if (error != ERROR_MORE_DATA)
            return {};
        return NameOnVolumeOf(handle, given);
    }
}

} // namespace

// The system's final path of the file is taken whenever it names another place than
// the path given: not only for a link that shows itself as a reparse point, but also
// where the links are the host's own (Wine shows a Unix symbolic link as a plain file).
std::filesystem::path CatalogueTarget(const std::filesystem::path& path)
{
    auto failed = [&](DWORD error) {
        return Exception(detail::Format(Translate(u"Cannot follow the symbolic link \"%s\": %s."),
                                        {Show(path), SystemErrorText(static_cast<int>(error))}));
    };
    const HANDLE target = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
        // Loading finds out why a file that is no link cannot be opened, and says so.
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return path;
        throw failed(error);
    }
    DWORD error = 0;
    const std::wstring final = FinalPath(target, FullPath(path).native(), error);
    CloseHandle(target);
    if (final.empty())
        throw failed(error);
    const std::wstring given = FullPath(path).native();
    if (CompareStringOrdinal(final.c_str(), -1, given.c_str(), -1, TRUE) == CSTR_EQUAL)
        return path;
    return std::filesystem::path(final);
}

TCatalogueLock::TCatalogueLock(std::function<void()> betweenOpenAndLock)
    : FBetweenOpenAndLock(std::move(betweenOpenAndLock))
{
}

TCatalogueLock::~TCatalogueLock()
{
    for (const std::intptr_t handle : {FHandle, FNewHandle})
        if (handle >= 0)
            CloseHandle(ToHandle(handle));
}

TCatalogueLock::TOutcome TCatalogueLock::Take(const std::filesystem::path& path)
{
    if (FHandle >= 0)
        CloseHandle(ToHandle(FHandle));
    FHandle = -1;
    // The lock file is opened and locked in one call; nothing can come in between.
    if (FBetweenOpenAndLock)
        FBetweenOpenAndLock();
    std::filesystem::path lockPath = path;
    lockPath += ".lock";
    const HANDLE handle = CreateFileW(
        SystemPath(lockPath).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        FHandle = FromHandle(handle);
        return TOutcome::Taken;
    }
    if (GetLastError() == ERROR_SHARING_VIOLATION)
        return TOutcome::Busy;
    // Where the lock file cannot be made (a folder that takes no new files, a run that
    // has just let go of it and whose file is being deleted), no other run can be
    // between its own steps either: none can make its temporary file in such a folder,
    // and the one that just ended has finished.
    return TOutcome::Taken;
}

// The lock file does not depend on which file holds the catalogue's name.
std::u16string TCatalogueLock::Extend(const std::filesystem::path&, const std::filesystem::path&)
{
    return {};
}

} // namespace poparser::platform
