/*
 * Opens first and checks the type on the descriptor itself, so the file examined is the one
 * returned even if the path changes meanwhile.
 */
#include "core/utilities/RegularFileOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const char* path, int flags, int permissions)
{
    const int descriptor = ::open(path, flags | O_NONBLOCK | O_CLOEXEC, permissions);
    if (descriptor < 0)
        return -1;
    struct stat status{};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(descriptor);
        // Set after close, which may overwrite errno.
        errno = error;
        return -1;
    }
    // Non-blocking mode is cleared even if the caller's flags asked for it.
    const int statusFlags = ::fcntl(descriptor, F_GETFL);
    if (statusFlags < 0 || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0)
    {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}
