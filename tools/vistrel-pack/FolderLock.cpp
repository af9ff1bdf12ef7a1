/*
 * Blocks until it holds an exclusive `flock` on the folder's own descriptor, keeping the errno of
 * a failed step.
 */
#include "tools/vistrel-pack/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

FolderLock::FolderLock(const std::filesystem::path& folder)
    : m_Descriptor(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (m_Descriptor < 0)
    {
        m_Failure = errno;
        return;
    }
    int result = 0;
    // A signal can interrupt the wait; only that failure is retried.
    while ((result = flock(m_Descriptor, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    if (result != 0)
        m_Failure = errno;
}

FolderLock::~FolderLock()
{
    // Closing the descriptor releases the lock.
    if (m_Descriptor >= 0)
        close(m_Descriptor);
}
