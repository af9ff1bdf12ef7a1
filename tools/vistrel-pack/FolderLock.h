#pragma once
// An exclusive advisory lock on a folder, held while the object lives, so
// that runs of the tool that write beside each other take turns.

#include <filesystem>

class FolderLock
{
public:
    // Waits for the lock.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // The errno of the open or lock that failed; 0 once the lock is held.
    int Failure() const { return m_Failure; }

private:
    int m_Descriptor = -1;
    int m_Failure = 0;
};
