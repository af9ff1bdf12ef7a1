/*
 * Measures, transforms and compares axis-aligned boxes, and looks up a renderer's world bounds. A
 * transformed box is reached by two routes: one moves the centre and folds the absolute 3x3 part
 * of the matrix into new extents, the other transforms eight corners and encapsulates them. The
 * renderer lookup goes through a function pointer in one shared hooks object, so its result
 * depends on that pointer having been set.
 */
#include "graphics/textures/operations/AABBUtility.h"

#include <algorithm>
#include <cmath>

#include "core/math/Matrix3x3f.h"
#include "core/math/Matrix4x4f.h"
#include "core/math/MatrixQuaternion.h"
#include "core/math/Quaternionf.h"
#include "core/log/Log.h"
#include "core/utilities/LogMessageOnce.h"

namespace
{
// Extents of a box rotated and scaled by `m` (any matrix with Get(row, column) over 3x3).
template<typename Matrix>
Vector3f RotatedExtents(const Matrix& m, const Vector3f& extent)
{
    // Each output axis sums the absolute contributions of the input axes, the farthest a corner
    // can reach. A 90 degree turn about z takes extents (1, 2, 3) to (2, 1, 3); without fabs its
    // -1 entry would give a negative extent.
    Vector3f result;
    float* out[3] = {&result.x, &result.y, &result.z};
    for (int row = 0; row < 3; ++row)
        *out[row] = std::fabs(m.Get(row, 0)) * extent.x + std::fabs(m.Get(row, 1)) * extent.y + std::fabs(m.Get(row, 2)) * extent.z;
    return result;
}

// x changing fastest, then y, then z.
void CornersOf(const Vector3f& minimum, const Vector3f& maximum, Vector3f corners[8])
{
    // Bits 0, 1 and 2 of the index choose maximum over minimum for x, y and z: corner 5 is (max x,
    // min y, max z).
    for (int i = 0; i < 8; ++i)
        corners[i] = Vector3f((i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y, (i & 4) ? maximum.z : minimum.z);
}

MinMaxAABB BoundsOfTransformedCorners(const Vector3f corners[8], const Matrix4x4f& matrix)
{
    MinMaxAABB bounds;
    for (int i = 0; i < 8; ++i)
        bounds.Encapsulate(matrix.MultiplyPoint3(corners[i]));
    return bounds;
}
} // namespace

float SqrDistancePointAABB(const Vector3f& point, const AABB& box)
{
    // Distance past the face on this axis, held at 0 between the two faces. With centre 0 and
    // extent 1, x = 3 gives 2 and adds 4 to the sum.
    const float dx = std::max(std::fabs(point.x - box.m_Center.x) - box.m_Extent.x, 0.0f);
    const float dy = std::max(std::fabs(point.y - box.m_Center.y) - box.m_Extent.y, 0.0f);
    const float dz = std::max(std::fabs(point.z - box.m_Center.z) - box.m_Extent.z, 0.0f);
    return dx * dx + dy * dy + dz * dz;
}

void GetAABBCorners(const AABB& box, Vector3f corners[8]) { CornersOf(box.GetMin(), box.GetMax(), corners); }

void TransformAABB(const AABB& box, const Matrix4x4f& matrix, AABB& result)
{
    // The new box is built before it is assigned, so `result` may be the same object as `box`.
    result = AABB(matrix.MultiplyPoint3(box.m_Center), RotatedExtents(matrix, box.m_Extent));
}

void TransformAABBRotationTranslation(const AABB& box, const Vector3f& position, const Quaternionf& rotation, AABB& result)
{
    Matrix3x3f m;
    QuaternionToMatrix(rotation, m);
    // The centre is rotated about the origin before the position is added; the position has no
    // influence on the extents.
    result = AABB(m.MultiplyVector3(box.m_Center) + position, RotatedExtents(m, box.m_Extent));
}

void TransformAABBByCorners(const AABB& box, const Matrix4x4f& matrix, AABB& result)
{
    Vector3f corners[8];
    GetAABBCorners(box, corners);
    result = ToAABB(BoundsOfTransformedCorners(corners, matrix));
}

void TransformMinMaxAABB(const MinMaxAABB& box, const Matrix4x4f& matrix, MinMaxAABB& result)
{
    Vector3f corners[8];
    CornersOf(box.m_Min, box.m_Max, corners);
    result = BoundsOfTransformedCorners(corners, matrix);
}

bool IsAABBContained(const AABB& inner, const AABB& outer)
{
    const Vector3f innerMin = inner.GetMin(), innerMax = inner.GetMax(), outerMin = outer.GetMin(), outerMax = outer.GetMax();
    return innerMin.x >= outerMin.x && innerMin.y >= outerMin.y && innerMin.z >= outerMin.z && innerMax.x <= outerMax.x &&
           innerMax.y <= outerMax.y && innerMax.z <= outerMax.z;
}

RendererBoundsHooks& GetRendererBoundsHooks()
{
    // Constructed on the first call and shared by every caller afterwards, so a pointer set
    // through the returned reference is seen by later lookups.
    static RendererBoundsHooks hooks;
    return hooks;
}

AABB GetRendererWorldAABB(const Renderer* renderer)
{
    AABB bounds(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
    if (renderer == nullptr)
        return bounds;
    if (const auto worldBounds = GetRendererBoundsHooks().getRendererWorldBounds)
        worldBounds(*renderer, bounds);
    else
        LogMessageOnce("Renderer bounds are not available yet: an empty box is used", kLogScriptingWarning, 0);
    return bounds;
}
