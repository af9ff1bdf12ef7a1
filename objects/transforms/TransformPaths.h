#pragma once

#include "core/strings/String.h"

class Transform;

// Names of transforms (their GameObjects' names) joined by "/".

// Follows `path` from `transform`: "" is the transform itself, ".." its parent
// (null at a root), a leading "/" starts at the roots, and each other segment
// names a child (the first segment only among active children when asked).
// The first complete match wins; null when none.
Transform* FindRelativeTransformWithPath(Transform& transform, core::string_ref path, bool activeOnly);
// The path from `to` down to `from`; the full path from the top when `to` is
// not above `from`; "" for the same transform.
core::string CalculateTransformPath(const Transform& from, const Transform* to);
// Appends "/" and the name, or just the name to an empty path.
void AppendTransformPathName(core::string& path, core::string_ref name);
// The transform itself when its name matches, else the first match of the
// children's subtrees in child order.
Transform* FindTransformByNameDepthFirst(Transform& transform, core::string_ref name);
