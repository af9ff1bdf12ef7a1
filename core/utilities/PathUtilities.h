#pragma once

#include <cstddef>

#include "core/strings/DynamicArray.h"
#include "core/strings/String.h"
#include "core/strings/StringRef.h"

// Text functions over '/'-separated paths; none touches the file system.
// Functions returning a view return a view into their input; an empty result
// is a view of length 0.

core::string_ref DeleteLastPathComponent(core::string_ref path);
core::string_ref DeleteLastPathComponents(core::string_ref path, int count);
core::string_ref GetLastPathComponent(core::string_ref path);
// Whether the last component, past any trailing separators, is "." or "..":
// a folder that cannot be removed or moved by that name.
bool EndsInDotComponent(core::string_ref path);
core::string_ref GetPathExtension(core::string_ref path);
core::string_ref DeletePathExtension(core::string_ref path);
core::string_ref SkipFirstPathComponent(core::string_ref path);
core::string_ref StripLeadingSlash(core::string_ref path);

// Joins with exactly one separator between the parts (only one is removed or added).
void AppendPathComponent(core::string_ref a, core::string_ref b, char separator, core::string& out);
core::string AppendPathComponent(core::string_ref a, core::string_ref b);

// Forward slashes, no empty, "." or inner ".." components. Leading ".." stay
// unless dropRoot is set, which also drops a leading '/'.
core::string NormalizePath(core::string_ref path, bool dropRoot = false);

void ConvertSeparatorsToForward(core::string& path);
void ConvertSeparatorsToForward(char* path);

// A view of every non-empty run of bytes between separators.
void SplitByChar(core::string_ref text, char separator, dynamic_array<core::string_ref>& out);

// In prefix mode removes a leading prefix; otherwise everything up to and
// including its first occurrence. Leading '/' are then skipped.
core::string_ref StripPathPrefix(core::string_ref path, core::string_ref prefix, bool prefixMode, bool caseInsensitive);

// Whether `prefix` names `path` or one of its parent folders (ASCII case-insensitive).
bool IsPathPrefix(core::string_ref path, core::string_ref prefix);
// Moves a path from under `oldPrefix` to under `newPrefix`. A path whose rest
// would climb out of the prefix with ".." is left as it was.
core::string ReplacePathPrefix(core::string_ref path, core::string_ref oldPrefix, core::string_ref newPrefix);
