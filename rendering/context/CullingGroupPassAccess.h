#pragma once

#include "rendering/context/CullingGroup.h"

// What the culling-group pass reads and writes of a group.
struct CullingGroupPassAccess
{
    static const BoundingSphere* Spheres(const CullingGroup& g) { return g.m_Spheres; }
    static uint8_t* CurrentStates(CullingGroup& g) { return g.m_CurrentStates.data(); }
    static uint8_t* PreviousStates(CullingGroup& g) { return g.m_PreviousStates.data(); }
    static const Vector3f& ReferencePoint(const CullingGroup& g) { return g.m_ReferencePoint; }
    static const CullingGroupDistance* Distances(const CullingGroup& g) { return g.m_Distances.data(); }
    static int32_t DistanceCount(const CullingGroup& g) { return int32_t(g.m_Distances.size()); }
    static bool LastDistanceInfinite(const CullingGroup& g) { return g.m_LastDistanceInfinite; }
    static bool DisposePending(const CullingGroup& g) { return g.m_DisposePending; }

    // Disposal is deferred while any pass is reporting; the outermost pass's
    // end destroys the groups disposed meanwhile.
    static void BeginReporting();
    static void EndReporting();
};
