#pragma once
// An exclusive advisory lock on a folder, held while the object lives, so
// that runs of the tool that write beside each other take turns.

#include <filesystem>

class FolderLock
{
public:
    // Waits for the lock; a folder that cannot be opened is not locked.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_Descriptor = -1;
};
