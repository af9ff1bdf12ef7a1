#pragma once

// World points into a node's space, walking a transform hierarchy's local
// poses without building a matrix; for transform-access members that run
// inside transform jobs on their own hierarchy.

#include <cstdint>

class TransformHierarchy;
struct Vector3f;

// Applies the parent first (every node but the root), then the node's inverse
// pose. A scale component below 1e-9 in magnitude inverts to 0, never to an infinity.
void TransformHierarchyInverseTransformPoint(const TransformHierarchy& hierarchy, uint32_t index, Vector3f& point);
