#pragma once

#include <cstdint>

// How files are opened, positioned and locked, shared by File and the file
// system's handlers.

enum FileOpenMode : int32_t
{
    kFileOpenRead = 0,
    // Create or truncate.
    kFileOpenWrite = 1,
    // Read and write an existing file (created when missing).
    kFileOpenReadWrite = 2,
    // Create when missing; writes go to the end.
    kFileOpenAppend = 3,
};

enum FileSeekOrigin : int32_t
{
    kFileSeekBegin = 0,
    kFileSeekCurrent = 1,
    kFileSeekEnd = 2,
};

// Bits: shared or exclusive, optionally without waiting; release drops a lock.
enum FileLockMode : int32_t
{
    kFileLockShared = 1,
    kFileLockExclusive = 2,
    kFileLockNonBlocking = 4,
    kFileLockRelease = 8,
};
