#pragma once

#include <cstddef>
#include <cstdint>

#include "files/filesystem/FileSystemEntry.h"

// An open file of some handler, with a position. Closed on destruction.
class FileAccessor
{
public:
    FileAccessor() = default;
    ~FileAccessor();
    FileAccessor(const FileAccessor&) = delete;
    FileAccessor& operator=(const FileAccessor&) = delete;

    bool Open(const FileSystemEntry& entry, int32_t mode, uint32_t flags = 0);
    bool OpenPath(const char* path, int32_t mode, uint32_t flags = 0);
    // True when it was not open.
    bool Close();
    bool IsOpen() const { return m_Handler != nullptr; }

    bool Read(size_t count, void* buffer, size_t* bytesRead, uint32_t flags = 0);
    bool ReadAt(uint64_t position, size_t count, void* buffer, size_t* bytesRead, uint32_t flags = 0);
    bool Write(size_t count, const void* data, size_t* bytesWritten);
    bool WriteAt(uint64_t position, size_t count, const void* data, size_t* bytesWritten);
    bool Seek(int64_t offset, int32_t origin);
    uint64_t Tell() const { return m_Position; }
    // 0 when not open.
    uint64_t Size();

    const FileSystemEntry& Entry() const { return m_Entry; }
    int32_t LastError() const { return m_Entry.LastError(); }

    // Handler state of the open file.
    int m_Descriptor = -1;
    void* m_Target = nullptr;
    bool m_Append = false;
    bool m_ReadOnly = false;

private:
    FileSystemEntry m_Entry;
    FileSystemHandler* m_Handler = nullptr;
    uint64_t m_Position = 0;
};
