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

    // Calls `visit` with the absolute path of every entry below `directory`;
    // symbolic links to directories are listed, never followed.
    template<typename Visit>
    bool ForEachEntryBelow(const core::string& directory, bool recursive, Visit&& visit)
    {
        DIR* listing = ::opendir(directory.c_str());
        if (listing == nullptr)
            return false;
        bool complete = true;
        while (dirent* entry = ::readdir(listing))
        {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const core::string child = AppendPathComponent(directory, entry->d_name);
            struct stat status;
            const bool isDirectory = ::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            if (!visit(child, isDirectory))
            {
                complete = false;
                break;
            }
            if (recursive && isDirectory && !ForEachEntryBelow(child, true, visit))
            {
                complete = false;
                break;
            }
        }
        ::closedir(listing);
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
    // without end.
    bool IsLockedAt(const core::string& path)
    {
        if (!IsDirectoryAt(path.c_str()))
            return IsEntryLocked(path);
        bool inUse = false;
        ForEachEntryBelow(path, true, [&](const core::string& child, bool isDirectory) {
            inUse = !isDirectory && IsEntryLocked(child);
            return !inUse;
        });
        return inUse;
    }

    // Symbolic links are removed, never followed. A folder that cannot be removed
    // by its name is refused before anything in it goes.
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
        if (recursive)
        {
            ForEachEntryBelow(path, false, [](const core::string& child, bool) {
                DeleteAt(child, true);
                return true;
            });
        }
        return ::rmdir(path.c_str()) == 0;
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
        bool Move(const char* from, const char* to) override { return ::rename(from, to) == 0; }

        void Enumerate(const char* path, uint32_t flags, std::vector<core::string>& out) override
        {
            constexpr uint32_t kFiles = 1, kDirectories = 2, kRecursive = 4;
            ForEachEntryBelow(core::string(path, MemLabelIdentifier::TempAlloc), (flags & kRecursive) != 0,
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
            ssize_t n;
            do
                n = ::pread(DescriptorOf(file), buffer, count, static_cast<off_t>(position));
            while (n < 0 && errno == EINTR);
            return n;
        }

        int64_t WriteAt(void* file, uint64_t position, const void* data, size_t count) override
        {
            return ::pwrite(DescriptorOf(file), data, count, static_cast<off_t>(position));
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
        void Enumerate(const char*, uint32_t, std::vector<core::string>&) override {}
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
