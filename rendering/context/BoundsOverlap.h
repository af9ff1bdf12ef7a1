#pragma once

#include "rendering/context/CullingPlanes.h"

struct AABB;
struct MinMaxAABB;
class Matrix4x4f;

struct Capsule
{
    Vector3f point0;
    Vector3f point1;
    float radius = 0;
};

// Transform kinds for SphereIntersectsTransformedBox; none: rotation and translation only.
enum TransformKindFlags : int
{
    kTransformUniformScale = 1 << 0,
    kTransformNonUniformScale = 1 << 1,
};

// Strict: touching boxes do not overlap.
bool CenterExtentBoxesOverlap(const AABB& a, const AABB& b);
// Touching boxes overlap.
bool CenterExtentBoxesTouch(const AABB& a, const AABB& b);
// Closed intervals: boxes sharing a face overlap.
bool MinMaxBoxesOverlap(const MinMaxAABB& a, const MinMaxAABB& b);
// Writes the common part and returns true when they overlap; `out` is untouched otherwise.
bool MinMaxBoxIntersection(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB& out);
// Strict: a sphere touching the box does not intersect it.
bool SphereIntersectsBox(const AABB& box, const BoundingSphere& sphere);
// `box` in the local space of the affine `transform`, the sphere in world space.
bool SphereIntersectsTransformedBox(const AABB& box, const Matrix4x4f& transform, int kind, const BoundingSphere& sphere);
bool CapsuleInsideSphere(const Capsule& capsule, const BoundingSphere& sphere);
