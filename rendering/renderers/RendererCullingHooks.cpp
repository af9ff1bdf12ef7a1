// Scene culling reads a renderer's forced-off flag, lightmaps and local bounds
// through its slots; renderers fill them for every renderer component.

#include "core/utilities/InitializeAndCleanup.h"
#include "rendering/context/NodeCulling.h"
#include "rendering/renderers/Renderer.h"

namespace
{
    // Other scene renderers (test doubles, later intermediate ones) answer the culling defaults.
    const Renderer* AsRenderer(const SceneRenderer& renderer) { return dynamic_cast<const Renderer*>(&renderer); }

    bool IsForceRenderingOff(const SceneRenderer& sceneRenderer)
    {
        const Renderer* renderer = AsRenderer(sceneRenderer);
        return renderer != nullptr && renderer->GetForceRenderingOff() != 0;
    }

    void GetLightmapIndices(const SceneRenderer& sceneRenderer, uint16_t& baked, uint16_t& realtime)
    {
        const Renderer* renderer = AsRenderer(sceneRenderer);
        baked = renderer != nullptr ? renderer->GetRenderData().lightmapIndex : RendererRenderData::kNoLightmap;
        realtime = renderer != nullptr ? renderer->GetRenderData().dynamicLightmapIndex : RendererRenderData::kNoLightmap;
    }

    // Culling runs after the type jobs have brought every renderer's matrices and bounds up to date.
    bool GetLocalBounds(const SceneRenderer& sceneRenderer, Matrix4x4f& localToWorld, AABB& localBounds)
    {
        const Renderer* renderer = AsRenderer(sceneRenderer);
        // A world box set by the user says where the renderer draws; the mesh's local box would overrule it.
        if (renderer == nullptr || renderer->GetFlagField(RendererFlags::kWorldBoundsOverride) != 0)
            return false;
        localToWorld = renderer->GetRenderData().worldMatrix;
        localBounds = renderer->GetRenderData().localAABB;
        return true;
    }

    AutoInitializeAndCleanup s_CullingSlots(
        [](void*) {
            NodeRendererHooks& hooks = GetNodeRendererHooks();
            hooks.isForceRenderingOff = &IsForceRenderingOff;
            hooks.getLightmapIndices = &GetLightmapIndices;
            hooks.getLocalBounds = &GetLocalBounds;
        },
        [](void*) { GetNodeRendererHooks() = NodeRendererHooks(); }, 0);
}
