#include "rendering/context/ShadowCasterFilters.h"

#include <cmath>

#include "core/log/Log.h"
#include "core/math/AABB.h"
#include "core/math/Matrix4x4f.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/BoundsOverlap.h"
#include "rendering/context/IndexListCompaction.h"

namespace
{
    constexpr uint16_t kNoLightmap = 0xFFFF;

    bool HasLightmap(const SceneRenderer& renderer)
    {
        const auto getIndices = GetNodeRendererHooks().getLightmapIndices;
        if (getIndices == nullptr)
        {
            LogMessageOnce("Culling has no renderer hook for lightmap indices; casters are taken as not lightmapped", kLogMessage, 0);
            return false;
        }
        uint16_t baked = kNoLightmap, realtime = kNoLightmap;
        getIndices(renderer, baked, realtime);
        return baked != kNoLightmap || realtime != kNoLightmap;
    }

    // The renderer's local box under its matrix against each plane.
    bool OrientedBoxInsidePlanes(const Matrix4x4f& m, const AABB& local, const Plane* planes, int count)
    {
        const Vector3f a0 = m.GetAxis(0), a1 = m.GetAxis(1), a2 = m.GetAxis(2);
        const Vector3f center = m.GetPosition() + a0 * local.m_Center.x + a1 * local.m_Center.y + a2 * local.m_Center.z;
        for (int i = 0; i < count; ++i)
        {
            const Vector3f n(planes[i].x, planes[i].y, planes[i].z);
            const float reach = std::fabs(Dot(n, a0)) * local.m_Extent.x + std::fabs(Dot(n, a1)) * local.m_Extent.y +
                                std::fabs(Dot(n, a2)) * local.m_Extent.z;
            if (Dot(n, center) + planes[i].w < -reach)
                return false;
        }
        return true;
    }
}

bool ShadowCasterNodeVisible(const ShadowCasterTestData& light, const SceneNode& node, const AABB& bounds)
{
    // A node whose renderer left while the scene was locked (a callback of an
    // earlier cull destroyed it) keeps its slot until the scene's pending changes run; its
    // renderer may be freed already and must not be read, nor cast a shadow.
    if (NodeShadowCastingMode(node) == 0 || NodeExcludedFromVisibility(node))
        return false;
    if (light.excludeLightmapped != 0 && node.renderer != nullptr && HasLightmap(*node.renderer))
        return false;
    if ((light.layerMask & (1u << (node.layer & 31))) == 0)
        return false;
    // No block is how a light without per-layer distances comes: none of its layers is limited.
    const float distance = light.layerShadowCullDistances != nullptr ? light.layerShadowCullDistances[node.layer & 31] : 0.0f;
    // 0 is no limit; a script's NaN or negative value is taken as one too rather than removing every caster.
    if (!(distance > 0))
        return true;
    const ShadowCullingData& shadow = *light.shadow;
    if (shadow.sphericalShadowCulling != 0)
        return SqrMagnitude(bounds.m_Center - shadow.cameraPosition) <= distance * distance;
    const Plane& p = shadow.shadowDistancePlane;
    const Plane layerPlane(p.x, p.y, p.z, distance + shadow.farPlaneDistanceOffset);
    return BoxInsidePlanes(bounds, &layerPlane, 1);
}

void FilterCastersForLight(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterTestData& light)
{
    CompactIndexList(list, [&](int32_t i) { return ShadowCasterNodeVisible(light, nodes[i], bounds[i]); });
}

void FilterCastersInLightSphere(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterTestData& light)
{
    CompactIndexList(list, [&](int32_t i) {
        return ShadowCasterNodeVisible(light, nodes[i], bounds[i]) && SphereIntersectsBox(bounds[i], light.sphere);
    });
}

void FilterCastersInLightPlanes(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterTestData& light)
{
    TransposedPlaneGroup groups[2];
    TransposePlanes(light.planes, 6, groups);
    const auto getLocalBounds = GetNodeRendererHooks().getLocalBounds;
    if (getLocalBounds == nullptr)
        LogMessageOnce("Culling has no renderer hook for local bounds; casters are tested with their world box only", kLogMessage, 0);
    CompactIndexList(list, [&](int32_t i) {
        if (!ShadowCasterNodeVisible(light, nodes[i], bounds[i]) || !BoxInsideTransposedPlanes(bounds[i], groups, 6))
            return false;
        if (getLocalBounds == nullptr || nodes[i].renderer == nullptr)
            return true;
        Matrix4x4f localToWorld;
        AABB local;
        return !getLocalBounds(*nodes[i].renderer, localToWorld, local) || OrientedBoxInsidePlanes(localToWorld, local, light.planes, 6);
    });
}
