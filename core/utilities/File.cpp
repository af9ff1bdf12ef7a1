#include "core/utilities/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/log/Log.h"
#include "core/utilities/FileUtilities.h"

namespace
{
    int OpenFlags(FileOpenMode mode)
    {
        switch (mode)
        {
            case kFileWrite: return O_WRONLY | O_CREAT | O_TRUNC;
            case kFileAppend: return O_WRONLY | O_CREAT | O_APPEND;
            case kFileReadWrite: return O_RDWR | O_CREAT;
            default: return O_RDONLY;
        }
    }
}

bool File::Open(core::string_ref path, FileOpenMode mode, uint32_t options)
{
    Close();
    m_EntryPath = ToAbsolutePath(path);
    const int retries = (options & kFileOpenRetry) != 0 ? 4 : 0;
    for (int attempt = 0; attempt <= retries; ++attempt)
    {
        if (attempt != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_Descriptor = ::open(m_EntryPath.c_str(), OpenFlags(mode) | O_CLOEXEC, 0644);
        if (m_Descriptor >= 0)
        {
            m_Position = mode == kFileAppend ? GetFileLength() : 0;
            return true;
        }
    }
    Close();
    return false;
}

bool File::Close()
{
    bool closed = true;
    if (m_Descriptor >= 0 && ::close(m_Descriptor) != 0)
    {
        LogFormat(kLogError, "Closing file %s", m_EntryPath.c_str());
        closed = false;
    }
    m_Descriptor = -1;
    m_Position = 0;
    return closed;
}

size_t File::Read(void* buffer, size_t count)
{
    if (m_Descriptor < 0)
        return 0;
    const ssize_t got = ::pread(m_Descriptor, buffer, count, static_cast<off_t>(m_Position));
    if (got <= 0)
        return 0;
    m_Position += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
}

size_t File::ReadAt(uint64_t position, void* buffer, size_t count)
{
    if (m_Descriptor < 0)
        return 0;
    m_Position = position;
    size_t total = 0;
    while (total < count)
    {
        const ssize_t got = ::pread(m_Descriptor, static_cast<char*>(buffer) + total, count - total, static_cast<off_t>(m_Position));
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
        m_Position += static_cast<uint64_t>(got);
    }
    return total;
}

bool File::Write(const void* data, size_t count)
{
    if (m_Descriptor < 0)
        return false;
    const ssize_t written = ::pwrite(m_Descriptor, data, count, static_cast<off_t>(m_Position));
    if (written > 0)
        m_Position += static_cast<uint64_t>(written);
    return written >= 0 && static_cast<size_t>(written) == count;
}

bool File::Seek(int64_t offset, FileSeekOrigin origin)
{
    if (m_Descriptor < 0)
        return false;
    int64_t target = offset;
    if (origin == kFileSeekCurrent)
        target += static_cast<int64_t>(m_Position);
    else if (origin == kFileSeekEnd)
        target += static_cast<int64_t>(GetFileLength());
    if (target < 0)
        return false;
    m_Position = static_cast<uint64_t>(target);
    return true;
}

uint64_t File::GetFileLength() const
{
    struct stat status;
    if (m_Descriptor < 0 || ::fstat(m_Descriptor, &status) != 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool File::Lock(FileLockMode mode)
{
    if (m_Descriptor < 0)
        return false;
    const int operation = mode == kFileUnlock ? LOCK_UN : mode == kFileLockShared ? LOCK_SH : LOCK_EX;
    return ::flock(m_Descriptor, operation | LOCK_NB) == 0;
}
