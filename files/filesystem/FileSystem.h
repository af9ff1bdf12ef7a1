#pragma once

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "files/filesystem/FileSystemHandler.h"

class FileSystemEntry;

// Told that what a path names may have changed.
using FileSystemChangeListener = void (*)(void* context);

// The chain of mounted handlers. A path belongs to the most recently mounted
// handler that owns it, else to the local handler.
class FileSystem
{
public:
    explicit FileSystem(FileSystemHandler& local);

    // A handler mounted already moves to the top: each is in the chain once.
    void MountHandler(FileSystemHandler& handler);
    // The handler may go once this returns and the files its callers opened through it are closed.
    void RemoveHandler(FileSystemHandler& handler);
    FileSystemHandler& HandlerFor(core::string_ref path);
    FileSystemHandler& LocalHandler() { return m_Local; }
    // Whether a read of the path opens a file of the device's own storage rather
    // than one of a mounted storage (an archive's, mem:/); a path a downloaded
    // file chooses may not.
    bool OpensFromLocalStorage(core::string_ref path) { return &HandlerFor(path) == &m_Local; }

    core::string ToAbsolutePath(core::string_ref path);
    bool IsAbsolutePath(core::string_ref path);
    bool CreateDirectory(core::string_ref path);
    bool Delete(core::string_ref path, bool recursive);
    bool Enumerate(core::string_ref path, dynamic_array<core::string>& out, uint32_t flags);
    // Fails across handlers.
    bool Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode);

    core::string GetCurrentDirectory() const;
    void SetCurrentDirectory(core::string_ref path);
    const char* GetLastErrorText() { return m_Local.GetLastErrorText(); }
    core::string GetApplicationPath() const;
    core::string GetApplicationContentsPath() const;

    // Listeners hear, on the changing thread and outside the file system's
    // locks, of every handler mounted or removed, archive unmounted, delete
    // done (or recursive one tried on what a writable storage held: failing
    // partway, it may have removed some) and
    // file moved through the file system (or left under its backup name by a
    // replacing move that failed) or renamed into place by its
    // writers (atomic writes, converted archives), before the change returns
    // to its caller. Removing one waits for a call of it in progress.
    void AddChangeListener(FileSystemChangeListener listener, void* context);
    void RemoveChangeListener(FileSystemChangeListener listener, void* context);
    void NotifyChanged();

private:
    FileSystemHandler& m_Local;
    dynamic_array<FileSystemHandler*> m_Mounted;
    mutable std::shared_mutex m_Lock;
    core::string m_CurrentDirectory;
    std::mutex m_ListenersLock;
    std::vector<std::pair<FileSystemChangeListener, void*>> m_Listeners;
};

// The process's file system; the local handler is always there.
FileSystem& GetFileSystem();
