#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"

// File and directory operations with retries, error reports and recursion.
// Each path goes to the storage that owns it (FileStorage.h): mounted storage
// such as "mem:/" or the local disk, where relative paths are taken against
// the current directory.

core::string ToAbsolutePath(core::string_ref path);
bool IsAbsoluteFilePath(core::string_ref path);

bool FileExists(core::string_ref path);
bool PathExists(core::string_ref path);
// 0 when the size cannot be read.
uint64_t GetFileSizeAtPath(core::string_ref path);
bool SetFileFlags(core::string_ref path, uint32_t mask, uint32_t flags);
// A file another holder has locked, or a directory with such a file below it.
bool IsFileOrDirectoryInUse(core::string_ref path);

// Called after a move on the local disk succeeded or a delete there removed
// something or was tried recursively on what existed (failing partway, it may
// have removed some): what a path names may have changed. The file system fills
// it, so that its listeners hear of these as of its own changes; mounted
// storage tells them itself.
using LocalFileChangeHook = void (*)();
void SetLocalFileChangeHook(LocalFileChangeHook hook);

// Both delete nothing for an empty path.
bool DeleteFileOrDirectory(core::string_ref path);
// False when nothing exists at the path.
bool DeleteAtPath(core::string_ref path, bool recursive);

bool CreateDirectory(core::string_ref path);
bool CreateDirectoryAtPath(core::string_ref path, bool recursive);
bool CreateDirectoryRecursive(core::string_ref path);
bool EnsureFileCreated(core::string_ref path);
// Never replaces an existing directory (a change of letter case only is allowed);
// retried for up to two seconds.
bool MoveFileOrDirectory(core::string_ref from, core::string_ref to);
bool IsParentDirectoryCreated(core::string_ref path);

enum ListDirectoryFlags : uint32_t
{
    kListFiles = 1,
    kListDirectories = 2,
    kListRecursive = 4,
};
enum ListDirectoryMode
{
    kListRelativeToCurrentDirectory = 0,
    kListRelativeToBase = 1,
    kListAbsolute = 2,
};
// Entries outside the base of a relative mode stay absolute. False when the
// folder, or one walked into, could not be read; what could be read is listed.
bool ListDirectory(core::string_ref path, uint32_t flags, std::set<core::string>& out, ListDirectoryMode mode,
                   core::string_ref base = core::string_ref());

// Reads the opened file to its end, bytes added while reading included. True
// only when the whole file arrived; `out` is emptied after a short or failed
// read and unchanged when the file cannot be opened.
bool ReadFileToString(core::string& out, core::string_ref path);
bool ReadFileRange(core::string_ref path, void* buffer, uint64_t position, uint64_t count);

core::string GetApplicationPath();
core::string GetApplicationContentsPath();

// base + a new GUID's text, created as a directory; empty after `attempts` failures.
core::string CreateTemporaryCacheDirectory(core::string_ref base, int attempts);
