#pragma once
// The one-frame renderers of script draw calls and the per-frame lists that
// culling reads next to the scene's renderers. A list refuses renderers once
// culling has read it; a refused renderer is destroyed at once (back to its
// pool), so none is lost.

#include <cstdint>

#include "core/math/AABB.h"
#include "core/strings/DynamicArray.h"
#include "rendering/camera/RendererScene.h"

class IntermediateRendererBase;

class IntermediateRenderers
{
public:
    IntermediateRenderers();
    ~IntermediateRenderers();
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    // Lists the renderer with its world bounds; after culling logs, destroys it and returns false.
    bool Add(IntermediateRendererBase& renderer);
    // Destroys the renderers from `first` on; the list is open for additions again when emptied.
    void ClearFrom(int32_t first);
    // Culling marks the list read; later additions are refused.
    void SetCullingDone(bool done) { m_CullingDone = done; }
    bool IsCullingDone() const { return m_CullingDone; }

    int32_t GetCount() const { return static_cast<int32_t>(m_Records.size()); }
    // Culling reads the records as scene nodes: the cast-shadows mode in bits 30-31 of their flags.
    const SceneNode* GetRecords() const { return m_Records.data(); }
    const AABB* GetBounds() const { return m_Bounds.data(); }

private:
    dynamic_array<SceneNode> m_Records;
    dynamic_array<AABB> m_Bounds;
    dynamic_array<IntermediateRendererBase*> m_Owners;
    bool m_CullingDone = false;
};

// Fills the camera-list slots of the per-camera render-data cache.
void InstallIntermediateRendererListHooks();
void UninstallIntermediateRendererListHooks();
