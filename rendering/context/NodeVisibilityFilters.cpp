/*
 * Narrows scene nodes down to those a view or a shadow pass may have to draw, working on lists of
 * node indices. A collect step writes a list from a range of nodes, and the filters then shrink
 * such a list in place through CompactIndexList. Node and bounds arrays run parallel, so an index
 * from the list addresses both. The view filters and the shadow caster path share one base test,
 * but the caster path does all its tests in a single pass over the range.
 */
#include "rendering/context/NodeVisibilityFilters.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/math/AABB.h"
#include "core/utilities/LogMessageOnce.h"
#include "rendering/context/BoundsOverlap.h"
#include "rendering/context/IndexListCompaction.h"

NodeRendererHooks& GetNodeRendererHooks()
{
    // Built on the first call and shared from then on. Writes to the slots are not synchronised,
    // so they have to be finished before culling reads them.
    static NodeRendererHooks hooks;
    return hooks;
}

namespace
{
    using ForceRenderingOffTest = bool (*)(const SceneRenderer& renderer);

    // Read once per call: an empty slot is reported, not checked per node.
    ForceRenderingOffTest GetForceRenderingOffTest()
    {
        const ForceRenderingOffTest test = GetNodeRendererHooks().isForceRenderingOff;
        if (test == nullptr)
            LogMessageOnce("Culling has no renderer hook for forced-off rendering; no renderer is taken as forced off", kLogMessage, 0);
        return test;
    }

    bool NodeBaseVisibleWith(const SceneNode& node, const NodeCullingParameters& parameters, ForceRenderingOffTest forcedOff)
    {
        // The renderer's null check has to precede the forced-off hook, which takes the renderer
        // by reference. The layer wraps at 32 to keep the shift in range: layer 35 would test bit
        // 3 of the mask.
        if ((parameters.cullingMask & (1u << (node.layer & 31))) == 0 || node.renderer == nullptr || NodeExcludedFromVisibility(node))
            return false;
        if (forcedOff != nullptr && forcedOff(*node.renderer))
            return false;
        const uint32_t group = NodeLODGroup(node);
        if (group == 0)
            return true;
        const uint16_t setIndex = NodeLODDataSet(node);
        if (setIndex >= parameters.lodDataSetCount)
            return true;
        const LODDataSetVisibility& set = parameters.lodDataSets[setIndex];
        // One shared bit is enough: a node on level 1 (mask 0b0010) shows when its group's visible
        // levels are 0b0110 and hides when they are 0b0001.
        return group >= set.groupCount || (NodeLODMask(node) & set.groupVisibleLevels[group]) != 0;
    }
}

bool NodeBaseVisible(const SceneNode& node, const NodeCullingParameters& parameters)
{
    // Fetches the hook on every call; the loops below fetch it once and use NodeBaseVisibleWith
    // directly.
    return NodeBaseVisibleWith(node, parameters, GetForceRenderingOffTest());
}

bool NodeWithinLayerDistance(const AABB& bounds, int32_t layer, const NodeCullingParameters& parameters)
{
    // Asked as the caster test asks it, so a NaN distance limits neither.
    if (parameters.layerCullMode == kLayerCullSpherical)
        return !LayerDistanceCulledSpherical(layer, bounds, parameters);
    if (parameters.layerCullMode == kLayerCullPlanar)
    {
        // Planar mode borrows the far plane's normal and puts the layer's own distance term in
        // place of its w, so parameters.planes must hold at least six planes, with the far one at
        // index 5.
        const Plane& far = parameters.planes[kFarCullingPlane];
        const Plane layerPlane(far.x, far.y, far.z, parameters.layerCullDistances[layer & 31]);
        return BoxInsidePlanes(bounds, &layerPlane, 1);
    }
    // No mode, or an unknown one, limits nothing here, whereas CullShadowCasterCandidates leaves
    // its list untouched for an unknown mode.
    return true;
}

bool LayerDistanceCulledSpherical(int32_t layer, const AABB& bounds, const NodeCullingParameters& parameters)
{
    const float distance = parameters.layerCullDistances[layer & 31];
    // Measured to the box centre, so the size of the box plays no part. With distance 10, a centre
    // 11 away gives 121 > 100 and is culled, while one exactly 10 away stays.
    return distance != 0 && SqrMagnitude(bounds.m_Center - parameters.origin) > distance * distance;
}

bool BoxWithinShadowDistance(const ShadowCullingData& shadow, const AABB& box)
{
    if (shadow.sphericalShadowCulling == 0)
        return BoxInsidePlanes(box, &shadow.shadowDistancePlane, 1);
    // A cheap accept ahead of the sphere-box test. With an accept radius of 0 nothing passes here,
    // as no squared distance is below 0, and the test below decides.
    if (SqrMagnitude(box.m_Center - shadow.shadowSphere.center) < shadow.acceptRadiusSqr)
        return true;
    return SphereIntersectsBox(box, shadow.shadowSphere);
}

// Overwrites what the list held. Its index array needs room for end - first entries, and the
// indices come out ascending.
void CollectBaseVisibleNodes(const NodeCullingParameters& parameters, const SceneNode* nodes, int32_t first, int32_t end, IndexList& list)
{
    const ForceRenderingOffTest forcedOff = GetForceRenderingOffTest();
    int32_t count = 0;
    for (int32_t i = first; i < end; ++i)
        if (NodeBaseVisibleWith(nodes[i], parameters, forcedOff))
            list.indices[count++] = i;
    list.size = count;
}

void FilterNodesByPlanes(const NodeCullingParameters& parameters, const AABB* bounds, IndexList& list)
{
    TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
    // Planes past the capacity of the groups are not tested, which can keep extra nodes but
    // rejects none.
    const int count = std::min(parameters.planeCount, kMaxTransposedPlaneGroups * 4);
    TransposePlanes(parameters.planes, count, groups);
    CompactIndexList(list, [&](int32_t i) { return BoxInsideTransposedPlanes(bounds[i], groups, count); });
}

void FilterNodesByLayerDistance(const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    CompactIndexList(list, [&](int32_t i) { return NodeWithinLayerDistance(bounds[i], nodes[i].layer, parameters); });
}

void FilterNodesBaseAndLayerDistance(const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                                     IndexList& list)
{
    const ForceRenderingOffTest forcedOff = GetForceRenderingOffTest();
    CompactIndexList(list, [&](int32_t i) {
        // The base test comes first, so the distance is worked out just for nodes that pass it.
        // The survivors are the same as with the two tests run as separate filters.
        return NodeBaseVisibleWith(nodes[i], parameters, forcedOff) && NodeWithinLayerDistance(bounds[i], nodes[i].layer, parameters);
    });
}

void FilterShadowCastingNodes(const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list)
{
    const ForceRenderingOffTest forcedOff = GetForceRenderingOffTest();
    CompactIndexList(list, [&](int32_t i) {
        // The shadow mode is two bits of the node's own flags, so it goes ahead of the hook call
        // and the distance test.
        return NodeShadowCastingMode(nodes[i]) != 0 && NodeBaseVisibleWith(nodes[i], parameters, forcedOff) &&
               NodeWithinLayerDistance(bounds[i], nodes[i].layer, parameters);
    });
}

void SplitNodesByOcclusionFlag(const SceneNode* nodes, IndexList& list, IndexList& others)
{
    CompactIndexList(list, [&](int32_t i) {
        if (NodeOcclusionSplit(nodes[i]) != 0)
            return true;
        // Appends to `others` without resetting it: the caller sets its size beforehand and
        // provides room for up to list.size more entries. Recording inside the predicate relies on
        // CompactIndexList asking once per entry.
        others.indices[others.size++] = i;
        return false;
    });
}

void OcclusionFilterNodes(const OcclusionQueryService* service, const AABB* bounds, IndexList& list)
{
    if (service != nullptr && service->filterNodes != nullptr)
        service->filterNodes(service->context, bounds, list);
}

MinMaxAABB NodeListBounds(const AABB* bounds, const IndexList& list)
{
    MinMaxAABB result;
    for (int32_t i = 0; i < list.size; ++i)
    {
        const AABB& box = bounds[list.indices[i]];
        // Two opposite corners are enough to cover an axis-aligned box whole.
        result.Encapsulate(box.GetMin());
        result.Encapsulate(box.GetMax());
    }
    return result;
}

namespace
{
    // One variant per group count and layer-cull mode, so that neither is
    // decided inside the node loop.
    template<int Groups, int Mode>
    int32_t CollectShadowCasterCandidates(const NodeCullingParameters& parameters, const TransposedPlaneGroup* groups,
                                          const SceneNode* nodes, const AABB* bounds, int32_t first, int32_t end, int32_t* out)
    {
        const ForceRenderingOffTest forcedOff = GetForceRenderingOffTest();
        int32_t count = 0;
        for (int32_t j = first; j < end; ++j)
        {
            const SceneNode& node = nodes[j];
            if (NodeShadowCastingMode(node) == 0 || !NodeBaseVisibleWith(node, parameters, forcedOff))
                continue;
            // Mode is a template constant, so the tests of the other modes drop out. With
            // kLayerCullNone the layer distances are not read at all.
            if (Mode == kLayerCullPlanar && !NodeWithinLayerDistance(bounds[j], node.layer, parameters))
                continue;
            if (Mode == kLayerCullSpherical && LayerDistanceCulledSpherical(node.layer, bounds[j], parameters))
                continue;
            // Tests whole groups: 6 planes take two groups, and 8 lanes are tested. The spare
            // lanes therefore have to hold planes that reject no box.
            if (BoxInsideTransposedPlanes(bounds[j], groups, Groups * 4))
                out[count++] = j;
        }
        return count;
    }

    template<int Groups>
    void CollectForMode(const NodeCullingParameters& parameters, const TransposedPlaneGroup* groups, const SceneNode* nodes,
                        const AABB* bounds, int32_t first, int32_t end, IndexList& list)
    {
        // Turns the runtime mode into a template argument once per call. A known mode replaces the
        // list's contents, and the index array needs room for end - first entries.
        switch (parameters.layerCullMode)
        {
            case kLayerCullNone:
                list.size = CollectShadowCasterCandidates<Groups, kLayerCullNone>(parameters, groups, nodes, bounds, first, end, list.indices);
                break;
            case kLayerCullPlanar:
                list.size = CollectShadowCasterCandidates<Groups, kLayerCullPlanar>(parameters, groups, nodes, bounds, first, end, list.indices);
                break;
            case kLayerCullSpherical:
                list.size = CollectShadowCasterCandidates<Groups, kLayerCullSpherical>(parameters, groups, nodes, bounds, first, end, list.indices);
                break;
            default:
                break; // unknown mode: the list stays as it was
        }
    }
}

void CullShadowCasterCandidates(IndexList& list, const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                                int32_t first, int32_t end)
{
    if (parameters.planeCount <= 0)
        return;
    TransposedPlaneGroup groups[kMaxTransposedPlaneGroups];
    const int count = std::min(parameters.planeCount, kMaxTransposedPlaneGroups * 4);
    TransposePlanes(parameters.planes, count, groups);
    // Picks the fewest groups of four that hold the planes: 4 planes need one group, 6 need two
    // and 10 need three.
    if (count <= 4)
        CollectForMode<1>(parameters, groups, nodes, bounds, first, end, list);
    else if (count <= 8)
        CollectForMode<2>(parameters, groups, nodes, bounds, first, end, list);
    else
        CollectForMode<3>(parameters, groups, nodes, bounds, first, end, list);
}
