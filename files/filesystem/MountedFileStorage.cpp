/*
 * Lets the core file utilities reach mounted storages by forwarding each FileStorage call to the
 * file system. The lookup is asked first: it gives null for a path the local handler serves, and
 * the one shared adapter for other paths. Calls by path build an entry for just that call, while
 * an open file travels through the core as an untyped handle that is really a FileAccessor. The
 * adapter has no fields, so whatever state there is lives in the file system and in those
 * accessors.
 */
#include "files/filesystem/MountedFileStorage.h"

#include "core/memory/MemoryManager.h"
#include "core/utilities/FileStorage.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"

namespace
{
    // The cast is unchecked: a handle must come from this storage's Open and not yet have gone
    // through Close.
    FileAccessor& AccessorOf(void* file) { return *static_cast<FileAccessor*>(file); }

    class MountedFileStorage final : public FileStorage
    {
    public:
        bool IsAbsolutePath(core::string_ref path) override { return GetFileSystem().IsAbsolutePath(path); }
        core::string ToAbsolutePath(core::string_ref path) override { return GetFileSystem().ToAbsolutePath(path); }

        // The entry, and any error code it holds, is gone when the call returns.
        bool Exists(const char* path) override { return FileSystemEntry(path).Exists(); }
        bool IsDirectory(const char* path) override { return FileSystemEntry(path).IsDirectory(); }
        int64_t Size(const char* path) override { return FileSystemEntry(path).Size(); }
        bool SetFlags(const char* path, uint32_t mask, uint32_t flags) override { return FileSystemEntry(path).SetFlags(mask, flags); }
        bool IsInUse(const char* path) override { return FileSystemEntry(path).IsLocked(); }

        bool CreateDirectory(const char* path, bool& alreadyExists) override
        {
            FileSystemEntry entry(path);
            const bool created = entry.CreateAsDirectory();
            // The error is looked at only after a failed creation. A folder that is already there
            // therefore gives false with alreadyExists true, and a failure for another reason
            // gives false for both.
            alreadyExists = !created && entry.LastError() == kFileSystemErrorAlreadyExists;
            return created;
        }

        bool CreateEmptyFile(const char* path) override { return FileSystemEntry(path).CreateEmptyFile(); }
        bool Delete(const char* path, bool recursive) override { return FileSystemEntry(path).Delete(recursive); }

        bool Move(const char* from, const char* to) override
        {
            FileSystemEntry source(from);
            FileSystemEntry destination(to);
            // The interface carries no mode, so replacing an existing destination is fixed here.
            return GetFileSystem().Move(source, destination, kMoveReplaceExisting);
        }

        bool Enumerate(const char* path, uint32_t flags, std::vector<core::string>& out) override
        {
            dynamic_array<core::string> found(MemLabelIdentifier::TempAlloc);
            const bool listed = GetFileSystem().Enumerate(path, found, flags);
            // Names are added after what the caller's list already holds, even when the listing
            // failed, so a partial result comes with false.
            out.insert(out.end(), found.begin(), found.end());
            return listed;
        }

        const char* LastErrorText() override { return GetFileSystem().GetLastErrorText(); }

        void* Open(const char* path, FileOpenMode mode) override
        {
            auto* accessor = VISTREL_NEW(FileAccessor, MemLabelIdentifier::Resource)();
            // On success the caller owns the accessor and must hand it back to Close, which frees
            // it under the same memory label.
            if (accessor->OpenPath(path, mode))
                return accessor;
            VISTREL_DELETE(accessor, MemLabelIdentifier::Resource);
            return nullptr;
        }

        bool Close(void* file) override
        {
            // The result is kept before the accessor is freed. The handle is gone even when
            // closing fails, so a failed Close cannot be tried again.
            const bool closed = AccessorOf(file).Close();
            VISTREL_DELETE(&AccessorOf(file), MemLabelIdentifier::Resource);
            return closed;
        }

        int64_t ReadAt(void* file, uint64_t position, void* buffer, size_t count) override
        {
            size_t read = 0;
            // A count below the one asked for is passed on as it stands; -1 means the accessor
            // reported failure, and a partial count is then dropped.
            return AccessorOf(file).ReadAt(position, count, buffer, &read) ? static_cast<int64_t>(read) : -1;
        }

        int64_t WriteAt(void* file, uint64_t position, const void* data, size_t count) override
        {
            size_t written = 0;
            return AccessorOf(file).WriteAt(position, count, data, &written) ? static_cast<int64_t>(written) : -1;
        }

        // The handler finds the end under the file's own lock and says where the
        // bytes went: a length asked first may be stale once another writer appends.
        int64_t Append(void* file, const void* data, size_t count, uint64_t& end) override
        {
            FileAccessor& accessor = AccessorOf(file);
            size_t written = 0;
            if (!accessor.Write(count, data, &written))
                return -1;
            // With nothing written the position says nothing about the file's end, so the caller's
            // value stays. If 4 bytes land at offset 10, end becomes 14.
            if (written != 0)
                end = accessor.Tell();
            return static_cast<int64_t>(written);
        }

        uint64_t Length(void* file) override { return AccessorOf(file).Size(); }
        // Mounted storage keeps no locks.
        bool Lock(void*, FileLockMode) override { return false; }
    };

    // Never destroyed, as the file system it forwards to: threads still running
    // and exit handlers may look paths up until the process ends.
    FileStorage& Mounted()
    {
        static MountedFileStorage& storage = *new MountedFileStorage;
        return storage;
    }

    FileStorage* FindMounted(core::string_ref path)
    {
        FileSystem& fileSystem = GetFileSystem();
        // Handlers are compared by address, and null tells the core to use the disk itself.
        return &fileSystem.HandlerFor(path) == &fileSystem.LocalHandler() ? nullptr : &Mounted();
    }
}

void InstallMountedFileStorage()
{
    SetMountedFileStorageLookup(&FindMounted);
}
