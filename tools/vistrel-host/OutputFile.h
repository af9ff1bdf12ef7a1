#pragma once
// The files a run writes replace the names they go by, never write through them.

#include <cstdio>
#include <string>

// A new file under `path`, open for writing: the name is unlinked first, so a
// hard link an earlier file keeps elsewhere, or a file a link of that name
// leads to, keeps what it holds. A pipe or a device of that name is opened as
// it is. Null when the file cannot be made.
std::FILE* CreateOutputFile(const std::string& path);

// True when `path` names a pipe or a device, not through a link: a name the
// user gave the run to write to, never one of its own files.
bool IsUserOutput(const std::string& path);
