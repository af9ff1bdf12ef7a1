/*
 * Answers the changes a read-only storage refuses, by path or through an open file.
 */
#include "files/filesystem/ReadOnlyFileSystemHandler.h"

#include "files/filesystem/FileSystemEntry.h"

bool ReadOnlyFileSystemHandler::Write(FileAccessor&, uint64_t*, size_t, const void*, size_t* bytesWritten)
{
    // The count is optional; zeroing it keeps a stale value from passing as written.
    if (bytesWritten != nullptr)
        *bytesWritten = 0;
    return false;
}

bool ReadOnlyFileSystemHandler::RefuseChange(FileSystemEntry& entry)
{
    entry.SetLastError(kFileSystemErrorReadOnly);
    return false;
}
