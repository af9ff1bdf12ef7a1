/*
 * Tests boxes, spheres and capsules for overlap or containment. Boxes come as centre and extent or
 * as minimum and maximum, and are compared axis by axis. A sphere is compared with a box by the
 * squared distance from its centre, after SphereIntersectsTransformedBox has either moved the
 * sphere into the box's space or, for non-uniform scale, handed over to a test in world space.
 * Whether mere contact counts differs between the functions.
 */
#include "rendering/context/BoundsOverlap.h"

#include <algorithm>
#include <cmath>

#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"

namespace
{
    // The comparison decides about contact. Centres 2 apart with extents of 1 each give a distance
    // of 2 and a reach of 2: no overlap with <, a touch with <=.
    template<class Compare>
    bool CenterExtentCompare(const AABB& a, const AABB& b, Compare within)
    {
        for (int axis = 0; axis < 3; ++axis)
            if (!within(std::fabs(a.m_Center[axis] - b.m_Center[axis]), a.m_Extent[axis] + b.m_Extent[axis]))
                return false;
        return true;
    }

    // The squared distance from a point to a box given as centre and extent.
    float SqrDistanceOutsideBox(const Vector3f& point, const Vector3f& center, const Vector3f& extent)
    {
        float sum = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Clamped to zero between the two faces, so a point inside the box has distance 0.
            const float d = std::max(std::fabs(point[axis] - center[axis]) - extent[axis], 0.0f);
            sum += d * d;
        }
        return sum;
    }

    // Non-uniform scale would turn the sphere into an ellipsoid in box space, so the box is taken
    // to world space instead and measured along its face normals.
    bool SphereIntersectsScaledBox(const AABB& box, const Matrix4x4f& m, const BoundingSphere& sphere)
    {
        Vector3f axes[3] = { m.GetAxis(0), m.GetAxis(1), m.GetAxis(2) };
        const Vector3f worldCenter = m.GetPosition() + axes[0] * box.m_Center.x + axes[1] * box.m_Center.y + axes[2] * box.m_Center.z;
        const Vector3f offset = sphere.center - worldCenter;
        const float sqrRadius = sphere.radius * sphere.radius;
        if (SqrMagnitude(offset) < sqrRadius)
            return true;

        Vector3f units[3];
        float lengths[3];
        for (int j = 0; j < 3; ++j)
        {
            lengths[j] = Magnitude(axes[j]);
            // A collapsed axis is left as it is to avoid dividing by zero.
            units[j] = lengths[j] == 0 ? axes[j] : axes[j] / lengths[j];
        }
        const float skew = std::max({ std::fabs(Dot(units[0], units[1])), std::fabs(Dot(units[1], units[2])),
                                      std::fabs(Dot(units[2], units[0])) });
        // The axes have unit length, so the dot products are cosines; the tolerance absorbs
        // rounding.
        const bool orthogonal = skew <= 1e-4f;

        Vector3f normals[3];
        float halfSizes[3];
        if (orthogonal)
        {
            for (int j = 0; j < 3; ++j)
            {
                normals[j] = units[j];
                halfSizes[j] = box.m_Extent[j] * lengths[j];
            }
        }
        else
        {
            Matrix4x4f basis;
            basis.SetBasis(units[0], units[1], units[2]);
            Matrix4x4f inverse;
            InvertMatrixAffine(basis, inverse);
            for (int j = 0; j < 3; ++j)
            {
                // A row of the inverse is perpendicular to the other two axes, which makes it the
                // normal of a face of the skewed box.
                const Vector3f row(inverse.Get(j, 0), inverse.Get(j, 1), inverse.Get(j, 2));
                const float length = Magnitude(row);
                normals[j] = length <= 1e-5f ? Vector3f(0, 0, 0) : row / length;
                // Only the part of the axis along the normal counts towards the half thickness, as
                // a skewed axis leans away from it.
                halfSizes[j] = box.m_Extent[j] * Dot(axes[j], normals[j]);
            }
        }

        float distances[3];
        for (int j = 0; j < 3; ++j)
            distances[j] = std::max(std::fabs(Dot(offset, normals[j])) - std::fabs(halfSizes[j]), 0.0f);
        if (orthogonal)
            return distances[0] * distances[0] + distances[1] * distances[1] + distances[2] * distances[2] < sqrRadius;
        // Skewed normals are not perpendicular, so their distances cannot be summed as squares.
        // The largest is a lower bound of the true distance, so the answer leans towards a hit
        // near edges and corners.
        return std::max({ distances[0], distances[1], distances[2] }) < sphere.radius;
    }
}

bool CenterExtentBoxesOverlap(const AABB& a, const AABB& b)
{
    return CenterExtentCompare(a, b, [](float d, float reach) { return d < reach; });
}

bool CenterExtentBoxesTouch(const AABB& a, const AABB& b)
{
    return CenterExtentCompare(a, b, [](float d, float reach) { return d <= reach; });
}

bool MinMaxBoxesOverlap(const MinMaxAABB& a, const MinMaxAABB& b)
{
    // Contact counts as overlap here, unlike in CenterExtentBoxesOverlap.
    for (int axis = 0; axis < 3; ++axis)
        if (a.m_Min[axis] > b.m_Max[axis] || a.m_Max[axis] < b.m_Min[axis])
            return false;
    return true;
}

bool MinMaxBoxIntersection(const MinMaxAABB& a, const MinMaxAABB& b, MinMaxAABB& out)
{
    // Without an overlap, out is left untouched. Boxes that only touch give a result with zero
    // thickness.
    if (!MinMaxBoxesOverlap(a, b))
        return false;
    for (int axis = 0; axis < 3; ++axis)
    {
        out.m_Min[axis] = std::max(a.m_Min[axis], b.m_Min[axis]);
        out.m_Max[axis] = std::min(a.m_Max[axis], b.m_Max[axis]);
    }
    return true;
}

bool SphereIntersectsBox(const AABB& box, const BoundingSphere& sphere)
{
    // Strict, so contact is no hit, and neither is a sphere of radius 0 inside the box.
    return sphere.radius * sphere.radius > SqrDistanceOutsideBox(sphere.center, box.m_Center, box.m_Extent);
}

bool SphereIntersectsTransformedBox(const AABB& box, const Matrix4x4f& transform, int kind, const BoundingSphere& sphere)
{
    if ((kind & kTransformNonUniformScale) != 0)
        return SphereIntersectsScaledBox(box, transform, sphere);

    const float k = (kind & kTransformUniformScale) != 0 ? 1.0f / Magnitude(transform.GetAxis(0)) : 1.0f;
    const Vector3f offset = sphere.center - transform.GetPosition();
    Vector3f local;
    // One factor k removes the length of the axis, the other the scale of the offset. At scale 2,
    // an offset of 4 along an axis gives 8 * 0.25 = 2 in box space.
    for (int j = 0; j < 3; ++j)
        local[j] = Dot(transform.GetAxis(j), offset) * (k * k);
    const float radius = sphere.radius * k;
    return radius * radius > SqrDistanceOutsideBox(local, box.m_Center, box.m_Extent);
}

bool CapsuleInsideSphere(const Capsule& capsule, const BoundingSphere& sphere)
{
    // Needed before the squaring below, where a negative room would turn positive.
    if (capsule.radius >= sphere.radius)
        return false;
    const float room = sphere.radius - capsule.radius;
    // A sphere is convex, so both end points within the reduced radius keep the whole capsule
    // inside. With radii 5 and 2 they must lie less than 3 from the centre.
    return SqrMagnitude(capsule.point0 - sphere.center) < room * room && SqrMagnitude(capsule.point1 - sphere.center) < room * room;
}
