#pragma once

#include "core/math/AABB.h"

class Matrix4x4f;
class Renderer;
struct Quaternionf;

// Squared distance from the point to the box; 0 inside or on its surface.
float SqrDistancePointAABB(const Vector3f& point, const AABB& box);
// Corners centre +/- extents, x changing fastest, then y, then z.
void GetAABBCorners(const AABB& box, Vector3f corners[8]);
// The box of the transformed box, from the matrix's absolute rotation-scale part.
void TransformAABB(const AABB& box, const Matrix4x4f& matrix, AABB& result);
void TransformAABBRotationTranslation(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& result);
// The box of the eight transformed corners.
void TransformAABBByCorners(const AABB& box, const Matrix4x4f& matrix, AABB& result);
void TransformMinMaxAABB(const MinMaxAABB& box, const Matrix4x4f& matrix, MinMaxAABB& result);
// Touching faces count as contained.
bool IsAABBContained(const AABB& inner, const AABB& outer);

struct RendererBoundsHooks
{
    // The renderer's world-space bounds, brought up to date first. Empty until
    // renderers exist: their bounds read as the all-zero box, logged once.
    void (*getRendererWorldBounds)(const Renderer& renderer, AABB& bounds) = nullptr;
};
RendererBoundsHooks& GetRendererBoundsHooks();
// The all-zero box for a null renderer.
AABB GetRendererWorldAABB(const Renderer* renderer);
