#pragma once
// The files a run writes replace the names they go by, never write through them.

#include <chrono>
#include <cstdio>
#include <string>

// How long an output that is a pipe may wait for its reader.
struct OutputWait
{
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    int interruptEvent = -1;  // readable once the wait is to end; -1 for none
};

// A new file under `path`, open for writing: the name is unlinked first, so a
// hard link an earlier file keeps elsewhere, or a file a link of that name
// leads to, keeps what it holds. A pipe or a device of that name, not through
// a link, is opened as it is; a pipe once a reader opens it, waiting no later than `wait` allows.
// A pipe's write its reader has not taken by the deadline fails with errno ETIMEDOUT.
// For a pipe, `*handed` (when given) counts the bytes its reader was handed, a failed
// write's first ones included, which the stream's own counts lose. Null when the file
// cannot be made or no reader came in time.
std::FILE* CreateOutputFile(const std::string& path, const OutputWait& wait = {}, size_t* handed = nullptr);

// As CreateOutputFile, but a pipe of that name is replaced too: for a file the
// run writes once it is over, which no deadline bounds.
std::FILE* CreateOwnOutputFile(const std::string& path);

// True when `path` names a pipe or a device, not through a link: a name the
// user gave the run to write to, never one of its own files.
bool IsUserOutput(const std::string& path);

// True when both names reach one file, pipes and devices included (which
// std::filesystem::equivalent will not compare); false when either is missing.
bool IsSameFile(const std::string& first, const std::string& second);

// What the run says of an output at `path` it could not write, with the system's
// reason (an errno; none when 0).
std::string CannotBeWritten(const std::string& path, int reason);

// What the run says of an output pipe at `path` no reader opened while it could
// wait: by the deadline, or before the run was interrupted.
std::string NoReaderCame(const std::string& path, bool interrupted);
