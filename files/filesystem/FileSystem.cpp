#include "files/filesystem/FileSystem.h"

#include <algorithm>
#include <mutex>
#include <unistd.h>

#include "core/utilities/FileUtilities.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/LocalFileSystemHandler.h"
#include "files/filesystem/MountedFileStorage.h"

FileSystem::FileSystem(FileSystemHandler& local) : m_Local(local), m_Mounted(MemLabelId::File)
{
    char buffer[4096];
    if (::getcwd(buffer, sizeof(buffer)) != nullptr)
        m_CurrentDirectory = buffer;
}

void FileSystem::MountHandler(FileSystemHandler& handler)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        // Mounted again, it moves to the top: kept twice, one removal would
        // leave it in the chain after its owner let it go.
        FileSystemHandler** found = std::find(m_Mounted.begin(), m_Mounted.end(), &handler);
        if (found != m_Mounted.end())
            m_Mounted.erase(found);
        m_Mounted.push_back(&handler);
    }
    InstallMountedFileStorage();
    NotifyChanged();
}

void FileSystem::RemoveHandler(FileSystemHandler& handler)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        FileSystemHandler** found = std::find(m_Mounted.begin(), m_Mounted.end(), &handler);
        if (found == m_Mounted.end())
            return;
        m_Mounted.erase(found);
    }
    // The caller may destroy the handler once this returns: nobody may still hold a file of it.
    NotifyChanged();
}

FileSystemHandler& FileSystem::HandlerFor(core::string_ref path)
{
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    for (size_t i = m_Mounted.size(); i-- > 0;)
    {
        if (m_Mounted[i]->Owns(path))
            return *m_Mounted[i];
    }
    return m_Local;
}

core::string FileSystem::ToAbsolutePath(core::string_ref path)
{
    return HandlerFor(path).ToAbsolutePath(path);
}

bool FileSystem::IsAbsolutePath(core::string_ref path)
{
    return HandlerFor(path).IsAbsolutePath(path);
}

bool FileSystem::CreateDirectory(core::string_ref path)
{
    FileSystemEntry entry(path);
    return entry.CreateAsDirectory();
}

bool FileSystem::Delete(core::string_ref path, bool recursive)
{
    FileSystemEntry entry(path);
    return entry.Delete(recursive);
}

bool FileSystem::Enumerate(core::string_ref path, dynamic_array<core::string>& out, uint32_t flags)
{
    FileSystemEntry entry(path);
    return entry.Handler() != nullptr && entry.Handler()->Enumerate(entry, out, flags);
}

bool FileSystem::Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode)
{
    // No storage moves a file into another one.
    if (from.Handler() == nullptr || from.Handler() != to.Handler())
    {
        from.SetLastError(kFileSystemErrorFailed);
        return false;
    }
    const FileMoveResult result = from.Handler()->Move(from, to, mode);
    if (result != kMoveFailed)
        NotifyChanged();
    return result == kMoveDone;
}

core::string FileSystem::GetCurrentDirectory() const
{
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_CurrentDirectory;
}

void FileSystem::SetCurrentDirectory(core::string_ref path)
{
    std::unique_lock<std::shared_mutex> lock(m_Lock);
    m_CurrentDirectory = path;
}

core::string FileSystem::GetApplicationPath() const
{
    return ::GetApplicationPath();
}

core::string FileSystem::GetApplicationContentsPath() const
{
    return ::GetApplicationContentsPath();
}

void FileSystem::AddChangeListener(FileSystemChangeListener listener, void* context)
{
    std::lock_guard<std::mutex> lock(m_ListenersLock);
    m_Listeners.emplace_back(listener, context);
}

void FileSystem::RemoveChangeListener(FileSystemChangeListener listener, void* context)
{
    std::lock_guard<std::mutex> lock(m_ListenersLock);
    std::erase(m_Listeners, std::make_pair(listener, context));
}

void FileSystem::NotifyChanged()
{
    std::lock_guard<std::mutex> lock(m_ListenersLock);
    for (const auto& [listener, context] : m_Listeners)
        listener(context);
}

namespace
{
// The core file utilities delete and move local files without the file system: its
// listeners hear of those through the hook, for as long as it lasts.
struct LocalFileChangesReported
{
    LocalFileChangesReported() { SetLocalFileChangeHook([] { GetFileSystem().NotifyChanged(); }); }
    ~LocalFileChangesReported() { SetLocalFileChangeHook(nullptr); }
};
}

FileSystem& GetFileSystem()
{
    // Never destroyed, nor its local handler: exit handlers and threads still
    // running may use them until the process ends, which gives their memory back.
    static LocalFileSystemHandler& local = *new LocalFileSystemHandler;
    static FileSystem& fileSystem = *new FileSystem(local);
    static const LocalFileChangesReported reported;
    return fileSystem;
}
