#include "files/filesystem/AtomicFileWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string_view>
#include <unistd.h>

#include "core/log/Log.h"
#include "core/strings/String.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"

namespace
{
// Writers of one path share its temporary file, so they take turns: one would
// otherwise truncate the other's half-written file and rename it away.
std::mutex& WriterLockFor(const char* path)
{
    static std::mutex locks[32];
    return locks[std::hash<std::string_view>()(path) % std::size(locks)];
}

// A path a mounted storage owns goes through that storage, which then moves the
// temporary file over the old one.
bool WriteThroughFileSystem(const char* path, const core::string& temporary, const void* data, size_t size)
{
    bool ok = false;
    {
        FileAccessor file;
        size_t written = 0;
        ok = file.OpenPath(temporary.c_str(), kFileOpenWrite) && file.Write(size, data, &written) && written == size;
        ok = file.Close() && ok;
    }
    FileSystemEntry from(temporary.c_str());
    FileSystemEntry to(path);
    ok = ok && GetFileSystem().Move(from, to, kMoveReplaceExisting);
    if (!ok)
    {
        LogFormat(kLogError, "Cannot write '%s'", path);
        if (from.IsFile())
            from.Delete(false);
    }
    return ok;
}
}

bool WriteFileAtomically(const char* path, const void* data, size_t size)
{
    std::lock_guard<std::mutex> lock(WriterLockFor(path));
    core::string temporary(path);
    temporary.Append(".tmp", 4);
    FileSystem& fileSystem = GetFileSystem();
    if (&fileSystem.HandlerFor(path) != &fileSystem.LocalHandler())
        return WriteThroughFileSystem(path, temporary, data, size);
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
