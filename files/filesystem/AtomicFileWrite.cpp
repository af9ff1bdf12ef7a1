#include "files/filesystem/AtomicFileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include "core/log/Log.h"
#include "core/strings/FormatToString.h"
#include "core/strings/String.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/NameBeside.h"

namespace
{
// A fresh name beside `path` for a temporary file: the process id and the
// counter keep the names apart, even of targets cut short alike, and the
// name passes no `maxPathLength`, the longest path its storage opens.
void NextTemporaryName(const char* path, core::string& temporary, size_t maxPathLength)
{
    static std::atomic<uint32_t> s_Counter{0};
    const core::string suffix = FormatToString(".%d.%u.tmp", static_cast<int>(::getpid()), s_Counter.fetch_add(1));
    AssignNameBeside(path, core::string_ref(suffix.c_str(), suffix.size()), temporary, maxPathLength);
}

constexpr int kTemporaryNameAttempts = 64;

// A path a mounted storage owns goes through that storage, which then moves the
// temporary file over the old one. The temporary is created new, as on disk: a
// file already there under its name is someone else's, never to be truncated,
// moved over the target or deleted.
bool WriteThroughFileSystem(const char* path, const void* data, size_t size)
{
    FileSystemEntry from;
    const bool created = CreateTemporaryEntryBeside(path, from);
    bool ok = created;
    if (ok)
    {
        FileAccessor file;
        size_t written = 0;
        ok = file.Open(from, kFileOpenWrite) && file.Write(size, data, &written) && written == size;
        ok = file.Close() && ok;
        FileSystemEntry to(path);
        ok = ok && GetFileSystem().Move(from, to, kMoveReplaceExisting);
    }
    if (!ok)
    {
        LogFormat(kLogError, "Cannot write '%s'", path);
        if (created)
            from.Delete(false);
    }
    return ok;
}
}

bool CreateTemporaryEntryBeside(const char* path, FileSystemEntry& entry)
{
    core::string temporary;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        // An entry refuses a path past its limit, which a target near it plus the suffix would pass.
        NextTemporaryName(path, temporary, FileSystemEntry::kMaxPathLength);
        entry.Set(temporary);
        if (entry.CreateEmptyFile())
            return true;
        if (entry.LastError() != kFileSystemErrorAlreadyExists)
            return false;
    }
    return false;
}

int CreateTemporaryFileBeside(const char* path, core::string& temporary)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt)
    {
        // The system opens no longer path, which a target near it plus the suffix would pass.
        NextTemporaryName(path, temporary, PATH_MAX - 1);
        // O_EXCL: an entry of that name, a symbolic link included, is never opened.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteFileAtomically(const char* path, const void* data, size_t size)
{
    FileSystem& fileSystem = GetFileSystem();
    if (&fileSystem.HandlerFor(path) != &fileSystem.LocalHandler())
        return WriteThroughFileSystem(path, data, size);
    core::string temporary;
    const int fd = CreateTemporaryFileBeside(path, temporary);
    if (fd < 0)
    {
        LogFormat(kLogError, "Cannot write '%s': %s", path, std::strerror(errno));
        return false;
    }
    // Each step keeps its own errno: a later call may change errno even when it succeeds.
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    int error = 0;
    while (written < size && error == 0)
    {
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            error = ENOSPC; // a write that takes no byte sets no errno
        else
            written += static_cast<size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path) != 0)
        error = errno;
    const bool ok = error == 0;
    if (ok)
        fileSystem.NotifyChanged();
    else
    {
        LogFormat(kLogError, "Cannot write '%s': %s", path, std::strerror(error));
        ::unlink(temporary.c_str());
    }
    return ok;
}
