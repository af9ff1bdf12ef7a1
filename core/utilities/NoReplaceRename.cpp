#include "core/utilities/NoReplaceRename.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool RenameWithoutReplacing(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    // A sandbox refusing a call it does not know says EPERM; a real refusal
    // comes back from the link or the look below as well.
    if (errno != EINVAL && errno != ENOSYS && errno != EPERM)
        return false;
    // A storage without the flag: a hard link takes only a free name, as the
    // rename would have, and the old name then goes. Without the follow flag a
    // link is linked itself, not what it leads to.
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0)
    {
        if (::unlink(from) == 0)
            return true;
        const int error = errno;
        ::unlink(to);
        errno = error;
        return false;
    }
    // A folder cannot be hard-linked, nor can anything on a storage without
    // hard links (which may say so with any of these): looking and renaming
    // are two steps there. A folder renamed so replaces at most an empty
    // folder, never a file.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    struct stat status;
    if (::lstat(to, &status) == 0)
    {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}
