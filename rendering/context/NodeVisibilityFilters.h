#pragma once

#include <cstdint>

#include "rendering/context/NodeCulling.h"

struct AABB;
struct MinMaxAABB;
struct IndexList;

// Layer, presence, exclusion, forced-off and LOD tests of one node.
bool NodeBaseVisible(const SceneNode& node, const NodeCullingParameters& parameters);
bool NodeWithinLayerDistance(const AABB& bounds, int32_t layer, const NodeCullingParameters& parameters);
// Spherical mode: beyond the layer's distance (never with distance 0).
bool LayerDistanceCulledSpherical(int32_t layer, const AABB& bounds, const NodeCullingParameters& parameters);
bool BoxWithinShadowDistance(const ShadowCullingData& shadow, const AABB& box);

// Collect i in [first, end) that are base visible.
void CollectBaseVisibleNodes(const NodeCullingParameters& parameters, const SceneNode* nodes, int32_t first, int32_t end, IndexList& list);
// The compacting filters keep survivors in order.
void FilterNodesByPlanes(const NodeCullingParameters& parameters, const AABB* bounds, IndexList& list);
void FilterNodesByLayerDistance(const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list);
void FilterNodesBaseAndLayerDistance(const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                                     IndexList& list);
void FilterShadowCastingNodes(const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds, IndexList& list);
// An occlusion-query service: compacts the list to the nodes it finds unoccluded.
struct OcclusionQueryService
{
    void* context = nullptr;
    void (*filterNodes)(void* context, const AABB* bounds, IndexList& list) = nullptr;
};
// Hands the list to the service; without one the list stays as it is.
void OcclusionFilterNodes(const OcclusionQueryService* service, const AABB* bounds, IndexList& list);
// Nodes with an occlusion-split byte stay; the others move to `others`.
void SplitNodesByOcclusionFlag(const SceneNode* nodes, IndexList& list, IndexList& others);
// Shadow-casting, base-visible nodes of [first, end) within their layer's
// distance and inside the culling planes; nothing changes without planes or
// with an unknown layer-cull mode.
void CullShadowCasterCandidates(IndexList& list, const NodeCullingParameters& parameters, const SceneNode* nodes, const AABB* bounds,
                                int32_t first, int32_t end);
// The union of the listed bounds; the empty box for an empty list.
MinMaxAABB NodeListBounds(const AABB* bounds, const IndexList& list);
