/*
 * Serves requests with POSIX calls, by the entry's path or, between Open and Close, through the
 * descriptor that Open stores in the accessor.
 */
#pragma once

#include "files/filesystem/FileSystemHandler.h"

// The POSIX file system: every path no mounted handler owns.
class LocalFileSystemHandler : public FileSystemHandler
{
public:
    bool Owns(core::string_ref) const override { return true; }
    bool IsAbsolutePath(core::string_ref path) const override { return !path.empty() && path[0] == '/'; }
    core::string ToAbsolutePath(core::string_ref path) const override;

    bool Exists(FileSystemEntry& entry) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool IsFile(FileSystemEntry& entry) override;
    bool CreateAsDirectory(FileSystemEntry& entry) override;
    bool CreateEmptyFile(FileSystemEntry& entry) override;
    bool Delete(FileSystemEntry& entry, bool recursive) override;
    // Tries a non-blocking flock on the file, or on the files below a folder until one is refused.
    bool IsLocked(FileSystemEntry& entry) override;
    int64_t Size(FileSystemEntry& entry) override;
    // Releasing ignores the entry: it closes the descriptor in `*handle` and leaves -1 there.
    bool Lock(FileSystemEntry& entry, int32_t mode, intptr_t* handle) override;
    bool Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags) override;
    // Sets a replaced file aside under a free backup name, deleted only after the source has taken
    // its place.
    FileMoveResult Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode) override;

    bool Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t flags) override;
    bool Close(FileAccessor& accessor) override;
    // Stopping early at the file's end still succeeds, with a smaller `*bytesRead`.
    bool Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead) override;
    bool Write(FileAccessor& accessor, uint64_t* position, size_t count, const void* data, size_t* bytesWritten) override;
    // Also 0 when fstat fails.
    uint64_t Size(FileAccessor& accessor) override;

protected:
    // Every rename of a move; without `replace` it fails (EEXIST) when `to` is taken.
    // errno tells why one failed.
    virtual bool Rename(const char* from, const char* to, bool replace);
};
