#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/utilities/FileModes.h"

class FileAccessor;
class FileSystemEntry;

// Error codes stored in FileSystemEntry and FileAccessor.
enum FileSystemError : int32_t
{
    kFileSystemErrorNone = 0,
    kFileSystemErrorFailed = 1,
    kFileSystemErrorNotFound = 2,
    kFileSystemErrorAccessDenied = 3,
    kFileSystemErrorIsDirectory = 4,
    kFileSystemErrorNotDirectory = 5,
    kFileSystemErrorNotEmpty = 6,
    kFileSystemErrorAlreadyExists = 7,
    kFileSystemErrorReadOnly = 8,
};

enum FileEnumerateFlags : uint32_t
{
    kEnumerateFiles = 1,
    kEnumerateDirectories = 2,
    kEnumerateRecursive = 4,
};

enum FileMoveMode : int32_t
{
    kMoveFailIfExists = 0,
    // Replace an existing destination, keeping it as a backup until the move is done.
    kMoveReplaceExisting = 2,
};

// What a handler's move did: a replacing move that fails after setting the
// destination aside and cannot put it back has still changed what names name.
enum FileMoveResult : int32_t
{
    kMoveFailed = 0,
    kMoveFailedAfterChanges = 1,
    kMoveDone = 2,
};

// One kind of storage mounted in the file system. Each handler answers for the
// paths it owns; the local handler answers for all others.
class FileSystemHandler
{
public:
    virtual ~FileSystemHandler() = default;

    virtual bool Owns(core::string_ref path) const = 0;
    virtual bool IsAbsolutePath(core::string_ref path) const = 0;
    virtual core::string ToAbsolutePath(core::string_ref path) const = 0;
    virtual const char* GetLastErrorText() const { return ""; }

    virtual bool Exists(FileSystemEntry& entry) = 0;
    virtual bool IsDirectory(FileSystemEntry& entry) = 0;
    virtual bool IsFile(FileSystemEntry& entry) = 0;
    virtual bool CreateAsDirectory(FileSystemEntry& entry) = 0;
    virtual bool CreateEmptyFile(FileSystemEntry& entry) = 0;
    virtual bool Delete(FileSystemEntry& entry, bool recursive) = 0;
    virtual bool IsLocked(FileSystemEntry&) { return false; }
    virtual bool SetFlags(FileSystemEntry&, uint32_t, uint32_t) { return true; }
    // -1 when unknown.
    virtual int64_t Size(FileSystemEntry& entry) = 0;
    // The handle of a held lock in `*handle`; kFileLockRelease releases it.
    virtual bool Lock(FileSystemEntry&, int32_t, intptr_t*) { return false; }
    // Appends the paths below the entry.
    virtual bool Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags) = 0;
    // Both entries belong to this handler.
    virtual FileMoveResult Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode) = 0;

    virtual bool Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t flags) = 0;
    virtual bool Close(FileAccessor& accessor) = 0;
    virtual bool Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead) = 0;
    // Writes at `*position`. An append accessor writes at the end, found under the
    // file's own lock, and sets `*position` to where the bytes went, so that
    // writers of one file never take the same end.
    virtual bool Write(FileAccessor& accessor, uint64_t* position, size_t count, const void* data, size_t* bytesWritten) = 0;
    virtual uint64_t Size(FileAccessor& accessor) = 0;
};
