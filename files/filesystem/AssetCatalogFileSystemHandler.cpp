/*
 * Serves "res:" paths by translating each one to a path below the resource folder and passing the
 * request to a local file handler. Every query goes through Map first, which refuses names with a
 * ".." component, so the local handler sees only translated entries. Since those entries are
 * temporary, an error has to be copied back to the caller's entry, which listing and opening do.
 * Listings are translated the other way, from absolute local paths to "res:" names.
 */
#include "files/filesystem/AssetCatalogFileSystemHandler.h"

#include <cstring>

#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"

namespace
{
    constexpr size_t kPrefixLength = 4;

    // Looks for a component that is exactly "..", without resolving the path: "a/../b" is refused
    // although it would end up inside the folder, while "a..b" passes.
    bool LeavesFolder(core::string_ref name)
    {
        size_t start = 0;
        while (start <= name.size())
        {
            size_t end = start;
            while (end < name.size() && name[end] != '/')
                ++end;
            if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
                return true;
            start = end + 1;
        }
        return false;
    }

    // The resource name of a "res:" path: what follows the prefix, without leading separators.
    core::string_ref ResourceName(const char* path)
    {
        // Relies on the path having the prefix, as Owns checks. "res:/ui/a.png" gives "ui/a.png",
        // and "res:" alone gives an empty name, which stands for the resource folder itself.
        core::string_ref name = core::string_ref(path).substr(kPrefixLength);
        while (!name.empty() && name[0] == '/')
            name = name.substr(1);
        return name;
    }
}

AssetCatalogFileSystemHandler::AssetCatalogFileSystemHandler(core::string_ref resourceFolder)
    : m_Folder(resourceFolder, MemLabelId::String)
{
}

AssetCatalogFileSystemHandler& AssetCatalogFileSystemHandler::EnsureMounted()
{
    // The static's initializer runs once even when threads race to it. The handler is never
    // deleted here, so the mounted reference stays valid until the process ends.
    static AssetCatalogFileSystemHandler* handler = [] {
        auto* created = new AssetCatalogFileSystemHandler(GetApplicationContentsPath());
        GetFileSystem().MountHandler(*created);
        return created;
    }();
    return *handler;
}

bool AssetCatalogFileSystemHandler::Owns(core::string_ref path) const
{
    // The length is tested first so that memcmp does not read past a shorter path. The comparison
    // is case-sensitive.
    return path.size() >= kPrefixLength && std::memcmp(path.data(), kPrefix, kPrefixLength) == 0;
}

bool AssetCatalogFileSystemHandler::Map(FileSystemEntry& entry, FileSystemEntry& local) const
{
    const core::string_ref name = ResourceName(entry.Path());
    if (LeavesFolder(name))
    {
        entry.SetLastError(kFileSystemErrorNotFound);
        return false;
    }
    local.Set(AppendPathComponent(m_Folder, name));
    return true;
}

bool AssetCatalogFileSystemHandler::Exists(FileSystemEntry& entry)
{
    FileSystemEntry local;
    return Map(entry, local) && m_Local.Exists(local);
}

bool AssetCatalogFileSystemHandler::IsDirectory(FileSystemEntry& entry)
{
    FileSystemEntry local;
    return Map(entry, local) && m_Local.IsDirectory(local);
}

bool AssetCatalogFileSystemHandler::IsFile(FileSystemEntry& entry)
{
    FileSystemEntry local;
    return Map(entry, local) && m_Local.IsFile(local);
}

int64_t AssetCatalogFileSystemHandler::Size(FileSystemEntry& entry)
{
    FileSystemEntry local;
    return Map(entry, local) ? m_Local.Size(local) : -1;
}

bool AssetCatalogFileSystemHandler::Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags)
{
    FileSystemEntry local;
    dynamic_array<core::string> found(MemLabelId::TempAlloc);
    if (!Map(entry, local))
        return false;
    // A listing that could not read a folder within still answers what it read.
    const bool listed = m_Local.Enumerate(local, found, flags);
    if (!listed && local.LastError() != kFileSystemErrorNone)
        entry.SetLastError(local.LastError());
    // Answer in the handler's own names: the listed folder's name, then what lies
    // below the folder as listed (absolute, however the folder is spelled).
    core::string_ref folder = ResourceName(entry.Path());
    while (!folder.empty() && folder.back() == '/')
        folder = folder.substr(0, folder.size() - 1);
    // Found paths are cut by the length of the absolute folder: with "/app/ui" listed,
    // "/app/ui/a.png" loses 7 characters and then its slash, and comes out as "res:ui/a.png".
    const size_t listedLength = m_Local.ToAbsolutePath(local.Path()).size();
    for (const core::string& path : found)
    {
        core::string_ref below = core::string_ref(path).substr(listedLength);
        while (!below.empty() && below[0] == '/')
            below = below.substr(1);
        core::string name(kPrefix, MemLabelId::String);
        if (!folder.empty())
        {
            name.append(folder);
            name.append("/");
        }
        name.append(below);
        out.push_back(name);
    }
    return listed;
}

bool AssetCatalogFileSystemHandler::Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t flags)
{
    // Any mode other than plain reading is refused before the name is even looked at.
    if (mode != kFileOpenRead)
        return RefuseChange(entry);
    FileSystemEntry local;
    if (!Map(entry, local))
        return false;
    if (m_Local.Open(accessor, local, mode, flags))
        return true;
    entry.SetLastError(local.LastError());
    return false;
}
