#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/utilities/FileModes.h"

class FileStorage;
class FileSystemEntry;

enum FileOpenOptions : uint32_t
{
    // Retry a failed open four more times, 0.2 s apart.
    kFileOpenRetry = 0x02,
};

// The engine's handle for reading and writing one file, on the storage that
// owns its path. Used by one thread at a time.
class File
{
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(core::string_ref path, FileOpenMode mode, uint32_t options = 0);
    // Opens what a file-system entry names, on the storage that owns it.
    bool OpenEntry(const FileSystemEntry& entry, FileOpenMode mode, uint32_t options = 0);
    // False when closing failed (reported as an error); the file is closed either way.
    bool Close();
    size_t Read(void* buffer, size_t count);
    // Reads until all bytes arrived, a read fails or the file ends.
    size_t ReadAt(uint64_t position, void* buffer, size_t count);
    // A short write's rest follows it (appending, at the new end), and the
    // position becomes the end of the last byte written. True once all are.
    bool Write(const void* data, size_t count);
    bool Seek(int64_t offset, FileSeekOrigin origin);
    uint64_t GetFileLength() const;
    // An advisory lock that never waits; false when another holder has it.
    bool Lock(FileLockMode mode);
    bool IsValid() const { return m_File != nullptr; }
    uint64_t position() const { return m_Position; }

private:
    // The storage that owns the file and its handle there.
    FileStorage* m_Storage = nullptr;
    void* m_File = nullptr;
    uint64_t m_Position = 0;
    // Writes go to the end, wherever other writers left it.
    bool m_Append = false;
    core::string m_EntryPath{ MemLabelIdentifier::Resource };
};
