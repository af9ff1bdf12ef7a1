#pragma once
// The state one forward part shares between its set-up on the main thread and
// its render jobs, which only read it.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Rectf.h"
#include "core/strings/DynamicArray.h"
#include "graphics/textures/TextureSettings.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/LightmapDataHooks.h"
#include "rendering/camera/loops/forward/ForwardPassEntry.h"
#include "rendering/camera/loops/forward/ForwardPassSort.h"
#include "rendering/camera/loops/forward/ForwardRenderJobs.h"

struct ForwardLightList;
struct ForwardShadowSection;
struct ForwardRenderJob;
struct RenderLoopContext;
struct RenderLoopScene;
struct RenderObjectData;

enum ForwardLoopFlags : uint8_t
{
    kForwardLoopDynamicBatching = 1 << 1,
    kForwardLoopInstancing = 1 << 2,
};

struct ForwardLoopState
{
    std::atomic<int32_t> referenceCount{ 1 };
    RenderLoopContext* context = nullptr;
    const RenderLoopScene* scene = nullptr;
    TextureShaderParams defaultSpot;
    TextureShaderParams defaultPoint;
    dynamic_array<RenderObjectData> objects{ MemLabelId::TempJobAlloc };
    dynamic_array<uint32_t> lightListOffsets{ MemLabelId::TempJobAlloc };
    dynamic_array<uint8_t> lightLists{ MemLabelId::TempJobAlloc };
    dynamic_array<ForwardPassEntry> entries{ MemLabelId::TempJobAlloc };
    // The batcher's view of the scene's nodes.
    dynamic_array<DrawBatchNode> drawNodes{ MemLabelId::TempJobAlloc };
    dynamic_array<ForwardRenderJob*> jobs{ MemLabelId::TempJobAlloc };
    // The entries are sorted on the workers while the main thread goes on;
    // the render jobs wait for the fence.
    ForwardSortContext sortContext;
    JobFence sortFence;
    dynamic_array<ForwardJobRange> ranges{ MemLabelId::TempJobAlloc };
    uint32_t entriesPerJob = 0;
    ForwardPartQueues queues;
    uint8_t flags = 0;
    ForwardShadowSection* shadows = nullptr; // null when this call draws no shadows
    // Taken at set-up, released with the state: the render jobs read its tables.
    HeldLightmapData lightmaps;
    // The camera's, read at set-up: render jobs may still run once the camera is gone.
    Rectf cameraPixelRect;
    bool cameraStereo = false;

    const ForwardLightList& LightListOf(uint32_t objectIndex) const
    {
        return *reinterpret_cast<const ForwardLightList*>(lightLists.data() + lightListOffsets[objectIndex]);
    }
};

// Frees the state with the last reference.
void ReleaseForwardLoopState(ForwardLoopState* state);

// Draws one job's range of the state's sorted entries on the job's device.
void RunForwardRenderJob(ForwardLoopState& state, ForwardRenderJob& job);
