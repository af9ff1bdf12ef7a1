#pragma once

#include <cstdint>

#include "core/strings/String.h"
#include "core/strings/StringRef.h"

// Folder and file helpers of the asset-bundle cache.

// True when the path resolves to an existing directory.
bool IsDirectoryCreated(core::string_ref path);

// The path when it is a directory or could be created; empty otherwise. Safe
// from any thread: creation is serialised.
core::string EnsureCacheDirectory(core::string_ref path);
// Moves a finished cache file into place; never overwrites an existing entry.
// On failure the source stays where it was and an error is logged.
bool MoveCacheFile(core::string_ref source, core::string_ref destination);
// As MoveCacheFile, after deleting a directory that occupies the destination
// and creating the destination's parent folder when it is missing.
bool MoveCacheFileReplacingDirectory(core::string_ref source, core::string_ref destination);
// Calendar time in whole seconds since the epoch.
int64_t CurrentTimeSeconds();
