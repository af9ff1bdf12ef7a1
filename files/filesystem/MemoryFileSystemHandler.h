#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "files/filesystem/FileSystemHandler.h"

// Files held in memory under a prefix ("mem:/"). Directories exist once
// created; an open file keeps its bytes even when deleted meanwhile.
class MemoryFileSystemHandler : public FileSystemHandler
{
public:
    explicit MemoryFileSystemHandler(const char* prefix = "mem:/");

    // Mounts the process's "mem:/" handler once and returns it.
    static MemoryFileSystemHandler& EnsureMounted();

    // Removes every directory below the root that holds no file at any depth
    // (what deleted temporary files leave behind).
    void RemoveEmptyDirectories();

    bool Owns(core::string_ref path) const override;
    bool IsAbsolutePath(core::string_ref path) const override { return Owns(path); }
    core::string ToAbsolutePath(core::string_ref path) const override { return core::string(path); }

    bool Exists(FileSystemEntry& entry) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool IsFile(FileSystemEntry& entry) override;
    bool CreateAsDirectory(FileSystemEntry& entry) override;
    bool CreateEmptyFile(FileSystemEntry& entry) override;
    bool Delete(FileSystemEntry& entry, bool recursive) override;
    int64_t Size(FileSystemEntry& entry) override;
    bool Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags) override;
    FileMoveResult Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode) override;

    bool Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t flags) override;
    bool Close(FileAccessor& accessor) override;
    bool Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead) override;
    bool Write(FileAccessor& accessor, uint64_t* position, size_t count, const void* data, size_t* bytesWritten) override;
    uint64_t Size(FileAccessor& accessor) override;

private:
    struct File;
    using FilePtr = std::shared_ptr<File>;

    // The one spelling of a path the maps hold; empty when the path can name
    // nothing (a "." or ".." after a missing name, or a trailing separator after
    // a file). A "." or ".." after a file, or after a name below one, stays
    // below that file, where nothing lies. Under the lock.
    std::string Key(core::string_ref path) const;
    // The key of a path's spelling, whatever it ends with. Under the lock.
    std::string ResolvedKey(core::string_ref path) const;
    bool ParentExists(const std::string& key) const;
    // Whether the path spells a file's name as a folder ("f/"), which Key gives no key. Under the lock.
    bool NamesFileAsFolder(core::string_ref path) const;
    // Whether a file lies where `key` needs a folder, above its last name. Under the lock.
    bool FileAbove(const std::string& key) const;
    // Why a path that names no file cannot be opened in `mode`, as the disk tells it. Under the lock.
    int32_t OpenError(core::string_ref path, const std::string& key, int32_t mode) const;
    // Whether a new file or folder may take `key`; sets the entry's error when not. Under the lock.
    bool MayCreate(FileSystemEntry& entry, const std::string& key) const;
    // Moves a folder and everything below it to a name that is free. Under the lock.
    bool MoveDirectory(FileSystemEntry& from, const std::string& source, const std::string& destination, int32_t mode);

    std::string m_Prefix;
    mutable std::mutex m_Mutex;
    std::map<std::string, FilePtr> m_Files;
    std::set<std::string> m_Directories;
};
