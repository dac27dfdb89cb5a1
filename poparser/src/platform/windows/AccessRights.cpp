// Windows access rights beyond the read-only attribute: the discretionary access control
// list, carried over whole, protected from inheritance where the catalogue's is, so that
// the new file grants exactly what the catalogue granted.
#include "WinSupport.h"

#include <aclapi.h>

#include <memory>

namespace poparser::platform {
namespace {

using namespace windows;

struct TLocalFree {
    void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

} // namespace

void CopyAccessRights(const std::filesystem::path& source, std::intptr_t handle,
                      const std::filesystem::path& target)
{
    auto readFailed = [&](DWORD error) {
        return EAccessRightsNotKept(
            detail::Format(Translate(u"Cannot read the access control list of \"%s\": %s."),
                           {Show(source), SystemErrorText(static_cast<int>(error))}));
    };
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD readError =
        GetNamedSecurityInfoW(SystemPath(source).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &list, nullptr, &descriptor);
    if (readError != ERROR_SUCCESS)
        throw readFailed(readError);
    const std::unique_ptr<void, TLocalFree> owned(descriptor);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision))
        throw readFailed(GetLastError());
    // An unprotected list takes its inherited entries from the folder again, as the
    // catalogue's did; a protected one stays exactly as it is.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD writeError =
        SetSecurityInfo(ToHandle(handle), SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
    if (writeError != ERROR_SUCCESS)
        throw EAccessRightsNotKept(
            detail::Format(Translate(u"Cannot give the access control list of \"%s\" to \"%s\": %s."),
                           {Show(source), Show(target), SystemErrorText(static_cast<int>(writeError))}));
}

} // namespace poparser::platform
