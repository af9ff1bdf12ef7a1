#pragma once
// What the depth and replacement passes share: the pass object their jobs
// read (the scene, the view, the batcher's view of the nodes), one sort job,
// then draw jobs over equal ranges of the sorted items, each with its own copy
// of the global shader state.

#include <atomic>
#include <cstdint>

#include "core/jobs/JobFence.h"
#include "core/math/Matrix4x4f.h"
#include "core/strings/DynamicArray.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"
#include "rendering/camera/loops/forward/ForwardDrawNodes.h"

struct BuiltinShaderParamValues;
struct DepthOrReplacementPassScratch;
struct RenderLoopScene;

// Freed by its last reference: the caller's, the sort job's and each job's.
class DepthOrReplacementPass
{
public:
    DepthOrReplacementPass(RenderLoopScene& scene, const Matrix4x4f& view, bool dynamicBatching);
    virtual ~DepthOrReplacementPass();
    DepthOrReplacementPass(const DepthOrReplacementPass&) = delete;
    DepthOrReplacementPass& operator=(const DepthOrReplacementPass&) = delete;

    void Retain() { m_ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    static void Release(DepthOrReplacementPass* pass);

    // Sorts the items in a job and draws them in jobs after it; drops the caller's reference.
    // `colorWriteOff` goes to every job; `replacement` marks their state as drawing with a replacement shader.
    static void Schedule(DepthOrReplacementPass* pass, uint32_t itemCount, bool colorWriteOff, bool replacement);

    RenderLoopScene& scene;
    Matrix4x4f view;
    bool dynamicBatching;
    dynamic_array<DrawBatchNode> drawNodes{ MemLabelId::TempJobAlloc };

protected:
    virtual void SortItems() = 0;
    virtual void DrawItems(DepthOrReplacementPassScratch& scratch, GfxDevice& device) = 0;

private:
    std::atomic<int32_t> m_ReferenceCount{ 1 };
    JobFence m_SortFence;
    dynamic_array<DepthOrReplacementPassScratch*> m_Scratches{ MemLabelId::TempJobAlloc };
};

// One draw job: its range of the sorted items and its own shader state.
struct DepthOrReplacementPassScratch : GfxParallelRenderItem
{
    explicit DepthOrReplacementPassScratch(DepthOrReplacementPass& owner);
    void OnCompleted() override { DepthOrReplacementPass::Release(&pass); }

    DepthOrReplacementPass& pass;
    GlobalShaderState passContext;
    bool colorWriteOff = false;
    uint32_t firstItem = 0;
    uint32_t itemCount = 0;
};

// What one job draws with: a batcher over the pass's nodes on the job's
// device, whose view it sets to the pass's.
struct DepthOrReplacementJobDrawer
{
    DepthOrReplacementJobDrawer(DepthOrReplacementPass& pass, GfxDevice& device);

    BuiltinShaderParamValues& builtins;
    RenderNodeDrawTarget target;
    DrawBatchNodeQueue queue;
    DrawBatcher batcher;
};

// min(the device's jobs, items / 256 + 1), at least 1.
int32_t DepthPassJobCount(uint32_t items, int32_t deviceJobs);
// Job `job` of `jobs` takes items / jobs items, the last one the remainder too.
void DepthPassJobRange(uint32_t items, int32_t jobs, int32_t job, uint32_t& first, uint32_t& count);
// True when every bound colour target is a depth-only surface.
bool ActiveTargetsAreDepthOnly(GfxDevice& device);
