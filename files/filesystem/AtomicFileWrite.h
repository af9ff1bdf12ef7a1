#pragma once

#include <cstddef>

class FileSystemEntry;

namespace core
{
class basic_string;
}

// Writes `size` bytes to a temporary file of this call alone beside `path`,
// flushes them to disk and renames the file over `path`; a path a mounted
// storage owns ("mem:/") is written and moved through that storage. On any
// failure the temporary file is removed and `path` keeps its old content.
// Writers of one path, in this process or another, never share a temporary
// file, and a file already beside `path` under a temporary's name is left
// alone. Logs the failure.
bool WriteFileAtomically(const char* path, const void* data, size_t size);

// Creates a new local file beside `path` for one writer alone, never opening
// one that exists (a stale file or a link left there): its descriptor, or -1
// with errno set. `temporary` receives its name.
int CreateTemporaryFileBeside(const char* path, core::basic_string& temporary);

// The same for a path a mounted storage owns: creates a new empty file beside
// `path` through it and binds `entry` to it. False when none can be made.
bool CreateTemporaryEntryBeside(const char* path, FileSystemEntry& entry);
