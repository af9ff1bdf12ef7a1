#include "files/filesystem/AtomicFileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/log/Log.h"
#include "core/strings/String.h"

bool WriteFileAtomically(const char* path, const void* data, size_t size)
{
    core::string temporary(path);
    temporary.Append(".tmp", 4);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        LogFormat(kLogError, "Cannot write '%s': %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    bool ok = true;
    while (written < size)
    {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    const int error = ok ? 0 : errno;
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path) == 0;
    if (!ok)
    {
        LogFormat(kLogError, "Cannot write '%s': %s", path, std::strerror(error != 0 ? error : errno));
        ::unlink(temporary.c_str());
    }
    return ok;
}
