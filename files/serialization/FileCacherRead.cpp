#include "files/serialization/FileCacherRead.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool ReadFully(int file, void* destination, size_t position, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    while (size > 0)
    {
        const ssize_t n = ::pread(file, out, size, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        position += static_cast<size_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}
}

FileCacherRead::FileCacherRead(const char* path, size_t blockSize)
    : m_Path(path, MemLabelId::File), m_BlockSize(blockSize == 0 ? 1 : blockSize), m_Block(MemLabelId::File)
{
    m_File = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (m_File >= 0 && ::fstat(m_File, &status) == 0 && S_ISREG(status.st_mode))
        m_Length = static_cast<size_t>(status.st_size);
    else if (m_File >= 0)
    {
        ::close(m_File);
        m_File = -1;
    }
}

FileCacherRead::~FileCacherRead()
{
    if (m_File >= 0)
        ::close(m_File);
}

bool FileCacherRead::DirectRead(void* destination, size_t position, size_t size)
{
    if (m_File < 0 || position > m_Length || size > m_Length - position)
        return false;
    return ReadFully(m_File, destination, position, size);
}

bool FileCacherRead::LockCacheBlock(size_t block, const uint8_t** start, const uint8_t** end)
{
    if (m_File < 0 || block >= (m_Length + m_BlockSize - 1) / m_BlockSize)
        return false;
    if (block != m_LoadedBlock)
    {
        const size_t position = block * m_BlockSize;
        const size_t size = std::min(m_BlockSize, m_Length - position);
        m_Block.resize_uninitialized(m_BlockSize);
        if (!ReadFully(m_File, m_Block.data(), position, size))
        {
            m_LoadedBlock = SIZE_MAX;
            return false;
        }
        m_LoadedBlock = block;
        m_LoadedSize = size;
    }
    *start = m_Block.data();
    *end = m_Block.data() + m_LoadedSize;
    return true;
}
