#include "core/utilities/FileStorage.h"
#include "core/utilities/RegularFileOpen.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/DeleteTree.h"
#include "core/utilities/NoReplaceRename.h"
#include "core/utilities/PathUtilities.h"

namespace
{
    bool StatPath(const char* path, struct stat& status) { return ::stat(path, &status) == 0; }

    bool IsDirectoryAt(const char* path)
    {
        struct stat status;
        return StatPath(path, status) && S_ISDIR(status.st_mode);
    }

    core::string CurrentDirectory()
    {
        char buffer[4096];
        return core::string(::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "", MemLabelIdentifier::TempAlloc);
    }

    struct ListedEntry
    {
        std::string name;
        bool isDirectory;
    };

    // Reads a directory's entries whole and closes it, so a walk holds no
    // directory open while it goes down. False when it cannot be opened or
    // read to its end, or an entry's kind cannot be told, which leaves that
    // entry out.
    bool ReadEntries(const std::string& directory, std::vector<ListedEntry>& out)
    {
        DIR* listing = ::opendir(directory.c_str());
        if (listing == nullptr)
            return false;
        bool complete = true;
        std::string child = directory;
        for (;;)
        {
            // Only errno tells a failed read from the folder's end.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr)
            {
                complete = complete && errno == 0;
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            // The folder's own record of the kind needs no right to search it,
            // which asking the entry itself does; a link is never followed.
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN)
            {
                child.resize(directory.size());
                if (child.empty() || child.back() != '/')
                    child.push_back('/');
                child.append(entry->d_name);
                struct stat status;
                if (::lstat(child.c_str(), &status) != 0)
                {
                    // Gone meanwhile, it is no entry.
                    complete = complete && errno == ENOENT;
                    continue;
                }
                isDirectory = S_ISDIR(status.st_mode);
            }
            out.push_back({entry->d_name, isDirectory});
        }
        ::closedir(listing);
        return complete;
    }

    // Calls `visit` with the absolute path of every entry below `directory`,
    // each folder before what it holds; symbolic links to directories are
    // listed, never followed. The walk keeps a stack of names, not of open
    // directories or calls, so its depth is bound by neither.
    template<typename Visit>
    bool ForEachEntryBelow(const core::string& directory, bool recursive, Visit&& visit)
    {
        struct Level
        {
            std::string path;
            std::vector<ListedEntry> entries;
            size_t next = 0;
        };
        std::vector<Level> levels;
        levels.push_back({std::string(directory.c_str(), directory.size()), {}, 0});
        bool complete = ReadEntries(levels.back().path, levels.back().entries);
        while (!levels.empty())
        {
            Level& level = levels.back();
            if (level.next == level.entries.size())
            {
                levels.pop_back();
                continue;
            }
            const ListedEntry& entry = level.entries[level.next++];
            const core::string child = AppendPathComponent(core::string_ref(level.path.c_str(), level.path.size()),
                                                           core::string_ref(entry.name.c_str(), entry.name.size()));
            if (!visit(child, entry.isDirectory))
                return false;
            if (recursive && entry.isDirectory)
            {
                Level below{std::string(child.c_str(), child.size()), {}, 0};
                complete = ReadEntries(below.path, below.entries) && complete;
                levels.push_back(std::move(below));
            }
        }
        return complete;
    }

    // Non-blocking: opening a named pipe for reading would wait for a writer.
    bool IsEntryLocked(const core::string& path)
    {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
        ::close(descriptor);
        return locked;
    }

    // The entries below a directory are tested themselves: a link to a
    // directory is not walked into, or links to an ancestor would branch
    // without end. The walk stops at the first locked file; one that could
    // not list everything may have missed one, so the folder is not known free.
    bool IsLockedAt(const core::string& path)
    {
        if (!IsDirectoryAt(path.c_str()))
            return IsEntryLocked(path);
        return !ForEachEntryBelow(path, true,
                                  [](const core::string& child, bool isDirectory) { return isDirectory || !IsEntryLocked(child); });
    }

    // "link/" names the folder a link leads to, which lies elsewhere.
    bool IsLinkNamedAsFolder(const core::string& path)
    {
        size_t length = path.size();
        while (length > 1 && path[length - 1] == '/')
            --length;
        if (length == path.size())
            return false;
        struct stat status;
        return ::lstat(core::string(path.c_str(), length, MemLabelIdentifier::TempAlloc).c_str(), &status) == 0 &&
               S_ISLNK(status.st_mode);
    }

    // Symbolic links are removed, never followed. A folder that cannot be removed
    // by its name is refused before anything in it goes, with EINVAL or ENOTDIR,
    // which tells that nothing changed.
    bool DeleteAt(const core::string& path, bool recursive)
    {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            return false;
        if (!S_ISDIR(status.st_mode))
            return ::unlink(path.c_str()) == 0;
        if (EndsInDotComponent(path))
        {
            errno = EINVAL;
            return false;
        }
        if (IsLinkNamedAsFolder(path))
        {
            errno = ENOTDIR;
            return false;
        }
        // Walked through open folders, never by path: a folder swapped for a
        // link meanwhile must not lead the delete into what the link leads to.
        if (recursive)
            return DeleteTree(path);
        return ::rmdir(path.c_str()) == 0;
    }

    // A rename puts a folder only in place of an empty folder: a file or link
    // in its way is set aside under a free name beside it, and goes once the
    // folder is in; a folder that cannot go in puts it back.
    bool MoveReplacing(const char* from, const char* to)
    {
        if (::rename(from, to) == 0)
            return true;
        struct stat source;
        struct stat destination;
        if (errno != ENOTDIR || ::lstat(from, &source) != 0 || !S_ISDIR(source.st_mode) || ::lstat(to, &destination) != 0 ||
            S_ISDIR(destination.st_mode))
            return false;
        const core::string_ref folder = DeleteLastPathComponent(to);
        core::string aside(MemLabelIdentifier::TempAlloc);
        for (int attempt = 0;; ++attempt)
        {
            const std::string name = ".replaced" + std::to_string(attempt);
            aside = AppendPathComponent(folder, core::string_ref(name.data(), name.size()));
            if (RenameWithoutReplacing(to, aside.c_str()))
                break;
            if (errno != EEXIST)
                return false;
        }
        if (::rename(from, to) != 0)
        {
            // Never over what another writer put at the name meanwhile.
            RenameWithoutReplacing(aside.c_str(), to);
            return false;
        }
        ::unlink(aside.c_str());
        return true;
    }

    int OpenFlags(FileOpenMode mode)
    {
        switch (mode)
        {
            case kFileOpenWrite: return O_WRONLY | O_CREAT | O_TRUNC;
            case kFileOpenAppend: return O_WRONLY | O_CREAT | O_APPEND;
            case kFileOpenReadWrite: return O_RDWR | O_CREAT;
            default: return O_RDONLY;
        }
    }

    // An open file's handle is its descriptor plus one, so that descriptor 0 is not null.
    int DescriptorOf(void* file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

    // A call a signal interrupted transferred nothing: it is made again.
    template<typename Call>
    ssize_t UnlessInterrupted(Call&& call)
    {
        ssize_t n;
        do
            n = call();
        while (n < 0 && errno == EINTR);
        return n;
    }

    class LocalFileStorage final : public FileStorage
    {
    public:
        bool IsAbsolutePath(core::string_ref path) override { return !path.empty() && path[0] == '/'; }

        core::string ToAbsolutePath(core::string_ref path) override
        {
            if (IsAbsolutePath(path))
                return core::string(path, MemLabelIdentifier::TempAlloc);
            return AppendPathComponent(CurrentDirectory(), path);
        }

        bool Exists(const char* path) override { return ::access(path, F_OK) == 0; }
        bool IsDirectory(const char* path) override { return IsDirectoryAt(path); }

        int64_t Size(const char* path) override
        {
            struct stat status;
            return StatPath(path, status) ? static_cast<int64_t>(status.st_size) : -1;
        }

        bool SetFlags(const char*, uint32_t, uint32_t) override { return true; }
        bool IsInUse(const char* path) override { return IsLockedAt(core::string(path, MemLabelIdentifier::TempAlloc)); }

        bool CreateDirectory(const char* path, bool& alreadyExists) override
        {
            alreadyExists = false;
            if (::mkdir(path, 0755) == 0)
                return true;
            alreadyExists = errno == EEXIST;
            return false;
        }

        bool CreateEmptyFile(const char* path) override
        {
            const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            return descriptor >= 0 && ::close(descriptor) == 0;
        }

        bool Delete(const char* path, bool recursive) override { return DeleteAt(core::string(path, MemLabelIdentifier::TempAlloc), recursive); }
        bool Move(const char* from, const char* to) override { return MoveReplacing(from, to); }

        bool Enumerate(const char* path, uint32_t flags, std::vector<core::string>& out) override
        {
            constexpr uint32_t kFiles = 1, kDirectories = 2, kRecursive = 4;
            return ForEachEntryBelow(core::string(path, MemLabelIdentifier::TempAlloc), (flags & kRecursive) != 0,
                              [&](const core::string& entry, bool isDirectory) {
                                  if ((flags & (isDirectory ? kDirectories : kFiles)) != 0)
                                      out.push_back(entry);
                                  return true;
                              });
        }

        void* Open(const char* path, FileOpenMode mode) override
        {
            const int descriptor = OpenRegularFile(path, OpenFlags(mode), 0644);
            return descriptor >= 0 ? reinterpret_cast<void*>(static_cast<intptr_t>(descriptor) + 1) : nullptr;
        }

        bool Close(void* file) override { return ::close(DescriptorOf(file)) == 0; }

        int64_t ReadAt(void* file, uint64_t position, void* buffer, size_t count) override
        {
            return UnlessInterrupted([&] { return ::pread(DescriptorOf(file), buffer, count, static_cast<off_t>(position)); });
        }

        int64_t WriteAt(void* file, uint64_t position, const void* data, size_t count) override
        {
            return UnlessInterrupted([&] { return ::pwrite(DescriptorOf(file), data, count, static_cast<off_t>(position)); });
        }

        // The descriptor has O_APPEND: each write lands at the end the kernel
        // holds, and the offset it leaves says where that end now is.
        int64_t Append(void* file, const void* data, size_t count, uint64_t& end) override
        {
            const int descriptor = DescriptorOf(file);
            size_t done = 0;
            while (done < count)
            {
                const ssize_t n = ::write(descriptor, static_cast<const char*>(data) + done, count - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            if (done == 0)
                return count == 0 ? 0 : -1;
            const off_t offset = ::lseek(descriptor, 0, SEEK_CUR);
            if (offset >= 0)
                end = static_cast<uint64_t>(offset);
            return static_cast<int64_t>(done);
        }

        uint64_t Length(void* file) override
        {
            struct stat status;
            return ::fstat(DescriptorOf(file), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
        }

        bool Lock(void* file, FileLockMode mode) override
        {
            const int operation = (mode & kFileLockRelease) != 0     ? LOCK_UN
                                  : (mode & kFileLockExclusive) != 0 ? LOCK_EX
                                                                      : LOCK_SH;
            return ::flock(DescriptorOf(file), operation | LOCK_NB) == 0;
        }
    };

    // Owns the paths with a NUL byte inside. Such a path names no file: every
    // storage sees only the text before the NUL, which may name another file
    // than the one its owner was chosen by, so every operation fails.
    class UnnamedPathStorage final : public FileStorage
    {
    public:
        bool IsAbsolutePath(core::string_ref) override { return false; }
        core::string ToAbsolutePath(core::string_ref path) override { return core::string(path, MemLabelIdentifier::TempAlloc); }
        bool Exists(const char*) override { return false; }
        bool IsDirectory(const char*) override { return false; }
        int64_t Size(const char*) override { return -1; }
        bool SetFlags(const char*, uint32_t, uint32_t) override { return false; }
        bool IsInUse(const char*) override { return false; }
        bool CreateDirectory(const char*, bool& alreadyExists) override
        {
            alreadyExists = false;
            return false;
        }
        bool CreateEmptyFile(const char*) override { return false; }
        bool Delete(const char*, bool) override { return false; }
        bool Move(const char*, const char*) override { return false; }
        bool Enumerate(const char*, uint32_t, std::vector<core::string>&) override { return false; }
        const char* LastErrorText() override { return "the path holds a NUL byte"; }
        void* Open(const char*, FileOpenMode) override { return nullptr; }
        bool Close(void*) override { return false; }
        int64_t ReadAt(void*, uint64_t, void*, size_t) override { return -1; }
        int64_t WriteAt(void*, uint64_t, const void*, size_t) override { return -1; }
        uint64_t Length(void*) override { return 0; }
        bool Lock(void*, FileLockMode) override { return false; }
    };

    // Never destroyed: threads still running and exit handlers may ask for
    // paths while the process's static objects are being destroyed.
    FileStorage& Local()
    {
        static LocalFileStorage& storage = *new LocalFileStorage;
        return storage;
    }

    FileStorage& Unnamed()
    {
        static UnnamedPathStorage& storage = *new UnnamedPathStorage;
        return storage;
    }

    std::atomic<MountedFileStorageLookup> g_MountedLookup{ nullptr };
}

int64_t FileStorage::Append(void* file, const void* data, size_t count, uint64_t& end)
{
    size_t done = 0;
    while (done < count)
    {
        const uint64_t at = Length(file);
        const int64_t n = WriteAt(file, at, static_cast<const char*>(data) + done, count - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
        end = at + static_cast<uint64_t>(n);
    }
    return done == 0 && count != 0 ? -1 : static_cast<int64_t>(done);
}

FileStorage& GetLocalFileStorage()
{
    return Local();
}

void SetMountedFileStorageLookup(MountedFileStorageLookup lookup)
{
    g_MountedLookup.store(lookup, std::memory_order_release);
}

FileStorage& FileStorageFor(core::string_ref path)
{
    if (!path.empty() && std::memchr(path.data(), '\0', path.size()) != nullptr)
        return Unnamed();
    const MountedFileStorageLookup lookup = g_MountedLookup.load(std::memory_order_acquire);
    FileStorage* mounted = lookup != nullptr ? lookup(path) : nullptr;
    return mounted != nullptr ? *mounted : Local();
}
