#pragma once

#include <cmath>

#include "core/math/AABB.h"
#include "rendering/context/CullingPlanes.h"

// Corner-by-corner references for box tests: a box is wholly outside a plane
// when every corner is. Cases within the margin are too close to call in floats.
enum class BoxSide { Outside, Inside, TooClose };

inline BoxSide BruteForceBoxSide(const AABB& box, const Plane& plane)
{
    float largest = -INFINITY;
    for (int corner = 0; corner < 8; ++corner)
    {
        const Vector3f p(box.m_Center.x + ((corner & 1) ? box.m_Extent.x : -box.m_Extent.x),
                         box.m_Center.y + ((corner & 2) ? box.m_Extent.y : -box.m_Extent.y),
                         box.m_Center.z + ((corner & 4) ? box.m_Extent.z : -box.m_Extent.z));
        largest = std::fmax(largest, plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w);
    }
    if (std::fabs(largest) < 1e-3f)
        return BoxSide::TooClose;
    return largest < 0 ? BoxSide::Outside : BoxSide::Inside;
}

// -1 outside, 1 inside, 0 too close to call.
inline int BruteForceBoxInside(const AABB& box, const Plane* planes, int count)
{
    bool close = false;
    for (int i = 0; i < count; ++i)
    {
        const BoxSide side = BruteForceBoxSide(box, planes[i]);
        if (side == BoxSide::Outside)
            return -1;
        close |= side == BoxSide::TooClose;
    }
    return close ? 0 : 1;
}
