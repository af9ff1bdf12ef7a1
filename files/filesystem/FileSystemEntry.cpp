#include "files/filesystem/FileSystemEntry.h"

#include <cstring>

#include "core/utilities/File.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/FileSystem.h"

FileSystemEntry::FileSystemEntry(core::string_ref path)
{
    Set(path);
}

void FileSystemEntry::Set(core::string_ref path)
{
    m_LastError = kFileSystemErrorNone;
    // A NUL inside would cut the path that the storage sees short of the one its owner was chosen by.
    if (path.size() > kMaxPathLength || std::memchr(path.data(), '\0', path.size()) != nullptr)
    {
        m_Path[0] = '\0';
        m_Handler = nullptr;
        m_LastError = kFileSystemErrorFailed;
        return;
    }
    std::memcpy(m_Path, path.data(), path.size());
    m_Path[path.size()] = '\0';
    m_Handler = &GetFileSystem().HandlerFor(path);
}

void FileSystemEntry::Assign(const FileSystemEntry& other)
{
    std::memcpy(m_Path, other.m_Path, sizeof(m_Path));
    m_Handler = other.m_Handler;
    m_LastError = kFileSystemErrorNone;
}

bool FileSystemEntry::Exists() { return m_Handler != nullptr && m_Handler->Exists(*this); }
bool FileSystemEntry::IsDirectory() { return m_Handler != nullptr && m_Handler->IsDirectory(*this); }
bool FileSystemEntry::IsFile() { return m_Handler != nullptr && m_Handler->IsFile(*this); }
bool FileSystemEntry::CreateAsDirectory() { return m_Handler != nullptr && m_Handler->CreateAsDirectory(*this); }
bool FileSystemEntry::CreateEmptyFile() { return m_Handler != nullptr && m_Handler->CreateEmptyFile(*this); }
bool FileSystemEntry::IsLocked() { return m_Handler != nullptr && m_Handler->IsLocked(*this); }
bool FileSystemEntry::SetFlags(uint32_t mask, uint32_t flags) { return m_Handler != nullptr && m_Handler->SetFlags(*this, mask, flags); }
int64_t FileSystemEntry::Size() { return m_Handler != nullptr ? m_Handler->Size(*this) : -1; }
bool FileSystemEntry::Lock(int32_t mode, intptr_t* handle) { return m_Handler != nullptr && m_Handler->Lock(*this, mode, handle); }

bool FileSystemEntry::Delete(bool recursive)
{
    if (m_Handler == nullptr)
        return false;
    // A recursive delete that fails partway has still removed what it could
    // below the folder; one refused outright, as read-only or not recursive, removed
    // nothing, nor did one of a folder its name cannot remove: a last dot, or a
    // link named as a folder ("link/"), which is no folder by its name.
    const bool existed = m_Handler->Exists(*this);
    const bool deleted = m_Handler->Delete(*this, recursive);
    const bool refused =
        m_LastError == kFileSystemErrorReadOnly || m_LastError == kFileSystemErrorNotDirectory || EndsInDotComponent(Path());
    if (deleted || (existed && recursive && !refused))
        GetFileSystem().NotifyChanged();
    return deleted;
}

// A member of the core File, defined here because the entry type belongs to the file systems above core.
bool File::OpenEntry(const FileSystemEntry& entry, FileOpenMode mode, uint32_t options)
{
    return Open(entry.Path(), mode, options);
}
