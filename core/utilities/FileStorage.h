#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"
#include "core/utilities/FileModes.h"

// Where the file utilities and File send a path: the local disk, or storage
// that the file system has mounted over it ("mem:/", archives). The file
// system installs the lookup that names the mounted storage owning a path;
// every other path, and every path before the lookup is installed, goes to the
// local disk. A path with a NUL byte inside names no file: it goes to a storage
// on which every operation fails.
class FileStorage
{
public:
    virtual ~FileStorage() = default;

    virtual bool IsAbsolutePath(core::string_ref path) = 0;
    virtual core::string ToAbsolutePath(core::string_ref path) = 0;

    // The operations below take absolute paths.
    virtual bool Exists(const char* path) = 0;
    virtual bool IsDirectory(const char* path) = 0;
    // -1 when unknown.
    virtual int64_t Size(const char* path) = 0;
    virtual bool SetFlags(const char* path, uint32_t mask, uint32_t flags) = 0;
    // A file another holder has locked, or a directory with such a file below it.
    virtual bool IsInUse(const char* path) = 0;
    // On failure `alreadyExists` tells whether something existed at the path.
    virtual bool CreateDirectory(const char* path, bool& alreadyExists) = 0;
    virtual bool CreateEmptyFile(const char* path) = 0;
    virtual bool Delete(const char* path, bool recursive) = 0;
    // Replaces an existing destination file.
    virtual bool Move(const char* from, const char* to) = 0;
    // Appends the absolute paths below the directory (ListDirectoryFlags).
    // False when it, or a folder walked into, could not be read: an empty
    // answer then says nothing of what is there.
    virtual bool Enumerate(const char* path, uint32_t flags, std::vector<core::string>& out) = 0;
    virtual const char* LastErrorText() { return ""; }

    // Open files, by the handle Open returns (null when it fails, and for
    // anything but a regular file). Locking never waits, whether or not the
    // mode asks for it.
    virtual void* Open(const char* path, FileOpenMode mode) = 0;
    virtual bool Close(void* file) = 0;
    // Bytes transferred, -1 on failure.
    virtual int64_t ReadAt(void* file, uint64_t position, void* buffer, size_t count) = 0;
    virtual int64_t WriteAt(void* file, uint64_t position, const void* data, size_t count) = 0;
    // For a file opened to append: writes at the end, and what a short write
    // left again at the (new) end, so other writers' bytes may come between the
    // pieces. `end` becomes the offset just past the last byte written.
    virtual int64_t Append(void* file, const void* data, size_t count, uint64_t& end);
    virtual uint64_t Length(void* file) = 0;
    virtual bool Lock(void* file, FileLockMode mode) = 0;
};

FileStorage& GetLocalFileStorage();

// Null for paths the local disk answers.
using MountedFileStorageLookup = FileStorage* (*)(core::string_ref path);
void SetMountedFileStorageLookup(MountedFileStorageLookup lookup);
FileStorage& FileStorageFor(core::string_ref path);
