// POSIX access rights beyond the permission bits: the extended attributes, among them
// the access control lists that file systems keep as attributes. A list grants or
// denies access by itself, and the permission bits of a file that has one only show
// its mask; so a list is carried over whole or the new file is not used, while other
// attributes (user attributes, a security label the system gives new files itself) are
// copied where the system allows and skipped otherwise.
#include "../../Internal.h"
#include "../Platform.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <sys/xattr.h>
#include <vector>

namespace poparser::platform {
namespace {

// The attributes that hold an access control list: POSIX draft lists on local file
// systems, NFSv4 lists on NFS.
constexpr std::string_view kAccessLists[] = {"system.posix_acl_access", "system.nfs4_acl"};

bool IsAccessList(std::string_view name)
{
    return std::find(std::begin(kAccessLists), std::end(kAccessLists), name) != std::end(kAccessLists);
}

bool Unsupported(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

std::u16string Show(const std::filesystem::path& path)
{
    return QuoteForMessage(PathToText(path));
}

[[noreturn]] void NotKept(std::u16string_view message, const std::filesystem::path& path, int error)
{
    throw EAccessRightsNotKept(detail::Format(Translate(message), {Show(path), SystemErrorText(error)}));
}

// A value of variable size through call(buffer, capacity), which works like getxattr:
// the size asked first, then the value, again when it grew in between. 0 or errno.
template <class Call>
int ReadValue(Call call, std::string& value)
{
    while (true) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t n = call(value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return 0;
        }
        if (errno != ERANGE)
            return errno;
    }
}

// The attribute names of path, split at their terminating NULs; none where the file
// system keeps no attributes.
std::vector<std::string> AttributeNames(const std::filesystem::path& path)
{
    std::string list;
    const int error = ReadValue(
        [&](char* buffer, std::size_t capacity) { return listxattr(path.c_str(), buffer, capacity); }, list);
    if (Unsupported(error))
        return {};
    // Without the list, whether the file has an access control list is unknown.
    if (error != 0)
        NotKept(u"Cannot read the extended attributes of \"%s\": %s.", path, error);
    std::vector<std::string> names;
    for (std::size_t begin = 0; begin < list.size();) {
        const std::size_t end = std::min(list.find('\0', begin), list.size());
        if (end > begin)
            names.emplace_back(list, begin, end - begin);
        begin = end + 1;
    }
    return names;
}

} // namespace

void CopyAccessRights(const std::filesystem::path& source, std::intptr_t handle,
                      const std::filesystem::path& target)
{
    const int fd = static_cast<int>(handle);
    // A list the new file inherited from its folder's default list, where source has
    // none, would grant what source does not.
    auto removeInherited = [&](const std::string& name) {
        if (fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA && !Unsupported(errno))
            NotKept(u"Cannot remove the inherited access control list of \"%s\": %s.", target, errno);
    };
    const std::vector<std::string> names = AttributeNames(source);
    for (const std::string_view list : kAccessLists) {
        if (std::find(names.begin(), names.end(), list) == names.end())
            removeInherited(std::string(list));
    }
    std::string value;
    for (const std::string& name : names) {
        const bool accessList = IsAccessList(name);
        const int error = ReadValue(
            [&](char* buffer, std::size_t capacity) {
                return getxattr(source.c_str(), name.c_str(), buffer, capacity);
            },
            value);
        if (error == ENODATA) {
            // Removed since it was listed.
            if (accessList)
                removeInherited(name);
            continue;
        }
        if (error != 0) {
            if (accessList)
                NotKept(u"Cannot read the access control list of \"%s\": %s.", source, error);
            continue;
        }
        if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && accessList)
            throw EAccessRightsNotKept(
                detail::Format(Translate(u"Cannot give the access control list of \"%s\" to \"%s\": %s."),
                               {Show(source), Show(target), SystemErrorText(errno)}));
    }
}

} // namespace poparser::platform
