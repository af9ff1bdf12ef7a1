#include "files/filesystem/LocalFileSystemHandler.h"

#include "core/utilities/RegularFileOpen.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/utilities/DeleteTree.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/NoReplaceRename.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/FileAccessor.h"
#include "files/filesystem/FileSystemEntry.h"
#include "files/filesystem/NameBeside.h"

namespace
{
int32_t ErrorFromErrno(int error)
{
    switch (error)
    {
        case ENOENT: return kFileSystemErrorNotFound;
        case EACCES:
        case EPERM: return kFileSystemErrorAccessDenied;
        case EISDIR: return kFileSystemErrorIsDirectory;
        case ENOTDIR: return kFileSystemErrorNotDirectory;
        case ENOTEMPTY: return kFileSystemErrorNotEmpty;
        case EEXIST: return kFileSystemErrorAlreadyExists;
        case EROFS: return kFileSystemErrorReadOnly;
        default: return kFileSystemErrorFailed;
    }
}

bool Fail(FileSystemEntry& entry)
{
    entry.SetLastError(ErrorFromErrno(errno));
    return false;
}

FileMoveResult Failed(FileSystemEntry& entry)
{
    Fail(entry);
    return kMoveFailed;
}

// `path` with its folder resolved now, for a name that must still lead to the
// same entry once something its spelling passes has been renamed; as spelled
// when the folder cannot be resolved or the name is empty or a dot.
std::string InResolvedFolder(const char* path)
{
    const std::string_view spelled = path;
    const size_t lastSlash = spelled.rfind('/');
    const std::string folder(lastSlash == std::string_view::npos ? "." : lastSlash == 0 ? "/" : spelled.substr(0, lastSlash));
    const std::string_view name = lastSlash == std::string_view::npos ? spelled : spelled.substr(lastSlash + 1);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == ".." || ::realpath(folder.c_str(), resolved) == nullptr)
        return std::string(spelled);
    return std::string(resolved).append(resolved[1] != '\0' ? "/" : "").append(name);
}

// Whether two spellings of a path name one folder entry: the same last
// component in the same folder, however the folder is reached.
bool NameOneEntry(const char* a, const char* b)
{
    if (!(GetLastPathComponent(a) == GetLastPathComponent(b)))
        return false;
    const auto folderOf = [](const char* path) {
        const core::string_ref folder = DeleteLastPathComponent(path);
        return folder.empty() ? core::string(".", MemLabelIdentifier::TempAlloc) : core::string(folder, MemLabelIdentifier::TempAlloc);
    };
    struct stat folderA;
    struct stat folderB;
    return ::stat(folderOf(a).c_str(), &folderA) == 0 && ::stat(folderOf(b).c_str(), &folderB) == 0 && folderA.st_dev == folderB.st_dev &&
           folderA.st_ino == folderB.st_ino;
}

// Whether the way `path` leads, link by link and folder by folder, passes the
// link entry `link`: once that goes, the path leads nowhere. A folder on the way
// may be a link too ("to-folder/" names its link's folder), so each name is
// looked at in turn, a link's text taking its place.
bool LeadsThrough(const char* path, const struct stat& link)
{
    std::string reached = path[0] == '/' ? "/" : "";
    std::string rest(path);
    int hops = 0;
    for (size_t start = rest.find_first_not_of('/'); start != std::string::npos; start = rest.find_first_not_of('/'))
    {
        const size_t end = rest.find('/', start);
        const std::string name = rest.substr(start, end - start);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        const std::string current = reached.empty() ? name : reached.back() == '/' ? reached + name : reached + '/' + name;
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0)
            return false;
        if (status.st_dev == link.st_dev && status.st_ino == link.st_ino)
            return true;
        if (!S_ISLNK(status.st_mode))
        {
            reached = current;
            continue;
        }
        char text[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), text, sizeof(text));
        // As many links as the system follows.
        if (++hops > 40 || length <= 0 || static_cast<size_t>(length) == sizeof(text))
            return false;
        const std::string target(text, static_cast<size_t>(length));
        // The link's text is read from its own folder, or from the root.
        if (target[0] == '/')
            reached = "/";
        rest = target + '/' + rest;
    }
    return false;
}

bool IsFileLocked(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}
}

core::string LocalFileSystemHandler::ToAbsolutePath(core::string_ref path) const
{
    return ::ToAbsolutePath(path);
}

bool LocalFileSystemHandler::Exists(FileSystemEntry& entry)
{
    return ::access(entry.Path(), F_OK) == 0;
}

bool LocalFileSystemHandler::IsDirectory(FileSystemEntry& entry)
{
    struct stat status;
    return ::stat(entry.Path(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool LocalFileSystemHandler::IsFile(FileSystemEntry& entry)
{
    struct stat status;
    return ::stat(entry.Path(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool LocalFileSystemHandler::CreateAsDirectory(FileSystemEntry& entry)
{
    if (::mkdir(entry.Path(), 0755) != 0)
        return Fail(entry);
    entry.SetLastError(kFileSystemErrorNone);
    return true;
}

bool LocalFileSystemHandler::CreateEmptyFile(FileSystemEntry& entry)
{
    const int fd = ::open(entry.Path(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(entry);
    return ::close(fd) == 0;
}

bool LocalFileSystemHandler::Delete(FileSystemEntry& entry, bool recursive)
{
    struct stat status;
    if (::lstat(entry.Path(), &status) != 0)
        return Fail(entry);
    if (S_ISDIR(status.st_mode))
    {
        if (EndsInDotComponent(entry.Path()))
        {
            entry.SetLastError(kFileSystemErrorFailed);
            return false;
        }
        if (recursive ? DeleteTree(entry.Path()) : ::rmdir(entry.Path()) == 0)
            return true;
        return Fail(entry);
    }
    return ::unlink(entry.Path()) == 0 || Fail(entry);
}

bool LocalFileSystemHandler::IsLocked(FileSystemEntry& entry)
{
    if (!IsDirectory(entry))
        return IsFileLocked(entry.Path());
    std::set<core::string> below;
    ListDirectory(entry.Path(), kListFiles | kListRecursive, below, kListAbsolute);
    for (const core::string& path : below)
    {
        if (IsFileLocked(path.c_str()))
            return true;
    }
    return false;
}

int64_t LocalFileSystemHandler::Size(FileSystemEntry& entry)
{
    struct stat status;
    if (::stat(entry.Path(), &status) != 0)
    {
        Fail(entry);
        return -1;
    }
    return static_cast<int64_t>(status.st_size);
}

bool LocalFileSystemHandler::Lock(FileSystemEntry& entry, int32_t mode, intptr_t* handle)
{
    if (mode & kFileLockRelease)
    {
        const int fd = static_cast<int>(*handle);
        const bool ok = fd >= 0 && ::flock(fd, LOCK_UN) == 0;
        if (fd >= 0)
            ::close(fd);
        *handle = -1;
        return ok;
    }
    const int fd = ::open(entry.Path(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Fail(entry);
    int operation = (mode & kFileLockExclusive) ? LOCK_EX : LOCK_SH;
    if (mode & kFileLockNonBlocking)
        operation |= LOCK_NB;
    if (::flock(fd, operation) != 0)
    {
        Fail(entry);
        ::close(fd);
        return false;
    }
    *handle = fd;
    return true;
}

bool LocalFileSystemHandler::Enumerate(FileSystemEntry& entry, dynamic_array<core::string>& out, uint32_t flags)
{
    if (!IsDirectory(entry))
    {
        entry.SetLastError(kFileSystemErrorNotDirectory);
        return false;
    }
    std::set<core::string> found;
    const bool listed = ListDirectory(entry.Path(), flags & (kListFiles | kListDirectories | kListRecursive), found, kListAbsolute);
    for (const core::string& path : found)
        out.push_back(path);
    if (!listed)
        entry.SetLastError(kFileSystemErrorFailed);
    return listed;
}

FileMoveResult LocalFileSystemHandler::Move(FileSystemEntry& from, FileSystemEntry& to, int32_t mode)
{
    struct stat status;
    const bool destinationExists = ::lstat(to.Path(), &status) == 0;
    // Another writer may take a free name between the look and the rename: one
    // that must not replace anything only ever takes a name that is free.
    if (!destinationExists)
        return Rename(from.Path(), to.Path(), mode == kMoveReplaceExisting) ? kMoveDone : Failed(from);
    // A missing source is missing whatever lies at the destination, as the
    // rename says, and with nothing to move the destination is never set aside.
    struct stat source;
    if (::lstat(from.Path(), &source) != 0)
        return Failed(from);
    // The rename refuses a folder named by its last dot whatever lies at the
    // destination, which is never set aside for it.
    if (S_ISDIR(source.st_mode) && EndsInDotComponent(from.Path()))
    {
        from.SetLastError(kFileSystemErrorFailed);
        return kMoveFailed;
    }
    // Replacing a folder would delete everything in it with the backup.
    if (mode != kMoveReplaceExisting || S_ISDIR(status.st_mode))
    {
        from.SetLastError(kFileSystemErrorAlreadyExists);
        return kMoveFailed;
    }
    // Another spelling of the destination: it is already in place, and moving
    // the destination aside would move it too. Two links of one file are two names.
    if (source.st_dev == status.st_dev && source.st_ino == status.st_ino &&
        (source.st_nlink == 1 || NameOneEntry(from.Path(), to.Path())))
        return kMoveDone;
    // A link that leads to the destination, or through it when that is a link
    // too, would, moved into its place, lead only to itself once the backup
    // holding the bytes is deleted: the destination already leads to what it
    // names, so the link just goes; unless the destination's way passes the
    // link, which must then take its place.
    struct stat linked;
    struct stat reached;
    if (S_ISLNK(source.st_mode) && ::stat(from.Path(), &linked) == 0 && ::stat(to.Path(), &reached) == 0 &&
        linked.st_dev == reached.st_dev && linked.st_ino == reached.st_ino && !LeadsThrough(to.Path(), source))
        return ::unlink(from.Path()) == 0 ? kMoveDone : Failed(from);
    // The backup takes a name nothing carries yet: a rename onto a file of that
    // name would replace it, and the backup is deleted once the move is done.
    // It is named from the destination's folder as resolved now: a spelling
    // through the source ("source/../name") leads nowhere once it has moved.
    // So is the source, which a spelling through the destination would lose.
    const std::string beside = InResolvedFolder(to.Path());
    const std::string moving = InResolvedFolder(from.Path());
    core::string backup;
    AssignNameBeside(beside.c_str(), ".backup", backup);
    for (int attempt = 1; !Rename(to.Path(), backup.c_str(), false); ++attempt)
    {
        if (errno != EEXIST)
            return Failed(from);
        const std::string numbered = ".backup" + std::to_string(attempt);
        AssignNameBeside(beside.c_str(), core::string_ref(numbered.data(), numbered.size()), backup);
    }
    if (!Rename(moving.c_str(), to.Path(), true))
    {
        Fail(from);
        // Never over a file another writer created under the name meanwhile.
        // Left under the backup name, the old file no longer answers to its own.
        return Rename(backup.c_str(), to.Path(), false) ? kMoveFailed : kMoveFailedAfterChanges;
    }
    // Moved, but the old file left under the backup name answers to it still.
    if (!DeleteTree(backup))
    {
        Fail(from);
        return kMoveFailedAfterChanges;
    }
    return kMoveDone;
}

bool LocalFileSystemHandler::Rename(const char* from, const char* to, bool replace)
{
    return replace ? ::rename(from, to) == 0 : RenameWithoutReplacing(from, to);
}

bool LocalFileSystemHandler::Open(FileAccessor& accessor, FileSystemEntry& entry, int32_t mode, uint32_t)
{
    int flags;
    switch (mode)
    {
        case kFileOpenRead: flags = O_RDONLY; break;
        case kFileOpenWrite: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case kFileOpenReadWrite: flags = O_RDWR | O_CREAT; break;
        case kFileOpenAppend: flags = O_WRONLY | O_CREAT | O_APPEND; break;
        default: entry.SetLastError(kFileSystemErrorFailed); return false;
    }
    const int fd = OpenRegularFile(entry.Path(), flags, 0644);
    if (fd < 0)
        return Fail(entry);
    accessor.m_Descriptor = fd;
    accessor.m_Append = mode == kFileOpenAppend;
    return true;
}

bool LocalFileSystemHandler::Close(FileAccessor& accessor)
{
    return ::close(accessor.m_Descriptor) == 0;
}

bool LocalFileSystemHandler::Read(FileAccessor& accessor, uint64_t position, size_t count, void* buffer, size_t* bytesRead)
{
    // No file reaches past the largest offset, where the kernel refuses reads
    // that a file's end answers with nothing.
    constexpr uint64_t kLargestOffset = uint64_t(INT64_MAX);
    count = static_cast<size_t>(std::min<uint64_t>(count, position < kLargestOffset ? kLargestOffset - position : 0));
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::pread(accessor.m_Descriptor, out + done, count - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    *bytesRead = done;
    return true;
}

bool LocalFileSystemHandler::Write(FileAccessor& accessor, uint64_t* position, size_t count, const void* data, size_t* bytesWritten)
{
    const char* in = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count)
    {
        // An O_APPEND descriptor's write lands at the end the kernel holds, past
        // any other writer's bytes; the offset it leaves says where.
        const ssize_t n = accessor.m_Append ? ::write(accessor.m_Descriptor, in + done, count - done)
                                            : ::pwrite(accessor.m_Descriptor, in + done, count - done, static_cast<off_t>(*position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (accessor.m_Append && done != 0)
    {
        const off_t end = ::lseek(accessor.m_Descriptor, 0, SEEK_CUR);
        *position = end >= static_cast<off_t>(done) ? static_cast<uint64_t>(end) - done : 0;
    }
    *bytesWritten = done;
    return done == count;
}

uint64_t LocalFileSystemHandler::Size(FileAccessor& accessor)
{
    struct stat status;
    return ::fstat(accessor.m_Descriptor, &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
}
