/*
 * Tests boxes and spheres against sets of planes, one plane at a time or four at once. The
 * single-plane forms share one box test and differ in how they choose planes. TransposePlanes
 * first lays planes out in lanes; the transposed tests take those groups with the same plane count
 * and give up at the first group that has an outside lane. With SSE2 they run on vectors,
 * otherwise they call the scalar forms. Passing every plane does not prove an overlap: a box near
 * a corner of the volume can pass while lying outside it.
 */
#include "rendering/context/CullingPlanes.h"

#include <cmath>

#include "core/math/AABB.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
    // n.c + d + |n|.e: below 0 when the box is wholly outside.
    inline float BoxPlaneValue(const Vector3f& c, const Vector3f& e, float nx, float ny, float nz, float d)
    {
        // Centre plus reach is the value at the corner farthest along the normal. For normal (1,
        // 0, 0), d -5 and centre x 3, a half size of 1 gives -1, outside; 2 gives 0, inside. The
        // length of the normal does not change the sign.
        const float centre = nx * c.x + ny * c.y + nz * c.z + d;
        const float reach = std::fabs(nx) * e.x + std::fabs(ny) * e.y + std::fabs(nz) * e.z;
        return centre + reach;
    }

    inline bool BoxOutsidePlane(const AABB& box, const Plane& p)
    {
        return BoxPlaneValue(box.m_Center, box.m_Extent, p.x, p.y, p.z, p.w) < 0;
    }

    // Rounds up: 5 planes need 2 groups. Zero or negative counts give none, so the loops over
    // groups are skipped and the tests pass.
    inline int GroupCount(int count) { return count <= 0 ? 0 : (count + 3) / 4; }
}

bool BoxInsidePlanes(const AABB& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; ++i)
        if (BoxOutsidePlane(box, planes[i]))
            return false;
    return true;
}

bool BoxInsideSixPlanes(const AABB& box, const Plane* planes)
{
    return BoxInsidePlanes(box, planes, 6);
}

bool BoxInsidePlaneMask(const AABB& box, const Plane* planes, uint32_t mask)
{
    for (int i = 0; i < 32 && mask != 0; ++i, mask >>= 1)
        if ((mask & 1u) != 0 && BoxOutsidePlane(box, planes[i]))
            return false;
    return true;
}

bool BoxInsideFirstPlanes(const Plane* planes, int count, const AABB& box)
{
    uint32_t mask = 0;
    // A shift by 32 is undefined for a 32-bit value, so the full mask is set apart; a count of 5
    // gives 0x1F.
    if (count >= 32)
        mask = 0xFFFFFFFFu;
    else if (count > 0)
        mask = (1u << count) - 1u;
    return BoxInsidePlaneMask(box, planes, mask);
}

int TransposePlanes(const Plane* planes, int count, TransposedPlaneGroup* groups)
{
    const int groupCount = GroupCount(count);
    for (int g = 0; g < groupCount; ++g)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            int index = g * 4 + lane;
            // With 5 planes, the second group holds plane 4 in all four lanes and the return value
            // is 8.
            if (index >= count)
                index = count - 1;
            groups[g].x[lane] = planes[index].x;
            groups[g].y[lane] = planes[index].y;
            groups[g].z[lane] = planes[index].z;
            groups[g].d[lane] = planes[index].w;
        }
    }
    return groupCount * 4;
}

bool BoxInsideTransposedPlanesScalar(const AABB& box, const TransposedPlaneGroup* groups, int count)
{
    const int groupCount = GroupCount(count);
    for (int g = 0; g < groupCount; ++g)
    {
        const TransposedPlaneGroup& p = groups[g];
        bool outside = false;
        for (int lane = 0; lane < 4; ++lane)
            outside |= BoxPlaneValue(box.m_Center, box.m_Extent, p.x[lane], p.y[lane], p.z[lane], p.d[lane]) < 0;
        if (outside)
            return false;
    }
    return true;
}

bool SphereInsideTransposedPlanesScalar(const BoundingSphere& sphere, const TransposedPlaneGroup* groups, int count)
{
    const int groupCount = GroupCount(count);
    const Vector3f& c = sphere.center;
    for (int g = 0; g < groupCount; ++g)
    {
        const TransposedPlaneGroup& p = groups[g];
        bool outside = false;
        // The plane value is compared with the radius directly, so it is a true distance only for
        // normals of unit length.
        for (int lane = 0; lane < 4; ++lane)
            outside |= p.x[lane] * c.x + p.y[lane] * c.y + p.z[lane] * c.z + p.d[lane] < -sphere.radius;
        if (outside)
            return false;
    }
    return true;
}

#if defined(__SSE2__)

namespace
{
    // -0.0f has just the sign bit set; clearing that bit leaves the absolute value.
    inline __m128 Abs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

    // n.c + d per lane, summed in the scalar form's order.
    inline __m128 CenterValue(const TransposedPlaneGroup& p, __m128 cx, __m128 cy, __m128 cz)
    {
        const __m128 x = _mm_load_ps(p.x), y = _mm_load_ps(p.y), z = _mm_load_ps(p.z);
        // Float addition depends on order, so x + y, then z, then d must stay for both forms to
        // agree near the limit.
        const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, cx), _mm_mul_ps(y, cy)), _mm_mul_ps(z, cz));
        return _mm_add_ps(dot, _mm_load_ps(p.d));
    }
}

bool BoxInsideTransposedPlanes(const AABB& box, const TransposedPlaneGroup* groups, int count)
{
    const __m128 cx = _mm_set1_ps(box.m_Center.x), cy = _mm_set1_ps(box.m_Center.y), cz = _mm_set1_ps(box.m_Center.z);
    const __m128 ex = _mm_set1_ps(box.m_Extent.x), ey = _mm_set1_ps(box.m_Extent.y), ez = _mm_set1_ps(box.m_Extent.z);
    const __m128 zero = _mm_setzero_ps();
    const int groupCount = GroupCount(count);
    for (int g = 0; g < groupCount; ++g)
    {
        const TransposedPlaneGroup& p = groups[g];
        const __m128 reach = _mm_add_ps(_mm_add_ps(_mm_mul_ps(Abs(_mm_load_ps(p.x)), ex), _mm_mul_ps(Abs(_mm_load_ps(p.y)), ey)),
                                        _mm_mul_ps(Abs(_mm_load_ps(p.z)), ez));
        const __m128 value = _mm_add_ps(CenterValue(p, cx, cy, cz), reach);
        // The mask has one bit per lane; nonzero means at least one plane has the box outside.
        if (_mm_movemask_ps(_mm_cmplt_ps(value, zero)) != 0)
            return false;
    }
    return true;
}

bool SphereInsideTransposedPlanes(const BoundingSphere& sphere, const TransposedPlaneGroup* groups, int count)
{
    const __m128 cx = _mm_set1_ps(sphere.center.x), cy = _mm_set1_ps(sphere.center.y), cz = _mm_set1_ps(sphere.center.z);
    const __m128 negativeRadius = _mm_set1_ps(-sphere.radius);
    const int groupCount = GroupCount(count);
    for (int g = 0; g < groupCount; ++g)
        if (_mm_movemask_ps(_mm_cmplt_ps(CenterValue(groups[g], cx, cy, cz), negativeRadius)) != 0)
            return false;
    return true;
}

#else

bool BoxInsideTransposedPlanes(const AABB& box, const TransposedPlaneGroup* groups, int count)
{
    return BoxInsideTransposedPlanesScalar(box, groups, count);
}

bool SphereInsideTransposedPlanes(const BoundingSphere& sphere, const TransposedPlaneGroup* groups, int count)
{
    return SphereInsideTransposedPlanesScalar(sphere, groups, count);
}

#endif
