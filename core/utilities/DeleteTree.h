#pragma once

#include "core/strings/String.h"

// Deletes a directory's entries, then the directory; symbolic links are removed, never followed.
// The walk holds one open directory, the one it is in, and per level the names
// of the folders still to go below it: a tree deeper than the open-file limit
// or the stack allows goes whole. Every call is relative to that directory, so
// a tree whose full paths pass the system's path limit goes too. A failure
// leaves what it cannot delete.
// Fails with ENOTDIR, having removed nothing, for a link named as a folder with
// a final slash; with ECANCELED when it had removed some of the tree, or the
// tree changed under the walk; with any other errno having removed nothing.
bool DeleteTree(const core::string& root);
