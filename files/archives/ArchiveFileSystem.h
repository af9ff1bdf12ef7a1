#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "files/filesystem/ReadOnlyFileSystemHandler.h"

class ArchiveStorageReader;

// Read-only access to the nodes of mounted archives as "archive:/<mount>/<node path>".
class ArchiveFileSystem : public ReadOnlyFileSystemHandler
{
public:
    static constexpr const char* kPrefix = "archive:/";

    // The archive must stay alive until unmounted. False when the name is taken or empty.
    bool MountArchive(const char* mountName, ArchiveStorageReader& archive);
    // Waits for reads in progress; nodes still open then fail to read, so the
    // archive may be destroyed as soon as this returns. False when nothing is mounted by the name.
    bool UnmountArchive(const char* mountName);

    bool Owns(core::string_ref path) const override;
    bool Exists(FileSystemEntry& entry) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool IsFile(FileSystemEntry& entry) override;
    int64_t Size(FileSystemEntry& entry) override;
    bool Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags) override;

    bool Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t flags) override;
    bool Close(FileAccessor& accessor) override;
    bool Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead) override;
    uint64_t Size(FileAccessor& accessor) override;

private:
    struct Mount;
    class MountedArchive;
    struct OpenNode;
    // Splits "archive:/<mount>/<node>"; null when the mount is unknown.
    std::shared_ptr<Mount> Resolve(const char* path, std::string& nodePath) const;

    mutable std::shared_mutex m_Lock;
    std::map<std::string, std::shared_ptr<Mount>> m_Mounts;
};
