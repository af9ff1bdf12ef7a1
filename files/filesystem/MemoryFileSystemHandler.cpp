#include "files/filesystem/MemoryFileSystemHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>
#include <sys/resource.h>

#include "core/memory/MemoryManager.h"
#include "core/memory/MemorySetup.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"

namespace
{
// A block no allocator can give throws, so that the write fails instead of the
// memory manager's fatal report ending the process.
template<typename T>
struct FileBytesAllocator
{
    using value_type = T;

    FileBytesAllocator() = default;
    template<typename U>
    FileBytesAllocator(const FileBytesAllocator<U>&)
    {
    }

    T* allocate(size_t count)
    {
        void* block = MemAllocate(count * sizeof(T), alignof(T), MemLabelId::File, AllocateOptions::ReturnNullIfOutOfMemory, __FILE__, __LINE__);
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { MemFree(block, MemLabelId::File, __FILE__, __LINE__); }

    template<typename U>
    bool operator==(const FileBytesAllocator<U>&) const
    {
        return true;
    }
};

// What the process can still get now (MemAvailable), 0 when unknown.
uint64_t AvailableMemory()
{
    FILE* info = std::fopen("/proc/meminfo", "r");
    if (info == nullptr)
        return 0;
    char line[128];
    unsigned long long kilobytes = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), info) != nullptr)
        found = std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1;
    std::fclose(info);
    return found ? uint64_t{kilobytes} << 10 : 0;
}

// The most bytes a memory file's block may take, asked whenever it must grow: the
// machine's memory (a test may set it), what of it is still available, and the
// process's address-space limit. Past them an allocation that the system grants
// would end the process once its pages are touched.
uint64_t FileBlockLimit()
{
    uint64_t limit = UINT64_MAX;
    if (const uint64_t physical = GetPhysicalMemoryMB() << 20; physical != 0)
        limit = physical;
    if (const uint64_t available = AvailableMemory(); available != 0)
        limit = std::min(limit, available);
    rlimit addressSpace = {};
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
        limit = std::min<uint64_t>(limit, addressSpace.rlim_cur);
    return limit;
}
} // namespace

struct MemoryFileSystemHandler::File
{
    std::mutex mutex;
    std::vector<uint8_t, FileBytesAllocator<uint8_t>> bytes;
};

namespace
{
// A trailing separator names a folder only, as on disk: no file is found or made by it.
bool NamesFolderOnly(core::string_ref path)
{
    return !path.empty() && path.data()[path.size() - 1] == '/';
}

bool HasPrefix(const std::string& text, const std::string& prefix)
{
    return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/';
}

// The keys below `key` ("key/...") lie together in sorted order, from "key/" up
// to "key0" ('0' follows '/'): a folder's contents cost what they hold, not
// what the whole storage holds.
template<typename Sorted>
auto FirstBelow(Sorted& sorted, const std::string& key)
{
    return sorted.lower_bound(key + '/');
}

template<typename Sorted>
auto EndBelow(Sorted& sorted, const std::string& key)
{
    return sorted.lower_bound(key + static_cast<char>('/' + 1));
}
}

MemoryFileSystemHandler::MemoryFileSystemHandler(const char* prefix) : m_Prefix(prefix)
{
    std::string root = m_Prefix;
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    m_Directories.insert(root);
}

MemoryFileSystemHandler& MemoryFileSystemHandler::EnsureMounted()
{
    // Never destroyed: mounted for good, it serves the file system's users until the process ends.
    static MemoryFileSystemHandler* handler = [] {
        auto* memory = new MemoryFileSystemHandler("mem:/");
        GetFileSystem().MountHandler(*memory);
        return memory;
    }();
    return *handler;
}

void MemoryFileSystemHandler::RemoveEmptyDirectories()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string root = Key(core::string_ref(m_Prefix.data(), m_Prefix.size()));
    std::erase_if(m_Directories, [&](const std::string& directory) {
        if (directory == root)
            return false;
        const auto file = FirstBelow(m_Files, directory);
        return file == m_Files.end() || !HasPrefix(file->first, directory);
    });
}

bool MemoryFileSystemHandler::Owns(core::string_ref path) const
{
    const std::string_view view(path);
    const std::string_view root(m_Prefix.data(), m_Prefix.size() - (m_Prefix.back() == '/' ? 1 : 0));
    return view.substr(0, root.size()) == root && (view.size() == root.size() || view[root.size()] == '/');
}

// A run of separators is one, "." stays and ".." steps up, as on disk, so that
// every spelling of a path finds one key. Each must follow a folder, as the
// kernel's lookup has it, and ".." never climbs above the mount's root.
std::string MemoryFileSystemHandler::Key(core::string_ref path) const
{
    std::string key = ResolvedKey(path);
    if (NamesFolderOnly(path) && m_Files.count(key) != 0)
        return std::string();
    return key;
}

std::string MemoryFileSystemHandler::ResolvedKey(core::string_ref path) const
{
    std::string key;
    key.reserve(path.size());
    for (const char c : std::string_view(path.data(), path.size()))
    {
        if (c != '/' || key.empty() || key.back() != '/')
            key += c;
    }
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    const std::string_view root(m_Prefix.data(), m_Prefix.size() - (m_Prefix.back() == '/' ? 1 : 0));
    if (key.size() <= root.size() || key.compare(0, root.size(), root) != 0 || key[root.size()] != '/' ||
        (key.find("/./") == std::string::npos && key.find("/../") == std::string::npos && !key.ends_with("/.") && !key.ends_with("/..")))
        return key;
    std::string resolved(root);
    for (size_t start = root.size() + 1; start <= key.size();)
    {
        const size_t end = std::min(key.find('/', start), key.size());
        const std::string_view name(key.data() + start, end - start);
        const size_t separator = start - 1;
        start = end + 1;
        if (name != "." && name != "..")
        {
            resolved.append("/").append(name);
            continue;
        }
        // A file in the way, at the name or above it, keeps the rest below it:
        // nothing lies there, and the file tells every caller it is no folder,
        // as the disk does.
        if (m_Directories.count(resolved) == 0)
            return m_Files.count(resolved) != 0 || FileAbove(resolved) ? resolved.append(key, separator) : std::string();
        if (name == ".." && resolved.size() > root.size())
            resolved.resize(resolved.rfind('/'));
    }
    return resolved;
}

bool MemoryFileSystemHandler::ParentExists(const std::string& key) const
{
    const size_t slash = key.rfind('/');
    return slash != std::string::npos && m_Directories.count(key.substr(0, slash)) != 0;
}

bool MemoryFileSystemHandler::NamesFileAsFolder(core::string_ref path) const
{
    return NamesFolderOnly(path) && m_Files.count(ResolvedKey(path)) != 0;
}

bool MemoryFileSystemHandler::FileAbove(const std::string& key) const
{
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    {
        if (m_Files.count(key.substr(0, slash)) != 0)
            return true;
    }
    return false;
}

int32_t MemoryFileSystemHandler::OpenError(core::string_ref path, const std::string& key, int32_t mode) const
{
    if (m_Directories.count(key) != 0)
        return kFileSystemErrorIsDirectory;
    // A file where the path needs a folder: above the name, or the name itself
    // spelled as a folder and looked up to read.
    const std::string resolved = ResolvedKey(path);
    if (FileAbove(resolved))
        return kFileSystemErrorNotDirectory;
    if (!NamesFolderOnly(path))
        return kFileSystemErrorNotFound;
    // A name spelled as a folder is never created as a file.
    if (mode != kFileOpenRead)
        return kFileSystemErrorIsDirectory;
    return m_Files.count(resolved) != 0 ? kFileSystemErrorNotDirectory : kFileSystemErrorNotFound;
}

bool MemoryFileSystemHandler::MayCreate(FileSystemEntry& entry, const std::string& key) const
{
    if (m_Files.count(key) != 0 || m_Directories.count(key) != 0)
    {
        entry.SetLastError(kFileSystemErrorAlreadyExists);
        return false;
    }
    if (!ParentExists(key))
    {
        entry.SetLastError(FileAbove(key) ? kFileSystemErrorNotDirectory : kFileSystemErrorNotFound);
        return false;
    }
    return true;
}

bool MemoryFileSystemHandler::Exists(FileSystemEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = Key(entry.Path());
    return m_Files.count(key) != 0 || m_Directories.count(key) != 0;
}

bool MemoryFileSystemHandler::IsDirectory(FileSystemEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Directories.count(Key(entry.Path())) != 0;
}

bool MemoryFileSystemHandler::IsFile(FileSystemEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Files.count(Key(entry.Path())) != 0;
}

bool MemoryFileSystemHandler::CreateAsDirectory(FileSystemEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = Key(entry.Path());
    if (NamesFileAsFolder(entry.Path()))
    {
        entry.SetLastError(kFileSystemErrorAlreadyExists);
        return false;
    }
    if (!MayCreate(entry, key))
        return false;
    m_Directories.insert(key);
    return true;
}

bool MemoryFileSystemHandler::CreateEmptyFile(FileSystemEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = Key(entry.Path());
    // A name spelled as a folder names one, there or not, as the disk says
    // before it asks whether the name is taken; a folder's own dot is taken.
    if (NamesFileAsFolder(entry.Path()) ||
        (NamesFolderOnly(entry.Path()) && !EndsInDotComponent(entry.Path()) && m_Directories.count(key) != 0))
    {
        entry.SetLastError(kFileSystemErrorIsDirectory);
        return false;
    }
    if (!MayCreate(entry, key))
        return false;
    if (NamesFolderOnly(entry.Path()))
    {
        entry.SetLastError(kFileSystemErrorIsDirectory);
        return false;
    }
    m_Files[key] = std::make_shared<File>();
    return true;
}

bool MemoryFileSystemHandler::Delete(FileSystemEntry& entry, bool recursive)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = Key(entry.Path());
    if (EndsInDotComponent(entry.Path()) && m_Directories.count(key) != 0)
    {
        entry.SetLastError(kFileSystemErrorFailed);
        return false;
    }
    if (m_Files.erase(key) != 0)
        return true;
    if (m_Directories.count(key) == 0)
    {
        entry.SetLastError(FileAbove(key) || NamesFileAsFolder(entry.Path()) ? kFileSystemErrorNotDirectory : kFileSystemErrorNotFound);
        return false;
    }
    const auto files = FirstBelow(m_Files, key);
    const auto filesEnd = EndBelow(m_Files, key);
    const auto directories = FirstBelow(m_Directories, key);
    const auto directoriesEnd = EndBelow(m_Directories, key);
    if ((files != filesEnd || directories != directoriesEnd) && !recursive)
    {
        entry.SetLastError(kFileSystemErrorNotEmpty);
        return false;
    }
    m_Files.erase(files, filesEnd);
    m_Directories.erase(directories, directoriesEnd);
    // The root stays: emptying it must leave somewhere to create files again.
    if (key != Key(core::string_ref(m_Prefix.data(), m_Prefix.size())))
        m_Directories.erase(key);
    return true;
}

int64_t MemoryFileSystemHandler::Size(FileSystemEntry& entry)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Files.find(Key(entry.Path()));
    if (found == m_Files.end())
        return -1;
    std::lock_guard<std::mutex> fileLock(found->second->mutex);
    return static_cast<int64_t>(found->second->bytes.size());
}

bool MemoryFileSystemHandler::Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = Key(entry.Path());
    if (m_Directories.count(key) == 0)
    {
        entry.SetLastError(kFileSystemErrorNotDirectory);
        return false;
    }
    // A listing that is not recursive steps over each folder's contents.
    const bool recursive = (flags & kEnumerateRecursive) != 0;
    // Named below the folder as the caller spelled it, as the disk names them:
    // callers strip their own spelling of the folder off what is listed.
    std::string spelled = entry.Path();
    if (spelled.back() != '/')
        spelled += '/';
    const auto list = [&](auto& sorted, auto pathOf) {
        const auto end = EndBelow(sorted, key);
        for (auto at = FirstBelow(sorted, key); at != end;)
        {
            const std::string& path = pathOf(*at);
            const size_t slash = recursive ? std::string::npos : path.find('/', key.size() + 1);
            if (slash != std::string::npos)
            {
                at = EndBelow(sorted, path.substr(0, slash));
                continue;
            }
            out.emplace_back(std::string(spelled).append(path, key.size() + 1).c_str());
            ++at;
        }
    };
    if (flags & kEnumerateFiles)
        list(m_Files, [](const auto& file) -> const std::string& { return file.first; });
    if (flags & kEnumerateDirectories)
        list(m_Directories, [](const std::string& directory) -> const std::string& { return directory; });
    return true;
}

FileMoveResult MemoryFileSystemHandler::Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string source = Key(from.Path());
    const std::string destination = Key(to.Path());
    if (EndsInDotComponent(from.Path()) && m_Directories.count(source) != 0)
    {
        from.SetLastError(kFileSystemErrorFailed);
        return kMoveFailed;
    }
    if (NamesFileAsFolder(from.Path()) || NamesFileAsFolder(to.Path()))
    {
        from.SetLastError(kFileSystemErrorNotDirectory);
        return kMoveFailed;
    }
    if (m_Directories.count(source) != 0)
        return MoveDirectory(from, source, destination, mode) ? kMoveDone : kMoveFailed;
    const auto found = m_Files.find(source);
    if (found == m_Files.end())
    {
        from.SetLastError(FileAbove(source) ? kFileSystemErrorNotDirectory : kFileSystemErrorNotFound);
        return kMoveFailed;
    }
    if ((m_Files.count(destination) != 0 && mode != kMoveReplaceExisting) || m_Directories.count(destination) != 0)
    {
        from.SetLastError(kFileSystemErrorAlreadyExists);
        return kMoveFailed;
    }
    if (!ParentExists(destination))
    {
        from.SetLastError(FileAbove(destination) ? kFileSystemErrorNotDirectory : kFileSystemErrorNotFound);
        return kMoveFailed;
    }
    if (NamesFolderOnly(to.Path()))
    {
        from.SetLastError(kFileSystemErrorNotDirectory);
        return kMoveFailed;
    }
    FilePtr file = found->second;
    m_Files.erase(found);
    m_Files[destination] = std::move(file);
    return kMoveDone;
}

// Every file and folder below the source takes the destination's name in its
// place. A replacing move replaces a file in the way, as on disk; never a folder.
bool MemoryFileSystemHandler::MoveDirectory(FileSystemEntry& from, const std::string& source, const std::string& destination, int32_t mode)
{
    // Its own name is taken, as the disk says.
    if (destination == source)
    {
        from.SetLastError(kFileSystemErrorAlreadyExists);
        return false;
    }
    // The disk finds the destination's folder, and a name taken, before it
    // refuses a folder moved inside itself.
    const auto replaced = mode == kMoveReplaceExisting ? m_Files.find(destination) : m_Files.end();
    if (replaced == m_Files.end() && !MayCreate(from, destination))
        return false;
    if (HasPrefix(destination, source))
    {
        from.SetLastError(kFileSystemErrorFailed);
        return false;
    }
    if (replaced != m_Files.end())
        m_Files.erase(replaced);
    auto renamed = [&](const std::string& key) { return destination + key.substr(source.size()); };
    std::map<std::string, FilePtr> files;
    for (auto file = FirstBelow(m_Files, source), end = EndBelow(m_Files, source); file != end;)
    {
        files.emplace(renamed(file->first), std::move(file->second));
        file = m_Files.erase(file);
    }
    m_Files.merge(files);
    std::set<std::string> directories{destination};
    m_Directories.erase(source);
    for (auto directory = FirstBelow(m_Directories, source), end = EndBelow(m_Directories, source); directory != end;)
    {
        directories.insert(renamed(*directory));
        directory = m_Directories.erase(directory);
    }
    m_Directories.merge(directories);
    return true;
}

bool MemoryFileSystemHandler::Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t)
{
    // As on disk: a mode no storage knows opens nothing rather than a writable file.
    if (mode != kFileOpenRead && mode != kFileOpenWrite && mode != kFileOpenReadWrite && mode != kFileOpenAppend)
    {
        entry.SetLastError(kFileSystemErrorFailed);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = Key(entry.Path());
    auto found = m_Files.find(key);
    if (found == m_Files.end())
    {
        if (mode == kFileOpenRead || !ParentExists(key) || m_Directories.count(key) != 0 || NamesFolderOnly(entry.Path()))
        {
            entry.SetLastError(OpenError(entry.Path(), key, mode));
            return false;
        }
        found = m_Files.emplace(key, std::make_shared<File>()).first;
    }
    else if (mode == kFileOpenWrite)
    {
        std::lock_guard<std::mutex> fileLock(found->second->mutex);
        found->second->bytes.clear();
    }
    accessor.m_Target = new FilePtr(found->second);
    accessor.m_Append = mode == kFileOpenAppend;
    accessor.m_ReadOnly = mode == kFileOpenRead;
    return true;
}

bool MemoryFileSystemHandler::Close(FileAccessor& accessor)
{
    delete static_cast<FilePtr*>(accessor.m_Target);
    return true;
}

bool MemoryFileSystemHandler::Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead)
{
    File& file = **static_cast<FilePtr*>(accessor.m_Target);
    std::lock_guard<std::mutex> lock(file.mutex);
    const uint64_t size = file.bytes.size();
    const size_t available = position < size ? static_cast<size_t>(std::min<uint64_t>(count, size - position)) : 0;
    if (available != 0)
        std::memcpy(buffer, file.bytes.data() + position, available);
    *bytesRead = available;
    return true;
}

bool MemoryFileSystemHandler::Write(FileAccessor& accessor, uint64_t* at, size_t count, const void* data, size_t* bytesWritten)
{
    *bytesWritten = 0;
    if (accessor.m_ReadOnly)
        return false;
    // No bytes leave the file as it is, wherever they were to go.
    if (count == 0)
        return true;
    File& file = **static_cast<FilePtr*>(accessor.m_Target);
    std::lock_guard<std::mutex> lock(file.mutex);
    if (accessor.m_Append)
        *at = file.bytes.size();
    const uint64_t position = *at;
    // An end no buffer can reach fails, as a disk write there does.
    if (position > file.bytes.max_size() || count > file.bytes.max_size() - position)
        return false;
    const uint64_t end = position + count;
    if (end > file.bytes.size())
    {
        try
        {
            if (end > file.bytes.capacity())
            {
                // So does an end past the memory the process can have; growth stays geometric below it.
                const uint64_t limit = FileBlockLimit();
                if (end > limit)
                    return false;
                file.bytes.reserve(static_cast<size_t>(std::min(std::max<uint64_t>(end, 2 * uint64_t{file.bytes.capacity()}), limit)));
            }
            file.bytes.resize(static_cast<size_t>(end));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }
    std::memcpy(file.bytes.data() + position, data, count);
    *bytesWritten = count;
    return true;
}

uint64_t MemoryFileSystemHandler::Size(FileAccessor& accessor)
{
    File& file = **static_cast<FilePtr*>(accessor.m_Target);
    std::lock_guard<std::mutex> lock(file.mutex);
    return file.bytes.size();
}
