#include "sdk/apple/foundation/ExtendedAttributes.h"

#include <cerrno>
#include <string>
#include <sys/xattr.h>

namespace {

std::string linuxName(const char* name)
{
    return std::string("user.") + (name ? name : "");
}

} // namespace

int setxattr(const char* path, const char* name, const void* value, std::size_t size, std::uint32_t position, int)
{
    if (position != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::setxattr(path, linuxName(name).c_str(), value, size, 0);
}

ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, std::uint32_t position, int)
{
    if (position != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::getxattr(path, linuxName(name).c_str(), value, size);
}

int removexattr(const char* path, const char* name, int)
{
    return ::removexattr(path, linuxName(name).c_str());
}
