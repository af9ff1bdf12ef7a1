/*
 * Carries out path operations by resolving each path to its owning storage and absolute form, then
 * calling that storage. On top of the plain calls it adds existence checks, creation of missing
 * parents, repeated moves, complete reads and messages about failures. Deletes and moves on the
 * local disk report to one shared hook, which can be replaced while other threads run. What was
 * checked on disk can change before the next step, so a check that passed does not guarantee that
 * the operation after it succeeds.
 */
#include "core/utilities/FileUtilities.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/StringUtilities.h"
#include "core/utilities/FileStorage.h"
#include "core/utilities/GUID.h"
#include "core/utilities/PathUtilities.h"
#include "core/utilities/TextSearch.h"

namespace
{
    // Stored with release and loaded with acquire, so a thread that sees the hook also sees what
    // was written before it was set.
    std::atomic<LocalFileChangeHook> g_LocalFileChangeHook{nullptr};

    void ReportLocalChange(const FileStorage& storage)
    {
        if (&storage != &GetLocalFileStorage())
            return;
        if (const LocalFileChangeHook hook = g_LocalFileChangeHook.load(std::memory_order_acquire))
            hook();
    }

    // A path made absolute by the storage that owns it.
    struct Resolved
    {
        explicit Resolved(core::string_ref path) : storage(FileStorageFor(path)), absolute(storage.ToAbsolutePath(path)) {}

        // Must stay declared before absolute: members are initialised in this order, and absolute
        // is computed through storage.
        FileStorage& storage;
        const core::string absolute;

        const char* c_str() const { return absolute.c_str(); }
        bool Exists() const { return storage.Exists(absolute.c_str()); }
        bool IsDirectory() const { return storage.IsDirectory(absolute.c_str()); }
    };

    // A recursive delete that fails partway has still removed what it could below
    // the folder, so it is reported; the local disk tells it by ECANCELED. Any
    // other refusal removed nothing.
    bool DeleteReporting(const Resolved& path, bool recursive)
    {
        const bool deleted = path.storage.Delete(path.c_str(), recursive);
        // errno is looked at only after a failed recursive delete, before any other call could
        // overwrite it.
        if (deleted || (recursive && errno == ECANCELED))
            ReportLocalChange(path.storage);
        return deleted;
    }

    core::string CurrentDirectory()
    {
        char buffer[4096];
        return core::string(::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "", MemLabelIdentifier::TempAlloc);
    }

    core::string LowerCase(core::string_ref text)
    {
        core::string lower(text, MemLabelIdentifier::TempAlloc);
        for (size_t i = 0; i < lower.size(); ++i)
            lower[i] = ToLowerASCII(lower[i]);
        return lower;
    }

    // Whether `entry` is `base` or lies below it; a sibling whose name only
    // starts with the base's name does not.
    bool IsWithin(core::string_ref entry, core::string_ref base)
    {
        // /a/b is a prefix of /a/bc, but the next character is c and not a slash, so that entry is
        // outside; /a/b/c is inside. The size comparison must come before the index, which would
        // otherwise look past the end of an entry equal to the base.
        return StartsWithCase(entry, base, false) &&
               (base.empty() || base.back() == '/' || entry.size() == base.size() || entry[base.size()] == '/');
    }

    bool CreateDirectoryReporting(FileStorage& storage, const char* absolute, core::string_ref shownPath)
    {
        // An existing folder is success; an existing file is a failure without a message.
        if (storage.Exists(absolute))
            return storage.IsDirectory(absolute);
        bool alreadyExists = false;
        if (storage.CreateDirectory(absolute, alreadyExists))
            return true;
        // Someone else may have created the folder since the check above, which serves the caller
        // just as well.
        if (alreadyExists && storage.IsDirectory(absolute))
            return true;
        // A string_ref need not end in a NUL, and a parent cut out of a longer path does not; %s
        // needs one, hence the copy.
        const core::string shown(shownPath, MemLabelIdentifier::TempAlloc);
        PrintToConsole("CreateDirectory '%s' failed: %s (current dir: %s)\n", shown.c_str(), storage.LastErrorText(),
                       CurrentDirectory().c_str());
        return false;
    }

    bool CreateDirectoryReporting(const Resolved& path, core::string_ref shownPath)
    {
        return CreateDirectoryReporting(path.storage, path.c_str(), shownPath);
    }

    // Parents are created while they belong to the same storage. An absolute
    // path is its own absolute form, so each parent is a prefix of the path,
    // asked about in one copy cut short in place: a path of many components
    // costs neither one nested call nor one copy per component.
    bool CreateDirectoryRecursiveAt(const Resolved& path)
    {
        core::string prefix(path.absolute, MemLabelIdentifier::TempAlloc);
        // Cuts the shared copy at length and returns that same buffer. The overwritten character
        // must be put back before a longer prefix is asked about, or that one would end at the old
        // cut.
        const auto asked = [&prefix](size_t length) {
            prefix[length] = '\0';
            return prefix.c_str();
        };
        // Lengths of the missing parents, deepest first.
        std::vector<size_t> missing;
        // Climbs until a parent exists as a folder. If only /a exists, /a/b/c/d records the
        // lengths of /a/b/c and /a/b and stops at /a.
        for (core::string_ref current = path.absolute;;)
        {
            const core::string_ref parentText = DeleteLastPathComponent(current);
            // Also stops where no parent is left or the parent belongs to another storage, whose
            // folders are not created here.
            if (parentText.empty() || !path.storage.IsAbsolutePath(parentText) || &FileStorageFor(parentText) != &path.storage)
                break;
            const bool isDirectory = path.storage.IsDirectory(asked(parentText.size()));
            prefix[parentText.size()] = path.absolute[parentText.size()];
            if (isDirectory)
                break;
            missing.push_back(parentText.size());
            current = parentText;
        }
        // Runs backwards through the list so that the shallowest folder is made first: /a/b, then
        // /a/b/c.
        for (size_t i = missing.size(); i-- > 0;)
        {
            const size_t length = missing[i];
            const bool created = CreateDirectoryReporting(path.storage, asked(length), core::string_ref(path.absolute).substr(0, length));
            prefix[length] = path.absolute[length];
            if (!created)
                return false;
        }
        return CreateDirectoryReporting(path, path.absolute);
    }
}

void SetLocalFileChangeHook(LocalFileChangeHook hook)
{
    g_LocalFileChangeHook.store(hook, std::memory_order_release);
}

core::string ToAbsolutePath(core::string_ref path)
{
    return FileStorageFor(path).ToAbsolutePath(path);
}

bool IsAbsoluteFilePath(core::string_ref path)
{
    return FileStorageFor(path).IsAbsolutePath(path);
}

bool FileExists(core::string_ref path)
{
    if (path.empty())
        return false;
    const Resolved resolved(path);
    return resolved.Exists() && !resolved.IsDirectory();
}

bool PathExists(core::string_ref path)
{
    return !path.empty() && Resolved(path).Exists();
}

uint64_t GetFileSizeAtPath(core::string_ref path)
{
    const Resolved resolved(path);
    const int64_t size = resolved.storage.Size(resolved.c_str());
    // Unknown (-1) and empty both come out as 0, so a caller cannot tell them apart here.
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

bool SetFileFlags(core::string_ref path, uint32_t mask, uint32_t flags)
{
    const Resolved resolved(path);
    return resolved.storage.SetFlags(resolved.c_str(), mask, flags);
}

bool IsFileOrDirectoryInUse(core::string_ref path)
{
    const Resolved resolved(path);
    return resolved.storage.IsInUse(resolved.c_str());
}

// An empty path names nothing, as for PathExists; made absolute it would be the current directory.
bool DeleteFileOrDirectory(core::string_ref path)
{
    if (path.empty())
        return false;
    return DeleteReporting(Resolved(path), true);
}

bool DeleteAtPath(core::string_ref path, bool recursive)
{
    if (path.empty())
        return false;
    const Resolved resolved(path);
    return resolved.Exists() && DeleteReporting(resolved, recursive);
}

bool CreateDirectory(core::string_ref path)
{
    return CreateDirectoryReporting(Resolved(path), path);
}

bool CreateDirectoryRecursive(core::string_ref path)
{
    return CreateDirectoryRecursiveAt(Resolved(path));
}

bool CreateDirectoryAtPath(core::string_ref path, bool recursive)
{
    const Resolved resolved(path);
    if (resolved.Exists())
        return resolved.IsDirectory();
    if (recursive)
        return CreateDirectoryRecursiveAt(resolved);
    bool alreadyExists = false;
    // Unlike the recursive branch, this one prints no message itself; the caller learns of a
    // failure from the result.
    return resolved.storage.CreateDirectory(resolved.c_str(), alreadyExists);
}

bool EnsureFileCreated(core::string_ref path)
{
    const Resolved resolved(path);
    // An existing file is left as it is, contents included; a folder in its place is a failure.
    if (resolved.Exists())
        return !resolved.IsDirectory();
    return resolved.storage.CreateEmptyFile(resolved.c_str());
}

bool IsParentDirectoryCreated(core::string_ref path)
{
    const core::string_ref parent = DeleteLastPathComponent(path);
    // A bare name has no parent text and lies in the current directory, which is taken to be
    // there.
    return parent.empty() || Resolved(parent).IsDirectory();
}

bool MoveFileOrDirectory(core::string_ref from, core::string_ref to)
{
    if (from.empty() || to.empty())
        return false;
    if (!IsParentDirectoryCreated(to))
        return false;
    const Resolved destination(to);
    // Renaming Data to data passes even where the disk ignores case and the destination is the
    // source folder itself. The texts are compared as given, so ./Data and data count as
    // different. An existing file is not stopped here; Move replaces it.
    if (!(LowerCase(from) == LowerCase(to)) && destination.IsDirectory())
        return false;
    const Resolved source(from);
    // Moves never cross from one storage to another.
    if (&source.storage != &destination.storage)
        return false;
    constexpr int kAttempts = 20;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        // No wait before the first attempt: 20 attempts sleep 19 times, 1.9 s in all, in the
        // calling thread. Every failure is retried, lasting ones too.
        if (attempt != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (source.storage.Move(source.c_str(), destination.c_str()))
        {
            ReportLocalChange(source.storage);
            return true;
        }
    }
    return false;
}

bool ListDirectory(core::string_ref path, uint32_t flags, std::set<core::string>& out, ListDirectoryMode mode, core::string_ref base)
{
    const Resolved resolved(path);
    std::vector<core::string> entries;
    const bool complete = resolved.storage.Enumerate(resolved.c_str(), flags, entries);
    // Held in a local because relativeTo only refers to its characters throughout the loop.
    const core::string current = CurrentDirectory();
    const core::string_ref relativeTo = mode == kListRelativeToBase ? base : core::string_ref(current);
    for (const core::string& entry : entries)
    {
        if (mode == kListAbsolute || !IsWithin(entry, relativeTo))
            out.insert(core::string(entry, MemLabelIdentifier::TempAlloc));
        else
            out.insert(core::string(StripPathPrefix(entry, relativeTo, true, false), MemLabelIdentifier::TempAlloc));
    }
    return complete;
}

bool ReadFileToString(core::string& out, core::string_ref path)
{
    const Resolved resolved(path);
    if (resolved.IsDirectory())
        return false;
    void* file = resolved.storage.Open(resolved.c_str(), kFileOpenRead);
    if (file == nullptr)
        return false;
    // The size of the file opened, not of what the path named before: it may
    // have been replaced since.
    const uint64_t expected = resolved.storage.Length(file);
    out.resize(static_cast<size_t>(expected));
    size_t total = 0;
    bool failed = false;
    while (total < out.size())
    {
        const int64_t got = resolved.storage.ReadAt(file, total, out.MutableDataAt(total), out.size() - total);
        // An early end means the file shrank: with 100 bytes expected and 60 delivered, the result
        // is a failure, not a shorter text.
        if (got <= 0)
        {
            failed = true;
            break;
        }
        total += static_cast<size_t>(got);
    }
    // Bytes past that size were added while reading, or belong to a file that
    // tells no size (kernel status files say 0): read on to the end.
    char more[4096];
    while (!failed)
    {
        // Here 0 is the normal end, unlike in the loop above, and total is still the offset to
        // continue from.
        const int64_t got = resolved.storage.ReadAt(file, total, more, sizeof(more));
        if (got == 0)
            break;
        if (got < 0)
            failed = true;
        else
        {
            out.append(more, static_cast<size_t>(got));
            total += static_cast<size_t>(got);
        }
    }
    // Closed ahead of the failure check so that both ways out release the handle.
    resolved.storage.Close(file);
    if (failed)
    {
        out.clear();
        return false;
    }
    return true;
}

// The buffer must hold count bytes. When the file is too short, the bytes that arrived stay in it
// although the result is false.
bool ReadFileRange(core::string_ref path, void* buffer, uint64_t position, uint64_t count)
{
    const Resolved resolved(path);
    void* file = resolved.storage.Open(resolved.c_str(), kFileOpenRead);
    if (file == nullptr)
        return false;
    // One positional read may deliver less (the kernel caps one at just under 2 GiB).
    uint64_t total = 0;
    while (total < count)
    {
        const int64_t got = resolved.storage.ReadAt(file, position + total, static_cast<char*>(buffer) + total, static_cast<size_t>(count - total));
        if (got <= 0)
            break;
        total += static_cast<uint64_t>(got);
    }
    resolved.storage.Close(file);
    return total == count;
}

core::string GetApplicationPath()
{
    char buffer[4096];
    // readlink adds no terminating NUL, so the returned length marks the end of the text.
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
        // Without random bytes every attempt would name the same all-zero folder.
        GUID guid;
        if (!CreateGUID(guid))
            continue;
        // The GUID is added without a separator: /tmp/ gives a folder inside /tmp, while /tmp/x
        // gives one beside it whose name starts with x.
        core::string name(base, MemLabelIdentifier::TempAlloc);
        name.append(GUIDToString(guid, MemLabelIdentifier::TempAlloc));
        const Resolved resolved(name);
        if (resolved.Exists())
        {
            LogFormat(kLogScriptingWarning, "Temporary cache directory '%s' exists", name.c_str());
            continue;
        }
        bool alreadyExists = false;
        if (!resolved.storage.CreateDirectory(resolved.c_str(), alreadyExists))
        {
            LogFormat(kLogScriptingWarning, "Failed to create temporary cache directory '%s'", name.c_str());
            continue;
        }
        return name;
    }
    return core::string(MemLabelIdentifier::TempAlloc);
}
