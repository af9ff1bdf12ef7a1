#pragma once

#include "rendering/context/NodeCulling.h"

struct AABB;
struct IndexList;

// Whether one light may get a shadow from the node: casting mode, lightmaps,
// the light's layers and the layer's shadow distance.
bool ShadowCasterNodeVisible(const ShadowCasterTestData& light, const SceneNode& node, const AABB& bounds);
// Compacting filters over a caster list, survivors in order.
void FilterCastersForLight(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterTestData& light);
// Also within the light's sphere (point lights).
void FilterCastersInLightSphere(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterTestData& light);
// Also inside the light's six planes, with the world box and the renderer's oriented box.
void FilterCastersInLightPlanes(IndexList& list, const SceneNode* nodes, const AABB* bounds, const ShadowCasterTestData& light);
