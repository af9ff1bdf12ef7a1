#pragma once

#include "files/filesystem/FileSystemHandler.h"

// A mounted storage that can only be read: every change is refused with the
// read-only error. Its paths carry the handler's prefix, so they are absolute
// as they stand.
class ReadOnlyFileSystemHandler : public FileSystemHandler
{
public:
    bool IsAbsolutePath(core::string_ref path) const override { return Owns(path); }
    core::string ToAbsolutePath(core::string_ref path) const override { return core::string(path); }

    bool CreateAsDirectory(FileSystemEntry& entry) override { return RefuseChange(entry); }
    bool CreateEmptyFile(FileSystemEntry& entry) override { return RefuseChange(entry); }
    bool Delete(FileSystemEntry& entry, bool) override { return RefuseChange(entry); }
    FileMoveResult Move(FileSystemEntry& from, FileSystemEntry&, int32_t) override
    {
        RefuseChange(from);
        return kMoveFailed;
    }
    bool Write(FileAccessor& accessor, uint64_t* position, size_t count, const void* data, size_t* bytesWritten) override;

protected:
    // Sets the read-only error on the entry; false.
    static bool RefuseChange(FileSystemEntry& entry);
};
