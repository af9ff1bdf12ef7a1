#include "startup/CacheFiles.h"

#include <ctime>
#include <mutex>

#include "core/log/Log.h"
#include "core/threads/Mutex.h"
#include "core/utilities/FileUtilities.h"
#include "core/utilities/PathUtilities.h"
#include "files/filesystem/FileSystem.h"
#include "files/filesystem/FileSystemEntry.h"
#include "startup/DynamicLibrary.h"

namespace
{
    Mutex& CacheFolderMutex()
    {
        static Mutex mutex;
        return mutex;
    }

    bool RefuseTakenDestination(const core::string& source, const core::string& destination)
    {
        LogFormat(kLogError, "Unable to move cache file '%s' to '%s': destination exists", source.c_str(), destination.c_str());
        return false;
    }

    // The entry a name gives: on the disk its folder with every link resolved,
    // then its own name (a link there is itself what a delete takes). Names
    // the disk does not resolve (mounted storage) stay as the file system spells them.
    core::string EntryName(core::string_ref path)
    {
        const core::string absolute = ToAbsolutePath(path);
        if (absolute.empty() || absolute[0] != '/')
            return NormalizePath(absolute);
        // Resolved before "." and ".." go: the disk takes a ".." after a link
        // from where the link leads, not from the folder holding the link.
        const core::string folder = CanonicalPath(core::string(DeleteLastPathComponent(absolute), MemLabelIdentifier::TempAlloc).c_str());
        return NormalizePath(folder.empty() ? absolute : AppendPathComponent(folder, GetLastPathComponent(absolute)));
    }

    // The file a name leads to on the disk, through a link too; empty when none.
    core::string TargetName(core::string_ref path)
    {
        const core::string absolute = ToAbsolutePath(path);
        if (absolute.empty() || absolute[0] != '/')
            return core::string(MemLabelIdentifier::TempAlloc);
        return CanonicalPath(absolute.c_str());
    }

    bool IsInsideOrSame(core::string_ref path, core::string_ref folder)
    {
        const core::string entry = EntryName(path);
        const core::string folderEntry = EntryName(folder);
        return entry == folderEntry || IsPathInsideFolder(entry.c_str(), folderEntry.c_str());
    }

    bool ReportFailedMove(const core::string& source, const core::string& destination, int errorCode)
    {
        LogFormat(kLogError, "Unable to move cache file '%s' to '%s': error code - %d", source.c_str(), destination.c_str(), errorCode);
        return false;
    }
}

bool IsDirectoryCreated(core::string_ref path)
{
    return PathExists(path) && !FileExists(path);
}

core::string EnsureCacheDirectory(core::string_ref path)
{
    if (IsDirectoryCreated(path))
        return core::string(path, MemLabelIdentifier::String);
    std::lock_guard<Mutex> lock(CacheFolderMutex());
    if (CreateDirectoryRecursive(path))
        return core::string(path, MemLabelIdentifier::String);
    return core::string(MemLabelIdentifier::String);
}

bool MoveCacheFile(core::string_ref source, core::string_ref destination)
{
    const core::string sourceText(source, MemLabelIdentifier::TempAlloc);
    const core::string destinationText(destination, MemLabelIdentifier::TempAlloc);
    // An empty name made absolute is the working folder: it names no file here.
    if (source.empty() || destination.empty())
        return ReportFailedMove(sourceText, destinationText, kFileSystemErrorNotFound);
    if (PathExists(destination))
        return RefuseTakenDestination(sourceText, destinationText);
    // The storage that owns both names moves without replacing what appeared
    // after the check (a link that leads nowhere among it), and tells the
    // readers that keep files open; it refuses a move between storages.
    FileSystemEntry from(source);
    FileSystemEntry to(destination);
    if (GetFileSystem().Move(from, to, kMoveFailIfExists))
    {
        SetFileFlags(destination, 1, 0);
        return true;
    }
    if (from.LastError() == kFileSystemErrorAlreadyExists)
        return RefuseTakenDestination(sourceText, destinationText);
    return ReportFailedMove(sourceText, destinationText, from.LastError());
}

bool MoveCacheFileReplacingDirectory(core::string_ref source, core::string_ref destination)
{
    if (IsDirectoryCreated(destination))
    {
        const core::string sourceText(source, MemLabelIdentifier::TempAlloc);
        const core::string destinationText(destination, MemLabelIdentifier::TempAlloc);
        // Without a file to move the move fails: the folder must not go for nothing.
        if (source.empty() || !PathExists(source))
            return ReportFailedMove(sourceText, destinationText, kFileSystemErrorNotFound);
        // A source that lies in the folder would go with it, and the move after
        // would find nothing: the finished file must outlive a refused move. A
        // link to a file there would be moved in place of a file that went.
        const core::string target = TargetName(source);
        if (IsInsideOrSame(source, destination) || (!target.empty() && IsInsideOrSame(target, destination)))
            return RefuseTakenDestination(sourceText, destinationText);
        // The folder still takes the name: the move fails as onto any taken one.
        if (!DeleteFileOrDirectory(destination))
            return RefuseTakenDestination(sourceText, destinationText);
    }
    const core::string_ref parent = DeleteLastPathComponent(destination);
    if (!parent.empty() && !PathExists(parent))
        CreateDirectoryRecursive(parent); // a failure shows as a failed move
    return MoveCacheFile(source, destination);
}

int64_t CurrentTimeSeconds()
{
    return static_cast<int64_t>(std::time(nullptr));
}
