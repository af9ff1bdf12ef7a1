#pragma once

#include <cstdint>

#include "core/math/AABB.h"

class SharedMaterialData;
class Transform;
struct RenderNode;
struct RenderNodeLightProbeSample;

// What filling a render node needs of the lighting code and the material
// system's default material, which live above this folder. Empty slots leave
// the node without that data (reported once).
struct RenderNodeHooks
{
    // Reflection-probe anchor manager.
    void (*registerProbeAnchor)(int32_t anchorInstanceID) = nullptr;
    void (*unregisterProbeAnchor)(int32_t anchorInstanceID) = nullptr;
    // Writes the node's reflection-probe data from the anchor, or from the node's world AABB without one.
    void (*computeReflectionProbes)(Transform* anchor, RenderNode& node) = nullptr;
    // The render loop's lighting decision for a node; 0, 1 and 5 mean no light probes.
    int32_t (*lightingDecision)(uint32_t lightProbeUsage, uint16_t lightmapIndex, uint16_t dynamicLightmapIndex, uint8_t lodMask,
                                const void* context) = nullptr;
    // Samples light probes at the position, starting from and updating the tetrahedron hint.
    void (*interpolateLightProbes)(const Vector3f& position, int32_t& tetrahedronHint, RenderNodeLightProbeSample& sample,
                                   const void* context) = nullptr;
    // The light-probe proxy volume index of a game object's volume (or the override's), -1 for none.
    int32_t (*findProxyVolumeIndex)(int32_t gameObjectID, int32_t overrideGameObjectID) = nullptr;
    // The default material's shared data for empty material slots.
    SharedMaterialData* (*defaultMaterialData)() = nullptr;
};
RenderNodeHooks& GetRenderNodeHooks();

enum class RenderNodeHookSlot
{
    computeReflectionProbes,
    lightingDecision,
    defaultMaterialData,
    count
};

// Logs once per slot that an empty slot's step was skipped.
void ReportEmptyRenderNodeHook(RenderNodeHookSlot slot);
