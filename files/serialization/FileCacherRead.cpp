/*
 * Serves block reads from a file opened once, in the constructor; a file that does not open has
 * length 0 and fails each DirectRead.
 */
#include "files/serialization/FileCacherRead.h"

FileCacherRead::FileCacherRead(const char* path, size_t blockSize) : SingleBlockCacher(blockSize)
{
    if (m_File.OpenPath(path, kFileOpenRead))
        m_Length = static_cast<size_t>(m_File.Size());
}

bool FileCacherRead::DirectRead(void* destination, size_t position, size_t size)
{
    size_t read = 0;
    // Subtracting avoids an overflow of position + size.
    if (!m_File.IsOpen() || position > m_Length || size > m_Length - position)
        return false;
    return m_File.ReadAt(position, size, destination, &read) && read == size;
}
