#pragma once

#include <cstddef>

// Writes `size` bytes to "<path>.tmp", flushes them to disk and renames the
// file over `path`; a path a mounted storage owns ("mem:/") is written and
// moved through that storage. On any failure the temporary file is removed and
// `path` keeps its old content. Writers of one path in this process take
// turns. Logs the failure.
bool WriteFileAtomically(const char* path, const void* data, size_t size);
