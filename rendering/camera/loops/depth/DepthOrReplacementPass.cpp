/*
 * Runs a depth or replacement pass as one sort job followed by parallel draw jobs, with the
 * sorting and drawing supplied by a derived class. The pass object is shared by all of these jobs
 * and kept alive by a reference count, while what a job changes, its shader state and item range,
 * sits in a scratch of its own. Schedule hands the sort fence to the draw jobs, so the items have
 * to be filled in before it is called and left alone afterwards.
 */
#include "rendering/camera/loops/depth/DepthOrReplacementPass.h"

#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/device/GfxDeviceTypes.h"
#include "graphics/device/RenderSurface.h"
#include "rendering/camera/loops/RenderLoopContext.h"

namespace
{
    constexpr uint32_t kItemsPerJob = 256;
}

// The scene is retained for the life of the pass because jobs read its nodes after the scheduling
// call has returned. The draw nodes are built here, before a job exists that could read them.
DepthOrReplacementPass::DepthOrReplacementPass(RenderLoopScene& renderScene, const Matrix4x4f& viewMatrix, bool batching)
    : scene(renderScene), view(viewMatrix), dynamicBatching(batching)
{
    RetainRenderLoopScene(&scene);
    BuildForwardDrawNodes(scene, drawNodes);
}

// Each scratch holds a reference to the pass, so this runs only after every scheduled draw job has
// completed. The last OnCompleted can thereby delete the scratch it is running on and must touch
// nothing after its Release.
DepthOrReplacementPass::~DepthOrReplacementPass()
{
    for (DepthOrReplacementPassScratch* scratch : m_Scratches)
        VISTREL_DELETE(scratch, MemLabelId::TempJobAlloc);
    ReleaseRenderLoopScene(&scene);
}

void DepthOrReplacementPass::Release(DepthOrReplacementPass* pass)
{
    // fetch_sub returns the count before the decrement, so 1 marks the last owner. Acquire-release
    // order makes the other owners' writes visible before the delete.
    if (pass != nullptr && pass->m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VISTREL_DELETE(pass, MemLabelId::TempJobAlloc);
}

void DepthOrReplacementPass::Schedule(DepthOrReplacementPass* pass, uint32_t itemCount, bool colorWriteOff, bool replacement)
{
    GfxDevice* device = GetGfxDevice();
    if (itemCount == 0 || device == nullptr)
    {
        // The caller's reference is consumed on this path too; with no job started, this frees the
        // pass.
        Release(pass);
        return;
    }
    const auto sort = [](void* data) {
        auto* sorted = static_cast<DepthOrReplacementPass*>(data);
        sorted->SortItems();
        Release(sorted);
    };
    // Taken before the job is scheduled, since the job may finish and release at once.
    pass->Retain();
    if (IsJobSystemCreated())
        ScheduleJob(pass->m_SortFence, sort, pass);
    else
        sort(pass);

    const int32_t jobs = DepthPassJobCount(itemCount, device->GetGraphicsJobCount(int32_t(itemCount)));
    dynamic_array<GfxParallelRenderItem*> items(MemLabelId::TempJobAlloc);
    for (int32_t job = 0; job < jobs; ++job)
    {
        // The scratch constructor takes this job's reference, and OnCompleted gives it back.
        auto* scratch = VISTREL_NEW(DepthOrReplacementPassScratch, MemLabelId::TempJobAlloc)(*pass);
        DepthPassJobRange(itemCount, jobs, job, scratch->firstItem, scratch->itemCount);
        scratch->colorWriteOff = colorWriteOff;
        scratch->passContext.SetStateFlag(kStateFlagReplacement, replacement ? 1 : 0);
        pass->m_Scratches.push_back(scratch);
        items.push_back(scratch);
    }
    const auto run = [](void* item, void* data) {
        auto& scratch = *static_cast<DepthOrReplacementPassScratch*>(item);
        GfxDevice& drawing = scratch.device != nullptr ? *scratch.device : *GetGfxDevice();
        static_cast<DepthOrReplacementPass*>(data)->DrawItems(scratch, drawing);
        // A mirrored node's draw flipped the winding for itself only.
        drawing.SetFrontFaceFlip(false);
    };
    if (GetGfxThreadingMode() != kGfxThreadingModeLegacyGraphicsJobs)
        device->ExecuteParallelRenderJobs(jobs, run, items.data(), pass, pass->m_SortFence);
    else
    {
        // Job clients of legacy graphics jobs cannot forward calls (see the forward loop): draw on this device.
        LogMessageOnce("Depth and replacement passes: legacy graphics jobs draw on the main device; its job clients cannot forward calls.",
                       kLogScriptingWarning, 0);
        // The qualified name calls the base class's own version instead of an override.
        device->GfxDevice::ExecuteParallelRenderJobs(jobs, run, items.data(), pass, pass->m_SortFence);
    }
    Release(pass);
}

// A private copy of the global state lets each job switch keywords without disturbing the others.
DepthOrReplacementPassScratch::DepthOrReplacementPassScratch(DepthOrReplacementPass& owner)
    : pass(owner), passContext(MemLabelId::TempJobAlloc)
{
    if (const GlobalShaderState* global = GetGlobalShaderState())
        passContext.CopyFrom(*global);
    pass.Retain();
}

// The queue keeps the address of target, so the members must stay declared in this order and the
// drawer must not be copied or moved.
DepthOrReplacementJobDrawer::DepthOrReplacementJobDrawer(DepthOrReplacementPass& pass, GfxDevice& device)
    : builtins(device.GetTransformState().builtins), target{ pass.scene.nodes, &device },
      queue{ pass.drawNodes.data(), uint32_t(pass.drawNodes.size()), &target }, batcher(builtins, device, queue, pass.dynamicBatching, true)
{
    device.SetViewMatrix(pass.view);
}

// 600 items give 600 / 256 + 1 = 3 jobs on a device that offers 8. A device that offers 0 still
// gets one.
int32_t DepthPassJobCount(uint32_t items, int32_t deviceJobs)
{
    const int64_t byItems = int64_t(items / kItemsPerJob) + 1;
    const int64_t jobs = deviceJobs < byItems ? deviceJobs : byItems;
    return jobs < 1 ? 1 : int32_t(jobs);
}

// 10 items over 3 jobs give a share of 3: the ranges start at 0, 3 and 6, and the last takes 4.
// `jobs` must not be zero.
void DepthPassJobRange(uint32_t items, int32_t jobs, int32_t job, uint32_t& first, uint32_t& count)
{
    const uint32_t share = items / uint32_t(jobs);
    first = uint32_t(job) * share;
    count = job == jobs - 1 ? items - first : share;
}

// Also true when no colour target is bound, and a surface without a description does not count as
// colour.
bool ActiveTargetsAreDepthOnly(GfxDevice& device)
{
    const int32_t count = device.GetActiveRenderTargetCount();
    for (int32_t i = 0; i < count; ++i)
    {
        // The bound surface's own description: a threaded device links it to
        // its real surface on the render thread, maybe not yet.
        RenderSurfaceBase copy;
        const RenderSurfaceBase* surface = device.TargetDescription(device.GetActiveRenderColorSurface(i), copy);
        if (surface != nullptr && surface->format != kGraphicsFormatNone)
            return false;
    }
    return true;
}
