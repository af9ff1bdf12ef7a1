#pragma once

#include "core/strings/String.h"

// The engine's way to open native libraries. Only libraries that lie inside
// the application's own folders are opened: a path from managed code or from
// the configuration must not be able to run arbitrary native code.

// Opens the library with every symbol bound at once; null on failure, with a
// warning when `reportErrors` is set. A library outside the application's
// folders (after resolving symbolic links) is refused with an error.
void* LoadDynamicLibrary(const char* path, bool reportErrors);
void UnloadDynamicLibrary(void* handle);
// Null when the symbol is missing; callers treat it as absent.
void* LookupSymbol(void* handle, const char* name);

// True when the path's canonical form lies inside one of the application's
// folders.
bool IsInsideApplicationFolders(const char* path);
// The path with every link and "." or ".." resolved; empty when it names
// nothing on the disk.
core::string CanonicalPath(const char* path);
// True when the canonical `path` lies below the canonical `folder`; the root
// folder counts as holding nothing, since it holds the whole system.
bool IsPathInsideFolder(const char* path, const char* folder);
