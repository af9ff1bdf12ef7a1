#pragma once

#include "files/filesystem/LocalFileSystemHandler.h"
#include "files/filesystem/ReadOnlyFileSystemHandler.h"

// The application's bundled resources, read-only, as "res:<name>" (a leading
// "/" after the prefix is allowed). Names map to files below the resource
// folder; a name that would leave it ("..") is not found.
class AssetCatalogFileSystemHandler : public ReadOnlyFileSystemHandler
{
public:
    static constexpr const char* kPrefix = "res:";

    explicit AssetCatalogFileSystemHandler(core::string_ref resourceFolder);

    // Mounts the process's handler over the application contents folder once and returns it.
    static AssetCatalogFileSystemHandler& EnsureMounted();

    bool Owns(core::string_ref path) const override;
    bool Exists(FileSystemEntry& entry) override;
    bool IsDirectory(FileSystemEntry& entry) override;
    bool IsFile(FileSystemEntry& entry) override;
    int64_t Size(FileSystemEntry& entry) override;
    bool Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags) override;

    bool Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t flags) override;
    bool Close(FileAccessor& accessor) override { return m_Local.Close(accessor); }
    bool Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead) override
    {
        return m_Local.Read(accessor, position, count, buffer, bytesRead);
    }
    uint64_t Size(FileAccessor& accessor) override { return m_Local.Size(accessor); }

private:
    // The entry's file below the resource folder; false (not found) for names leaving it.
    bool Map(FileSystemEntry& entry, FileSystemEntry& local) const;

    core::string m_Folder;
    LocalFileSystemHandler m_Local;
};
