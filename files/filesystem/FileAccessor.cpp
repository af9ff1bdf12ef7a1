/*
 * Keeps a position over one open file and passes the actual work to the handler bound to its
 * entry. A non-null m_Handler is what marks the file as open; without it reads, writes and seeks
 * fail. Read and Write are ReadAt and WriteAt at the current position, and a successful transfer
 * at any position leaves the current one at its end.
 */
#include "files/filesystem/FileAccessor.h"

#include <cstdint>

FileAccessor::~FileAccessor()
{
    Close();
}

bool FileAccessor::Open(const FileSystemEntry& entry, int32_t mode, uint32_t flags)
{
    // Runs before the entry is replaced, so the old handler closes its file while the entry still
    // names it.
    Close();
    m_Entry.Assign(entry);
    FileSystemHandler* handler = m_Entry.Handler();
    // The copy starts with no error: a path no storage takes must still say it failed.
    if (handler == nullptr)
    {
        m_Entry.SetLastError(kFileSystemErrorFailed);
        return false;
    }
    if (!handler->Open(*this, m_Entry, mode, flags))
        return false;
    // Set only on success, so a failed open leaves the accessor closed.
    m_Handler = handler;
    m_Position = m_Append ? handler->Size(*this) : 0;
    return true;
}

bool FileAccessor::OpenPath(const char* path, int32_t mode, uint32_t flags)
{
    return Open(FileSystemEntry(path), mode, flags);
}

bool FileAccessor::Close()
{
    if (m_Handler == nullptr)
        return true;
    const bool closed = m_Handler->Close(*this);
    // Cleared even when the handler reports failure, so the destructor does not close the file
    // twice.
    m_Handler = nullptr;
    m_Descriptor = -1;
    m_Target = nullptr;
    m_Append = false;
    m_Position = 0;
    return closed;
}

bool FileAccessor::ReadAt(uint64_t position, size_t count, void* buffer, size_t* bytesRead, uint32_t)
{
    *bytesRead = 0;
    // The disk refuses a copy into no memory; a storage that copies itself would crash.
    if (m_Handler == nullptr || (buffer == nullptr && count != 0))
        return false;
    if (!m_Handler->Read(*this, position, count, buffer, bytesRead))
        return false;
    // A short read advances by what arrived: 20 of 50 bytes at 100 gives 120.
    m_Position = position + *bytesRead;
    return true;
}

bool FileAccessor::Read(size_t count, void* buffer, size_t* bytesRead, uint32_t flags)
{
    return ReadAt(m_Position, count, buffer, bytesRead, flags);
}

bool FileAccessor::WriteAt(uint64_t position, size_t count, const void* data, size_t* bytesWritten)
{
    *bytesWritten = 0;
    if (m_Handler == nullptr || (data == nullptr && count != 0))
        return false;
    // The handler gets the address of the position and may change it; the new position follows
    // from its value.
    if (!m_Handler->Write(*this, &position, count, data, bytesWritten))
        return false;
    m_Position = position + *bytesWritten;
    return true;
}

bool FileAccessor::Write(size_t count, const void* data, size_t* bytesWritten)
{
    return WriteAt(m_Position, count, data, bytesWritten);
}

bool FileAccessor::Seek(int64_t offset, int32_t origin)
{
    if (m_Handler == nullptr)
        return false;
    uint64_t base = 0;
    if (origin == kFileSeekCurrent)
        base = m_Position;
    else if (origin == kFileSeekEnd)
        base = Size();
    else if (origin != kFileSeekBegin)
        return false;
    // Unsigned: a position read or written at may lie past INT64_MAX, while the
    // target must still be one a file offset holds.
    uint64_t target = 0;
    if (offset < 0)
    {
        // Negated as unsigned because INT64_MIN has no positive int64_t counterpart.
        const uint64_t back = 0 - static_cast<uint64_t>(offset);
        if (back > base)
            return false;
        target = base - back;
    }
    else
    {
        if (static_cast<uint64_t>(offset) > UINT64_MAX - base)
            return false;
        target = base + static_cast<uint64_t>(offset);
    }
    if (target > static_cast<uint64_t>(INT64_MAX))
        return false;
    // The size is not checked, so a target past the end is accepted.
    m_Position = target;
    return true;
}

uint64_t FileAccessor::Size()
{
    return m_Handler != nullptr ? m_Handler->Size(*this) : 0;
}
