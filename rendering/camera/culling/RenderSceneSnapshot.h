#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/MemLabelId.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/context/LightCullingTypes.h"
#include "rendering/context/ReflectionProbeCulling.h"
#include "rendering/context/culling/ObjectLightLists.h"

struct CullResults;

// What drawing reads of one cull, copied out of it so that drawing never
// touches live scene objects; shared by reference count.
class RenderSceneSnapshot
{
public:
    explicit RenderSceneSnapshot(MemLabelId label);
    // Through Release only.
    ~RenderSceneSnapshot() = default;
    RenderSceneSnapshot(const RenderSceneSnapshot&) = delete;
    RenderSceneSnapshot& operator=(const RenderSceneSnapshot&) = delete;

    void Retain() { m_RefCount.fetch_add(1, std::memory_order_relaxed); }
    // The last release destroys the snapshot, clearing both queues.
    void Release();
    int32_t GetRefCount() const { return m_RefCount.load(std::memory_order_relaxed); }

    // Every visible renderer of the cull.
    RenderNodeQueue mainQueue;
    // Filled by the camera-event command buffers the render loops execute.
    RenderNodeQueue secondQueue;
    // The cull's active lights (one more reference each), flags and counts.
    LightCullingResults lights;
    dynamic_array<VisibleReflectionProbeRecord> visibleReflectionProbes{ MemLabelId::TempJobAlloc };
    // Per main-queue node, its lights and probes; built when the cull's per-object culling is on.
    PerObjectLists perObjectLists;

private:
    MemLabelId m_Label;
    std::atomic<int32_t> m_RefCount{ 1 };
};

// The snapshot of `results`, made and filled on the first call (the
// per-object lists still building); the results hold one reference.
RenderSceneSnapshot* GetOrCreateRenderSnapshot(CullResults& results);
