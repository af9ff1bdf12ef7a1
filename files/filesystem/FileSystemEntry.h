#pragma once

#include <cstdint>

#include "core/strings/StringRef.h"
#include "files/filesystem/FileSystemHandler.h"

// A path bound to the handler that owns it.
class FileSystemEntry
{
public:
    static constexpr size_t kMaxPathLength = 1040;

    FileSystemEntry() = default;
    // Longer paths and paths with a NUL byte are refused: the entry stays empty and every operation fails.
    explicit FileSystemEntry(core::string_ref path);

    // Copies the path and handler of another entry and resets the state.
    void Assign(const FileSystemEntry& other);
    void Set(core::string_ref path);

    const char* Path() const { return m_Path; }
    FileSystemHandler* Handler() const { return m_Handler; }
    int32_t LastError() const { return m_LastError; }
    void SetLastError(int32_t error) { m_LastError = error; }

    bool Exists();
    bool IsDirectory();
    // A directory answers only when it exists: the name callers of directory creation use.
    bool IsExistingDirectory() { return IsDirectory(); }
    bool IsFile();
    bool CreateAsDirectory();
    bool CreateEmptyFile();
    bool Delete(bool recursive);
    bool IsLocked();
    bool SetFlags(uint32_t mask, uint32_t flags);
    int64_t Size();
    bool Lock(int32_t mode, intptr_t* handle);

private:
    char m_Path[kMaxPathLength + 1] = {};
    FileSystemHandler* m_Handler = nullptr;
    int32_t m_LastError = kFileSystemErrorNone;
};
