#pragma once

// World points, rotations and matrices into a node's space, walking a
// transform hierarchy's local poses; for transform-access members that run
// inside transform jobs on their own hierarchy.

#include <cstdint>

class Matrix4x4f;
class TransformHierarchy;
struct Quaternionf;
struct Vector3f;

// Applies the parent first (every node but the root), then the node's inverse
// pose. A scale component below 1e-9 in magnitude inverts to 0, never to an infinity.
void TransformHierarchyInverseTransformPoint(const TransformHierarchy& hierarchy, uint32_t index, Vector3f& point);
// The same walk for a rotation: from the root down to the node, undo each local
// rotation and mirror what is left about the axes the node's scale flips.
void TransformHierarchyInverseTransformRotation(const TransformHierarchy& hierarchy, uint32_t index, Quaternionf& rotation);
// The inverse of the node's world matrix, as the product of each level's
// inverse pose (scale components below 1e-9 in magnitude invert to 0).
Matrix4x4f TransformHierarchyWorldToLocalMatrix(const TransformHierarchy& hierarchy, uint32_t index);
