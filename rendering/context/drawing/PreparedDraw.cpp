/*
 * Turns a draw-renderers record into sorted draws and later runs them on the graphics device.
 * PrepareDrawRenderers copies what it needs, takes references and schedules the selection job,
 * which fills the sorted records and job ranges behind selectionFence. ExecuteDrawRenderers waits
 * for that, adds the per-node data the draws share and runs one DrawJob per range, where
 * standard-path runs come back through DrawStandardRecords. The draw is reference counted: the
 * context holds the first reference, each DrawJob another, and the last release frees it. A
 * prepared draw must end in either ExecuteDrawRenderers or ReleaseDrawRenderers, not both.
 */
#include "rendering/context/drawing/PreparedDraw.h"

#include <algorithm>
#include <new>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/Material.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "core/math/SphericalHarmonicsL2.h"
#include "rendering/camera/culling/RenderSceneSnapshot.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/settings/RenderSettings.h"
#include "rendering/context/drawing/DrawLightRanges.h"
#include "rendering/context/drawing/DrawRecordSelection.h"
#include "rendering/context/drawing/StandardDrawPath.h"
#include "rendering/context/srpbatcher/PerDrawConstants.h"
#include "rendering/context/srpbatcher/RenderStateBlock.h"
#include "rendering/context/srpbatcher/SRPBatcherRange.h"
#include "rendering/renderers/RendererTypeUpdateTable.h"

namespace
{
    constexpr uint64_t kNodesPerDrawJob = 256;

    // An id that does not name a material is ignored.
    PreparedDrawMaterial ResolveMaterial(int32_t instanceID, int32_t passIndex)
    {
        PreparedDrawMaterial resolved;
        Material* material = instanceID != 0 ? dynamic_instanceID_cast<Material>(instanceID) : nullptr;
        SharedMaterialData* shared = material != nullptr ? material->GetSharedMaterialData() : nullptr;
        // A failed lookup returns the defaults: null material, queue -1, pass 0. Users of the
        // result have to test `material` before relying on the other two.
        if (shared == nullptr)
            return resolved;
        // The draw reads the shared data long after this call, from jobs too, so it holds its own
        // reference; ReleaseMaterial gives it back when the draw is freed.
        shared->Retain();
        resolved.material = shared;
        resolved.customRenderQueue = material->GetCustomRenderQueue();
        resolved.passIndex = passIndex;
        return resolved;
    }

    void ReleaseMaterial(PreparedDrawMaterial& holder)
    {
        if (holder.material != nullptr)
            holder.material->Release();
        holder.material = nullptr;
    }

    // The draw owns copies of the record's tag values and state blocks, which the context frees after Submit.
    template<class T>
    T* CopyArray(const T* source, int32_t count)
    {
        // An empty source becomes a null pointer, not a zero-sized block. The copy goes into raw
        // memory and is later freed without destructors, so T has to stay a plain, trivially
        // copyable type.
        if (source == nullptr || count <= 0)
            return nullptr;
        T* copy = static_cast<T*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(T) * size_t(count), alignof(T)));
        std::copy_n(source, size_t(count), copy);
        return copy;
    }

    void SelectJob(void* userData) { SelectDrawSortRecords(*static_cast<ScriptableRenderContextArg*>(userData)); }

    // One draw job: its range of the sorted records, with a scratch copy of the
    // global shader state. Held by the caller and by the job, which may end
    // after the caller returned; each holds the draw too.
    struct DrawJob : GfxParallelRenderItem
    {
        DrawJob(ScriptableRenderContextArg& prepared, int32_t jobIndex, const GlobalShaderState& global) : draw(&prepared), index(jobIndex)
        {
            // Each job works on its own copy, so the keywords and pass state it changes reach
            // neither the global state nor the next job's starting point.
            passContext.CopyFrom(global);
            // Relaxed order is enough for taking a reference, because the creator already holds
            // one and the draw can't be freed meanwhile; only the release side needs acquire and
            // release.
            prepared.referenceCount.fetch_add(1, std::memory_order_relaxed);
        }
        void OnCompleted() override { Drop(this); }
        static void Drop(DrawJob* job)
        {
            // Runs once for the caller and once from OnCompleted, in either order. fetch_sub
            // returns the value before the subtraction, so the one that sees 1 is last and frees
            // the job together with its hold on the draw.
            if (job->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
            ReleasePreparedDraw(job->draw);
            VISTREL_DELETE(job, MemLabelId::TempJobAlloc);
        }

        ScriptableRenderContextArg* draw;
        int32_t index;
        GlobalShaderState passContext{ MemLabelId::TempJobAlloc };
        std::atomic<int32_t> references{ 2 };
    };

    // What a job's runs that are not SRP-batcher compatible are drawn with.
    struct StandardRunTarget
    {
        const ScriptableRenderContextArg* draw;
        GlobalShaderState* passContext;
        GfxDevice* device;
    };

    void DrawStandardRecords(const SRPBatcherRange& range, const DrawSortRecord* records, size_t count, void* context)
    {
        const StandardRunTarget& target = *static_cast<const StandardRunTarget*>(context);
        const ScriptableRenderContextArg& draw = *target.draw;
        // The records here are one run inside the job's range, while the node arrays cover the
        // whole main queue, because a record names its node by queue index.
        StandardDrawRun run{ records, count, range.nodes, draw.batchNodes, range.nodeCount, &draw.record };
        run.lights = range.lights;
        // The probe list and the light entry count are passed together: probe starts are only
        // meaningful once shifted past the light entries.
        if (draw.lightRanges != nullptr && !draw.lightRanges->probes.empty())
        {
            run.probes = draw.lightRanges->probes.data();
            run.lightEntryCount = draw.lightRanges->lightEntryCount;
        }
        run.ambientSH = range.ambientSH;
        run.motionFrame = range.motionFrame;
        run.lightmaps = range.lightmaps;
        DrawStandardRun(run, *target.passContext, *target.device);
    }

    void RunDrawJob(void* item, void*)
    {
        // The item pointer was stored as a GfxParallelRenderItem, so the void pointer goes back
        // through that base before the downcast to DrawJob.
        DrawJob& job = *static_cast<DrawJob*>(static_cast<GfxParallelRenderItem*>(item));
        const ScriptableRenderContextArg& draw = *job.draw;
        // Job devices of native graphics jobs are the thread's current device.
        GfxDevice* device = job.device != nullptr ? job.device : GetGfxDevice();
        if (job.index >= draw.jobCount || device == nullptr)
            return;
        const JobBlock& block = draw.ranges[job.index];
        const RenderNodeQueue& queue = draw.snapshot->mainQueue;
        SRPBatcherRange range;
        range.records = draw.records.data() + block.start;
        range.count = size_t(block.count);
        range.nodes = queue.GetNodesData();
        range.nodeCount = queue.GetNodeCount();
        range.snapshot = draw.snapshot;
        range.draw = &draw.record;
        // Light ranges can exist yet be empty, as when only probe data was asked for. Passing null
        // then makes the per-object writers skip light data instead of indexing an empty array.
        range.lights = draw.lightRanges != nullptr && !draw.lightRanges->ranges.empty() ? draw.lightRanges->ranges.data() : nullptr;
        range.ambientSH = draw.ambientSH;
        range.lightmaps = &draw.lightmaps.snapshot;
        range.motionFrame = uint32_t(draw.frameIndex);
        SetLightmapDecodeValues(draw.lightmaps.bakedDecode, draw.lightmaps.realtimeDecode, job.passContext);
        // Lives on this stack frame and is handed on as an untyped context, so it is valid only
        // while DrawSortedRange runs.
        StandardRunTarget standard{ &draw, &job.passContext, device };
        DrawSortedRange(range, job.passContext, *device, &DrawStandardRecords, &standard);
        // A mirrored node's draw flipped the winding for itself only.
        device->SetFrontFaceFlip(false);
    }

    void TakeAmbientProbe(ScriptableRenderContextArg& draw)
    {
        const RenderSettings* settings = GetRenderSettings();
        // Without render settings a value-initialised probe goes through the same conversion, so
        // ambientSH is written on both paths.
        SphericalHarmonicsL2 probe{};
        if (settings != nullptr)
            probe = settings->GetAmbientProbeInUse();
        SphericalHarmonicsL2::GetShaderConstants(probe, draw.ambientSH);
    }
}

ScriptableRenderContextArg* PrepareDrawRenderers(const DrawRenderersRecord& record, JobBatch& batch)
{
    if (record.cullResults == nullptr)
    {
        LogFormat(kLogError, "A valid CullResults must be assigned to DrawRenderers");
        return nullptr;
    }
    RenderSceneSnapshot* snapshot = GetOrCreateRenderSnapshot(*record.cullResults);
    const uint32_t nodeCount = snapshot->mainQueue.GetNodeCount();
    // Returning before the allocation means there is nothing to release for an empty cull; callers
    // must accept null as "no draw".
    if (nodeCount == 0)
        return nullptr;

    auto* draw = VISTREL_NEW(ScriptableRenderContextArg, MemLabelId::TempJobAlloc)();
    draw->record = record;
    // The struct copy above still points at the context's arrays. Both pointers are replaced by
    // copies of stateCount entries, which the draw frees itself.
    draw->record.tagValues = CopyArray(record.tagValues, record.stateCount);
    draw->record.stateBlocks = CopyArray(record.stateBlocks, record.stateCount);
    draw->overrideMaterial = ResolveMaterial(record.drawing.overrideMaterialInstanceID, record.drawing.overrideMaterialPassIndex);
    draw->fallbackMaterial = ResolveMaterial(record.drawing.fallbackMaterialInstanceID, 0);
    snapshot->Retain();
    draw->snapshot = snapshot;
    // Only a plan, and at least one job. The selection replaces it with the number of ranges it
    // really filled, so it must not be read as final before the fence.
    draw->jobCount = int32_t(std::max<uint32_t>(1, GetJobBlockCountForWorkers(nodeCount, kNodesPerDrawJob)));
    draw->records.reserve(size_t(nodeCount) * 2);
    // The process-wide flag decides; the managed value is never used.
    draw->record.drawing.useSRPBatcher = IsSRPBatcherActive() ? 1 : 0;
    const RendererTypeUpdateTable* table = GetRendererTypeUpdateTable();
    draw->frameIndex = table != nullptr ? table->GetFrameCounter() : 0;
    // What the selection reads has to be set before this call, since a worker may use the draw
    // from here on. Later access goes through a wait on selectionFence first.
    JobBatchScheduleJob(batch, draw->selectionFence, &SelectJob, draw, JobFence());
    return draw;
}

bool PreparedDrawHasDraws(ScriptableRenderContextArg& draw)
{
    // The wait must come before the read. A draw planned with 4 jobs whose selection finds nothing
    // would still show 4 here, and shows 0 after the fence.
    WaitForFence(draw.selectionFence);
    return draw.jobCount > 0;
}

void ReleasePreparedDraw(ScriptableRenderContextArg* draw)
{
    if (draw == nullptr || draw->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    draw->snapshot->Release();
    ReleaseLightmapData(draw->lightmaps);
    ReleaseMaterial(draw->overrideMaterial);
    ReleaseMaterial(draw->fallbackMaterial);
    VISTREL_FREE(MemLabelId::TempJobAlloc, draw->batchNodes);
    VISTREL_FREE(MemLabelId::TempJobAlloc, draw->record.tagValues);
    VISTREL_FREE(MemLabelId::TempJobAlloc, draw->record.stateBlocks);
    if (draw->lightRanges != nullptr)
        VISTREL_DELETE(draw->lightRanges, MemLabelId::TempJobAlloc);
    VISTREL_DELETE(draw, MemLabelId::TempJobAlloc);
}

void ReleaseDrawRenderers(ScriptableRenderContextArg* draw)
{
    if (draw == nullptr)
        return;
    // The selection job uses the draw without holding a reference, so dropping the last one before
    // the job ends would free memory it is still writing.
    WaitForFence(draw->selectionFence);
    ReleasePreparedDraw(draw);
}

void ExecuteDrawRenderers(ScriptableRenderContextArg& draw)
{
    GfxDevice* device = GetGfxDevice();
    GlobalShaderState* passContext = GetGlobalShaderState();
    // The job count is final once the selection is done.
    if (!PreparedDrawHasDraws(draw) || device == nullptr || passContext == nullptr)
    {
        // PreparedDrawHasDraws is the first operand, so the selection has been waited for on this
        // path even when the device is missing. The reference is dropped here as well: callers
        // must not touch the draw after this function, whichever way it ends.
        ReleasePreparedDraw(&draw);
        return;
    }
    const RenderNodeQueue& queue = draw.snapshot->mainQueue;
    const uint32_t nodeCount = queue.GetNodeCount();
    // Raw memory, so the elements are constructed one by one before FillDrawBatchNodes assigns to
    // them. The block is freed without running destructors; DrawBatchNode must not come to own
    // resources.
    draw.batchNodes = static_cast<DrawBatchNode*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(DrawBatchNode) * nodeCount, alignof(DrawBatchNode)));
    for (uint32_t i = 0; i < nodeCount; ++i)
        new (&draw.batchNodes[i]) DrawBatchNode();
    FillDrawBatchNodes(queue.GetNodesData(), nodeCount, draw.batchNodes);
    const uint32_t perObjectData = draw.record.drawing.perObjectData;
    if (perObjectData & (kPerObjectLightData | kPerObjectLightIndices | kPerObjectReflectionProbeData))
    {
        draw.lightRanges = VISTREL_NEW(DrawLightRanges, MemLabelId::TempJobAlloc)();
        if (perObjectData & (kPerObjectLightData | kPerObjectLightIndices))
            BuildDrawLightRanges(*draw.snapshot, draw.record.drawing.mainLightIndex, *draw.lightRanges);
        if (perObjectData & kPerObjectReflectionProbeData)
            BuildDrawProbeRanges(*draw.snapshot, *draw.lightRanges);
    }
    TakeAmbientProbe(draw);
    draw.lightmaps = AcquireLightmapData();

    // Fixed arrays: jobCount must stay within kMaxDrawJobs, the same bound as the draw's range
    // array.
    DrawJob* jobs[kMaxDrawJobs];
    GfxParallelRenderItem* items[kMaxDrawJobs];
    for (int32_t i = 0; i < draw.jobCount; ++i)
        items[i] = jobs[i] = VISTREL_NEW(DrawJob, MemLabelId::TempJobAlloc)(draw, i, *passContext);
    // The device's own parallel paths are not used yet: a legacy graphics job's
    // client forwards calls (the set-pass count) that take thread ownership from
    // the render thread while it replays that job, which never returns. The jobs
    // run one after the other on this device.
    device->GfxDevice::ExecuteParallelRenderJobs(draw.jobCount, &RunDrawJob, items, nullptr, draw.selectionFence);
    // Drops the caller's half of each job. A job that has not completed yet survives on its second
    // reference and keeps the draw, with its nodes, ranges and lightmaps, alive.
    for (int32_t i = 0; i < draw.jobCount; ++i)
        DrawJob::Drop(jobs[i]);
    ReleasePreparedDraw(&draw);
}
