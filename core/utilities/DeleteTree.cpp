#include "core/utilities/DeleteTree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Removes `name` within `folder`; one another program removed meanwhile is gone
// all the same, as the delete wants.
bool RemoveWithin(int folder, const char* name, int flags)
{
    return ::unlinkat(folder, name, flags) == 0 || errno == ENOENT;
}

// Removes the folder `name` within `folder`; a link another program swapped in
// for it, before the walk entered it or while the walk was in it, goes as a
// link, never followed.
bool RemoveFolderWithin(int folder, const char* name)
{
    if (RemoveWithin(folder, name, AT_REMOVEDIR))
        return true;
    struct stat now;
    return errno == ENOTDIR && ::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode) && RemoveWithin(folder, name, 0);
}

// A folder the walk could not open (`refused` says why) is left whole when it
// has entries, for that reason rather than as one not empty.
bool RemovedUnopened(bool removed, int refused)
{
    if (!removed && (errno == ENOTEMPTY || errno == EEXIST))
        errno = refused;
    return removed;
}
} // namespace

bool DeleteTree(const core::string& root)
{
    struct stat status;
    // A final slash makes the looks below follow a link to the folder it leads
    // to, which lies elsewhere and which the link's name cannot remove.
    const std::string_view spelled(root.c_str(), root.size());
    const size_t last = spelled.find_last_not_of('/');
    if (last != std::string_view::npos && last + 1 < spelled.size() && ::lstat(std::string(spelled.substr(0, last + 1)).c_str(), &status) == 0 &&
        S_ISLNK(status.st_mode))
    {
        errno = ENOTDIR;
        return false;
    }
    if (::lstat(root.c_str(), &status) != 0)
        return false;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(root.c_str()) == 0;
    struct Level
    {
        dev_t device;
        ino_t inode;
        std::vector<std::string> folders;
        std::string current;
    };
    int here = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that cannot be opened may still be empty enough to go.
    if (here < 0)
    {
        const int refused = errno;
        return RemovedUnopened(::rmdir(root.c_str()) == 0, refused);
    }
    std::vector<Level> levels;
    bool ok = true;
    bool removedSome = false;
    // Why the first step that failed did: a tree left whole fails for it.
    int firstRefusal = 0;
    const auto fail = [&] {
        if (ok)
            firstRefusal = errno;
        ok = false;
    };
    const auto removing = [&](bool removedOne) {
        if (removedOne)
            removedSome = true;
        else
            fail();
    };
    // Deletes the files of the directory `here` and notes the folders within.
    const auto enter = [&] {
        Level& level = levels.emplace_back();
        struct stat self;
        if (::fstat(here, &self) != 0)
        {
            fail();
            return;
        }
        level.device = self.st_dev;
        level.inode = self.st_ino;
        const int listing = ::dup(here);
        DIR* directory = listing < 0 ? nullptr : ::fdopendir(listing);
        if (directory == nullptr)
        {
            fail();
            if (listing >= 0)
                ::close(listing);
            return;
        }
        // Only errno tells a failed read from the folder's end.
        for (;;)
        {
            errno = 0;
            const dirent* item = ::readdir(directory);
            if (item == nullptr)
            {
                if (errno != 0)
                    fail();
                break;
            }
            const std::string_view name(item->d_name);
            if (name == "." || name == "..")
                continue;
            struct stat child;
            if (::fstatat(here, item->d_name, &child, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(child.st_mode))
                level.folders.emplace_back(name);
            else
                removing(RemoveWithin(here, item->d_name, 0));
        }
        ::closedir(directory);
    };
    enter();
    while (true)
    {
        Level& level = levels.back();
        if (!level.folders.empty())
        {
            level.current = std::move(level.folders.back());
            level.folders.pop_back();
            // A folder swapped for a link since the listing is not followed.
            const int below = ::openat(here, level.current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0)
            {
                const int refused = errno;
                removing(RemovedUnopened(RemoveFolderWithin(here, level.current.c_str()), refused));
                continue;
            }
            ::close(here);
            here = below;
            enter();
            continue;
        }
        levels.pop_back();
        if (levels.empty())
            break;
        // Back up one level; a tree moved meanwhile leaves the walk where it is.
        const int above = ::openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(here);
        here = above;
        struct stat reached;
        if (here < 0 || ::fstat(here, &reached) != 0 || reached.st_dev != levels.back().device || reached.st_ino != levels.back().inode)
        {
            if (here >= 0)
                ::close(here);
            // Part of the tree may be gone already: the delete failed midway, not as
            // whatever an earlier step of the walk left in errno would say.
            errno = ECANCELED;
            return false;
        }
        removing(RemoveFolderWithin(here, levels.back().current.c_str()));
    }
    ::close(here);
    // A root another program removed meanwhile is gone too.
    const bool removed = ::rmdir(root.c_str()) == 0 || errno == ENOENT;
    if (removed && ok)
        return true;
    // A root swapped for a file meanwhile, or a tree gone though a step failed
    // (its errno long stale), or part of it removed: the walk has removed what
    // it could all the same.
    // A root left whole because a step failed fails for that step.
    if (removed || removedSome || errno == ENOTDIR)
        errno = ECANCELED;
    else if (!ok && (errno == ENOTEMPTY || errno == EEXIST))
        errno = firstRefusal;
    return false;
}
