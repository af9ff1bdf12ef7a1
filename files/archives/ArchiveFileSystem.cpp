#include "files/archives/ArchiveFileSystem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "files/archives/ArchiveStorageReader.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"

// A mounted archive, shared with the nodes opened from it. Reads hold it
// shared; unmounting clears it exclusively, so no read outlives the mount.
struct ArchiveFileSystem::Mount
{
    std::shared_mutex lock;
    ArchiveStorageReader* archive;
};

// A mount held for reading: null archive when it is unknown or unmounted.
class ArchiveFileSystem::MountedArchive
{
public:
    explicit MountedArchive(std::shared_ptr<Mount> mount) : m_Mount(std::move(mount))
    {
        if (m_Mount != nullptr)
            m_Hold = std::shared_lock<std::shared_mutex>(m_Mount->lock);
    }
    ArchiveStorageReader* get() const { return m_Mount != nullptr ? m_Mount->archive : nullptr; }
    ArchiveStorageReader* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::shared_ptr<Mount> m_Mount;
    std::shared_lock<std::shared_mutex> m_Hold;
};

struct ArchiveFileSystem::OpenNode
{
    std::shared_ptr<Mount> mount;
    uint64_t offset;
    uint64_t size;
};

bool ArchiveFileSystem::MountArchive(const char* mountName, ArchiveStorageReader& archive)
{
    if (mountName == nullptr || *mountName == '\0' || std::strchr(mountName, '/') != nullptr)
        return false;
    std::unique_lock<std::shared_mutex> lock(m_Lock);
    auto mount = std::make_shared<Mount>();
    mount->archive = &archive;
    return m_Mounts.emplace(mountName, std::move(mount)).second;
}

bool ArchiveFileSystem::UnmountArchive(const char* mountName)
{
    if (mountName == nullptr)
        return false;
    std::shared_ptr<Mount> mount;
    {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        const auto found = m_Mounts.find(mountName);
        if (found == m_Mounts.end())
            return false;
        mount = std::move(found->second);
        m_Mounts.erase(found);
    }
    {
        std::unique_lock<std::shared_mutex> detach(mount->lock);
        mount->archive = nullptr;
    }
    // Files opened from the mount fail from now on; who keeps them open must let go.
    GetFileSystem().NotifyChanged();
    return true;
}

bool ArchiveFileSystem::Owns(core::string_ref path) const
{
    const size_t prefix = std::strlen(kPrefix);
    return path.size() >= prefix && std::memcmp(path.data(), kPrefix, prefix) == 0;
}

std::shared_ptr<ArchiveFileSystem::Mount> ArchiveFileSystem::Resolve(const char* path, std::string& nodePath) const
{
    if (!Owns(path))
        return nullptr;
    // A run of separators is one and a trailing one names the same folder, as on the other storages.
    std::string rest;
    for (const char* c = path + std::strlen(kPrefix); *c != '\0'; ++c)
    {
        if (*c != '/' || (!rest.empty() && rest.back() != '/'))
            rest += *c;
    }
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    const size_t slash = rest.find('/');
    const std::string mount = rest.substr(0, slash);
    nodePath = slash != std::string::npos ? rest.substr(slash + 1) : std::string();
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    const auto found = m_Mounts.find(mount);
    return found != m_Mounts.end() ? found->second : nullptr;
}

bool ArchiveFileSystem::Exists(FileSystemEntry& entry)
{
    return IsFile(entry) || IsDirectory(entry);
}

namespace
{
// A trailing separator names a folder only, as on disk: no node is found by it.
const ArchiveNode* FindFileNode(const ArchiveStorageReader& archive, const char* path, const std::string& node)
{
    const size_t length = std::strlen(path);
    return length != 0 && path[length - 1] == '/' ? nullptr : archive.FindNode(node.c_str());
}

// A node where the path needs a folder: above its last name.
bool NodeAbove(const ArchiveStorageReader& archive, const std::string& node)
{
    for (size_t slash = node.find('/'); slash != std::string::npos; slash = node.find('/', slash + 1))
    {
        if (archive.FindNode(core::string_ref(node.data(), slash)) != nullptr)
            return true;
    }
    return false;
}

// A folder is the mount's root or a path some node lies below.
bool HoldsFolder(const ArchiveStorageReader& archive, const std::string& node)
{
    return node.empty() || archive.HoldsFolder(core::string_ref(node.data(), node.size()));
}
}

bool ArchiveFileSystem::IsFile(FileSystemEntry& entry)
{
    std::string node;
    const MountedArchive archive(Resolve(entry.Path(), node));
    return archive && FindFileNode(*archive.get(), entry.Path(), node) != nullptr;
}

bool ArchiveFileSystem::IsDirectory(FileSystemEntry& entry)
{
    std::string node;
    const MountedArchive archive(Resolve(entry.Path(), node));
    return archive && HoldsFolder(*archive.get(), node);
}

int64_t ArchiveFileSystem::Size(FileSystemEntry& entry)
{
    std::string path;
    const MountedArchive archive(Resolve(entry.Path(), path));
    if (!archive)
        return -1;
    const ArchiveNode* node = FindFileNode(*archive.get(), entry.Path(), path);
    return node != nullptr ? static_cast<int64_t>(node->size) : -1;
}

bool ArchiveFileSystem::Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags)
{
    std::string folder;
    const MountedArchive archive(Resolve(entry.Path(), folder));
    if (!archive)
    {
        entry.SetLastError(kFileSystemErrorNotFound);
        return false;
    }
    if (!HoldsFolder(*archive.get(), folder))
    {
        entry.SetLastError(archive->FindNode(folder.c_str()) != nullptr ? kFileSystemErrorNotDirectory : kFileSystemErrorNotFound);
        return false;
    }
    const bool recursive = (flags & kEnumerateRecursive) != 0;
    const std::string prefix = folder.empty() ? folder : folder + "/";
    // Named below the folder as the caller spelled it, as the disk names them:
    // callers strip their own spelling of the folder off what is listed.
    std::string root = entry.Path();
    if (root.back() != '/')
        root += "/";
    // Folders exist as the node paths below them imply them: each is listed once.
    std::unordered_set<std::string_view> folders;
    std::vector<size_t> unlisted;
    // Only the nodes below the folder, in the archive's order: a listing costs what it lists.
    std::vector<size_t> inFolder;
    archive->NodesBelow(core::string_ref(prefix.data(), prefix.size()), inFolder);
    for (const size_t index : inFolder)
    {
        const ArchiveNode& node = archive->GetNodes()[index];
        const std::string_view path(node.path.c_str(), node.path.size());
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string_view below = path.substr(prefix.size());
        if (flags & kEnumerateDirectories)
        {
            // A listing that is not recursive names only the first folder below.
            // Deepest first: a folder listed already has every folder above it
            // listed too, so nodes sharing a deep folder cost it once.
            unlisted.clear();
            for (size_t slash = recursive ? below.rfind('/') : below.find('/'); slash != std::string_view::npos && slash > 0;
                 slash = below.rfind('/', slash - 1))
            {
                if (!folders.insert(below.substr(0, slash)).second)
                    break;
                unlisted.push_back(slash);
                if (!recursive)
                    break;
            }
            for (auto slash = unlisted.rbegin(); slash != unlisted.rend(); ++slash)
                out.emplace_back((root + std::string(below.substr(0, *slash))).c_str());
        }
        if ((flags & kEnumerateFiles) && (recursive || below.find('/') == std::string_view::npos))
            out.emplace_back((root + std::string(below)).c_str());
    }
    return true;
}

bool ArchiveFileSystem::Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t)
{
    if (mode != kFileOpenRead)
        return RefuseChange(entry);
    std::string path;
    std::shared_ptr<Mount> mount = Resolve(entry.Path(), path);
    const MountedArchive archive(mount);
    const ArchiveNode* node = archive ? FindFileNode(*archive.get(), entry.Path(), path) : nullptr;
    if (node == nullptr)
    {
        if (!archive)
            entry.SetLastError(kFileSystemErrorNotFound);
        else if (archive->FindNode(path.c_str()) != nullptr || NodeAbove(*archive.get(), path))
            entry.SetLastError(kFileSystemErrorNotDirectory);
        else
            entry.SetLastError(HoldsFolder(*archive.get(), path) ? kFileSystemErrorIsDirectory : kFileSystemErrorNotFound);
        return false;
    }
    accessor.m_Target = new OpenNode{std::move(mount), node->offset, node->size};
    return true;
}

bool ArchiveFileSystem::Close(FileAccessor& accessor)
{
    delete static_cast<OpenNode*>(accessor.m_Target);
    return true;
}

bool ArchiveFileSystem::Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead)
{
    const OpenNode& node = *static_cast<OpenNode*>(accessor.m_Target);
    const size_t available = position < node.size ? static_cast<size_t>(std::min<uint64_t>(count, node.size - position)) : 0;
    *bytesRead = 0;
    if (available == 0)
        return true;
    const MountedArchive archive(node.mount);
    if (!archive || !archive->Read(node.offset + position, buffer, available))
        return false;
    *bytesRead = available;
    return true;
}

uint64_t ArchiveFileSystem::Size(FileAccessor& accessor)
{
    return static_cast<const OpenNode*>(accessor.m_Target)->size;
}
