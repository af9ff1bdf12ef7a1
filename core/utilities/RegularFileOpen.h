#pragma once

// Opens a path with the given open(2) flags only when it names a regular file,
// without waiting: a named pipe would stall a plain open until its other end
// appears. Answers the descriptor, or -1 with errno set (EISDIR for a folder,
// ENXIO for a pipe opened to write with no reader, EINVAL for any other kind).
int OpenRegularFile(const char* path, int flags, int permissions);
