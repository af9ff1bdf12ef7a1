#include "core/utilities/FileUtilities.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/StringUtilities.h"
#include "core/utilities/GUID.h"
#include "core/utilities/PathUtilities.h"

namespace
{
    bool StatPath(const core::string& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }

    bool IsDirectoryAt(const core::string& absolute)
    {
        struct stat status;
        return StatPath(absolute, status) && S_ISDIR(status.st_mode);
    }

    bool ExistsAt(const core::string& absolute) { return ::access(absolute.c_str(), F_OK) == 0; }

    core::string CurrentDirectory()
    {
        char buffer[4096];
        return core::string(::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "", MemLabelIdentifier::TempAlloc);
    }

    // Calls `visit` with the absolute path of every entry below `directory`.
    template<typename Visit>
    bool ForEachEntryBelow(const core::string& directory, bool recursive, Visit&& visit)
    {
        DIR* listing = ::opendir(directory.c_str());
        if (listing == nullptr)
            return false;
        bool complete = true;
        while (dirent* entry = ::readdir(listing))
        {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            const core::string child = AppendPathComponent(directory, entry->d_name);
            struct stat status;
            const bool isDirectory = ::lstat(child.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
            if (!visit(child, isDirectory))
            {
                complete = false;
                break;
            }
            if (recursive && isDirectory && !ForEachEntryBelow(child, true, visit))
            {
                complete = false;
                break;
            }
        }
        ::closedir(listing);
        return complete;
    }

    bool IsLockedAt(const core::string& absolute)
    {
        if (IsDirectoryAt(absolute))
        {
            bool inUse = false;
            ForEachEntryBelow(absolute, true, [&](const core::string& child, bool isDirectory) {
                inUse = !isDirectory && IsLockedAt(child);
                return !inUse;
            });
            return inUse;
        }
        const int descriptor = ::open(absolute.c_str(), O_RDONLY);
        if (descriptor < 0)
            return false;
        const bool locked = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0;
        ::close(descriptor);
        return locked;
    }

    // Symbolic links are removed, never followed.
    bool DeleteAt(const core::string& absolute, bool recursive)
    {
        struct stat status;
        if (::lstat(absolute.c_str(), &status) != 0)
            return false;
        if (!S_ISDIR(status.st_mode))
            return ::unlink(absolute.c_str()) == 0;
        if (recursive)
        {
            ForEachEntryBelow(absolute, false, [](const core::string& child, bool) {
                DeleteAt(child, true);
                return true;
            });
        }
        return ::rmdir(absolute.c_str()) == 0;
    }

    core::string ParentOf(const core::string& path)
    {
        return core::string(DeleteLastPathComponent(path), MemLabelIdentifier::TempAlloc);
    }

    core::string LowerCase(core::string_ref text)
    {
        core::string lower(text, MemLabelIdentifier::TempAlloc);
        for (size_t i = 0; i < lower.size(); ++i)
            lower[i] = ToLowerASCII(lower[i]);
        return lower;
    }
}

core::string ToAbsolutePath(core::string_ref path)
{
    if (IsAbsoluteFilePath(path))
        return core::string(path, MemLabelIdentifier::TempAlloc);
    return AppendPathComponent(CurrentDirectory(), path);
}

bool IsAbsoluteFilePath(core::string_ref path)
{
    return !path.empty() && path[0] == '/';
}

bool FileExists(core::string_ref path)
{
    struct stat status;
    return !path.empty() && StatPath(ToAbsolutePath(path), status) && !S_ISDIR(status.st_mode);
}

bool PathExists(core::string_ref path)
{
    return !path.empty() && ExistsAt(ToAbsolutePath(path));
}

uint64_t GetFileSizeAtPath(core::string_ref path)
{
    struct stat status;
    return StatPath(ToAbsolutePath(path), status) ? static_cast<uint64_t>(status.st_size) : 0;
}

bool SetFileFlags(core::string_ref, uint32_t, uint32_t)
{
    return true;
}

bool IsFileOrDirectoryInUse(core::string_ref path)
{
    return IsLockedAt(ToAbsolutePath(path));
}

bool DeleteFileOrDirectory(core::string_ref path)
{
    return DeleteAt(ToAbsolutePath(path), true);
}

bool DeleteAtPath(core::string_ref path, bool recursive)
{
    const core::string absolute = ToAbsolutePath(path);
    if (!ExistsAt(absolute))
        return false;
    return DeleteAt(absolute, recursive);
}

bool CreateDirectory(core::string_ref path)
{
    const core::string absolute = ToAbsolutePath(path);
    if (ExistsAt(absolute))
        return IsDirectoryAt(absolute);
    if (::mkdir(absolute.c_str(), 0755) == 0)
        return true;
    if (errno == EEXIST && IsDirectoryAt(absolute))
        return true;
    // The local file system keeps no error text of its own.
    const core::string shownPath(path, MemLabelIdentifier::TempAlloc);
    PrintToConsole("CreateDirectory '%s' failed: %s (current dir: %s)\n", shownPath.c_str(), "", CurrentDirectory().c_str());
    return false;
}

bool CreateDirectoryRecursive(core::string_ref path)
{
    const core::string absolute = ToAbsolutePath(path);
    const core::string parent = ParentOf(absolute);
    if (!parent.empty() && !IsDirectoryAt(parent) && !CreateDirectoryRecursive(parent))
        return false;
    return CreateDirectory(absolute);
}

bool CreateDirectoryAtPath(core::string_ref path, bool recursive)
{
    const core::string absolute = ToAbsolutePath(path);
    if (ExistsAt(absolute))
        return IsDirectoryAt(absolute);
    return recursive ? CreateDirectoryRecursive(absolute) : ::mkdir(absolute.c_str(), 0755) == 0;
}

bool EnsureFileCreated(core::string_ref path)
{
    const core::string absolute = ToAbsolutePath(path);
    if (ExistsAt(absolute))
        return !IsDirectoryAt(absolute);
    const int descriptor = ::open(absolute.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (descriptor < 0)
        return false;
    return ::close(descriptor) == 0;
}

bool IsParentDirectoryCreated(core::string_ref path)
{
    const core::string_ref parent = DeleteLastPathComponent(path);
    if (parent.empty())
        return true;
    return IsDirectoryAt(ToAbsolutePath(parent));
}

bool MoveFileOrDirectory(core::string_ref from, core::string_ref to)
{
    if (from.empty() || to.empty())
        return false;
    if (!IsParentDirectoryCreated(to))
        return false;
    const core::string absoluteTo = ToAbsolutePath(to);
    if (!(LowerCase(from) == LowerCase(to)) && IsDirectoryAt(absoluteTo))
        return false;
    const core::string absoluteFrom = ToAbsolutePath(from);
    constexpr int kAttempts = 20;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        if (attempt != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::rename(absoluteFrom.c_str(), absoluteTo.c_str()) == 0)
            return true;
    }
    return false;
}

bool ListDirectory(core::string_ref path, uint32_t flags, std::set<core::string>& out, ListDirectoryMode mode, core::string_ref base)
{
    const core::string absolute = ToAbsolutePath(path);
    const core::string current = CurrentDirectory();
    const core::string_ref relativeTo = mode == kListRelativeToBase ? base : core::string_ref(current);
    ForEachEntryBelow(absolute, (flags & kListRecursive) != 0, [&](const core::string& entry, bool isDirectory) {
        if ((flags & (isDirectory ? kListDirectories : kListFiles)) == 0)
            return true;
        if (mode == kListAbsolute)
            out.insert(core::string(entry, MemLabelIdentifier::TempAlloc));
        else
            out.insert(core::string(StripPathPrefix(entry, relativeTo, true, false), MemLabelIdentifier::TempAlloc));
        return true;
    });
    return true;
}

bool ReadFileToString(core::string& out, core::string_ref path)
{
    const core::string absolute = ToAbsolutePath(path);
    struct stat status;
    const bool sizeKnown = StatPath(absolute, status) && S_ISREG(status.st_mode);
    const int descriptor = ::open(absolute.c_str(), O_RDONLY);
    if (descriptor < 0)
        return false;
    if (!sizeKnown)
    {
        ::close(descriptor);
        return false;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    out.resize(size);
    size_t total = 0;
    while (total < size)
    {
        const ssize_t got = ::pread(descriptor, out.MutableDataAt(total), size - total, static_cast<off_t>(total));
        if (got <= 0)
            break;
        total += static_cast<size_t>(got);
    }
    ::close(descriptor);
    if (total != size)
    {
        out.clear();
        return false;
    }
    return true;
}

bool ReadFileRange(core::string_ref path, void* buffer, uint64_t position, uint64_t count)
{
    const int descriptor = ::open(ToAbsolutePath(path).c_str(), O_RDONLY);
    if (descriptor < 0)
        return false;
    const ssize_t got = ::pread(descriptor, buffer, static_cast<size_t>(count), static_cast<off_t>(position));
    ::close(descriptor);
    return got >= 0 && static_cast<uint64_t>(got) == count;
}

core::string GetApplicationPath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return core::string(MemLabelIdentifier::TempAlloc);
    return core::string(DeleteLastPathComponent(core::string_ref(buffer, static_cast<size_t>(length))), MemLabelIdentifier::TempAlloc);
}

core::string GetApplicationContentsPath()
{
    return GetApplicationPath();
}

core::string CreateTemporaryCacheDirectory(core::string_ref base, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        GUID guid;
        CreateGUID(guid);
        core::string name(base, MemLabelIdentifier::TempAlloc);
        name.append(GUIDToString(guid, MemLabelIdentifier::TempAlloc));
        const core::string absolute = ToAbsolutePath(name);
        if (ExistsAt(absolute))
        {
            LogFormat(kLogScriptingWarning, "Temporary cache directory '%s' exists", name.c_str());
            continue;
        }
        if (::mkdir(absolute.c_str(), 0755) != 0)
        {
            LogFormat(kLogScriptingWarning, "Failed to create temporary cache directory '%s'", name.c_str());
            continue;
        }
        return name;
    }
    return core::string(MemLabelIdentifier::TempAlloc);
}
