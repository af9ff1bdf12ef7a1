/*
 * Draws the casters of one shadow split. ExecuteShadowDraw waits for the pass's caster jobs,
 * schedules a job that collects and sorts the split's draws, and then runs draw jobs that each
 * take one range of the sorted list. These jobs share a reference-counted ShadowDrawArg, while
 * each draw job changes only its own copy of the global shader state. Within a range,
 * ShadowDrawChangeReason compares neighbouring draws, and a nonzero reason makes the job flush the
 * batcher and apply the pass again.
 */
#include <algorithm>
#include <atomic>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/math/DrawTransformType.h"
#include "core/memory/MemoryManager.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"
#include "core/utilities/LogMessageOnce.h"
#include "graphics/device/BuiltinShaderParamValues.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/InstancingKeywords.h"
#include "graphics/shaders/Shader.h"
#include "graphics/shaders/SharedMaterialData.h"
#include "graphics/textures/RenderTexture.h"
#include "rendering/camera/drawing/DrawBatcher.h"
#include "rendering/camera/drawing/DrawPassApplication.h"
#include "rendering/camera/drawing/PerDrawValueWriters.h"
#include "rendering/camera/drawing/RenderNodeBatchDraw.h"
#include "rendering/context/drawing/StandardDrawPath.h"
#include "rendering/context/shadows/ShadowDrawing.h"
#include "rendering/context/shadows/ShadowPass.h"
#include "rendering/renderers/RenderNode.h"
#include "rendering/renderers/RendererTypes.h"
#include "rendering/renderers/SlotBlockTracker.h"
#include "rendering/renderers/mesh/MeshRenderNodeData.h"

namespace
{
    ProfilerMarker s_DrawMarker(kProfilerCategoryRender, "Shadows.Draw");
    ProfilerMarker s_ExecuteMarker(kProfilerCategoryRender, "Shadows.ExecuteDrawShadows");
    ProfilerMarker s_SortMarker(kProfilerCategoryRender, "Shadows.Sort");
    ProfilerMarker s_ScheduleMarker(kProfilerCategoryRender, "Shadows.ScheduleRenderJobs");
    ProfilerMarker s_PassContextMarker(kProfilerCategoryRender, "Shadows.ExtractShaderPassContext");
    ProfilerMarker s_ApplyMarker(kProfilerCategoryRender, "StdShadow.ApplyShader");

    constexpr uint64_t kCastersPerDrawJob = 256;
    constexpr uint32_t kTwoSidedShadows = 2;

    // One split's draw: shared by the draw-list job and every draw job.
    struct ShadowDrawArg
    {
        // The first reference belongs to ExecuteShadowDraw, and each ShadowDrawScratch adds one.
        // The draw-list job holds none, so its fence must be waited for before the first reference
        // is dropped.
        std::atomic<int32_t> referenceCount{ 1 };
        ShadowPass* pass = nullptr; // one reference held
        Matrix4x4f viewMatrix;
        uint8_t splitBit = 0;
        // Holds the planned number of jobs until BuildDrawList replaces it with the number of
        // ranges filled. Draw jobs may read it only after drawListFence.
        int32_t jobCount = 0;
        bool srpBatcher = false;
        bool depthOnly = false;
        dynamic_array<ShadowDrawListEntry> drawList{ MemLabelId::TempJobAlloc };
        // Has 16 slots, like the job arrays in ExecuteShadowDraw, so the planned job count must
        // not go above 16.
        JobBlock ranges[16] = {};
        void* casterCulling = nullptr;
        JobFence drawListFence;
        // Indexed by caster node index, not by position in the draw list.
        dynamic_array<DrawBatchNode> batchNodes{ MemLabelId::TempJobAlloc };
    };

    // Whoever drops the last reference also gives back the pass reference. The acquire-release
    // order makes the writes of the other holders visible before the delete.
    void DropArg(ShadowDrawArg* arg)
    {
        if (arg->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        DropShadowPass(arg->pass);
        VISTREL_DELETE(arg, MemLabelId::TempJobAlloc);
    }

    // What one draw job owns: its index into the ranges and a private shader state. It keeps the
    // shared arg alive for as long as it exists.
    struct ShadowDrawScratch : GfxParallelRenderItem
    {
        ShadowDrawScratch(ShadowDrawArg& draw, uint32_t index, const GlobalShaderState& global) : arg(&draw), jobIndex(index)
        {
            // The copy lets a job change keywords and pass state without touching the global state
            // or that of another job.
            passContext.CopyFrom(global);
            // Relaxed order is enough here, because the creator already holds a reference and the
            // arg can't go away meanwhile.
            draw.referenceCount.fetch_add(1, std::memory_order_relaxed);
        }
        void OnCompleted() override { Drop(this); }
        static void Drop(ShadowDrawScratch* scratch)
        {
            if (scratch->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
                return;
            DropArg(scratch->arg);
            VISTREL_DELETE(scratch, MemLabelId::TempJobAlloc);
        }

        ShadowDrawArg* arg;
        uint32_t jobIndex;
        GlobalShaderState passContext{ MemLabelId::TempJobAlloc };
        // One reference is for OnCompleted and one for the loop at the end of ExecuteShadowDraw.
        // Either may come first, and the second one deletes the scratch.
        std::atomic<int32_t> references{ 2 };
    };

    // Without the lighting code's keys, draws keep the caster order and split
    // batches only on the winding and on two-sided casting.
    void AppendDrawsInCasterOrder(const ShadowCasterDrawSource& source, dynamic_array<ShadowDrawListEntry>& draws)
    {
        LogMessageOnce("DrawShadows: the lighting code's caster sort keys are not installed; casters draw in caster order.",
                       kLogScriptingWarning, 0);
        const RenderNode& node = source.nodes->GetNodesData()[source.caster->nodeIndex];
        // The item index fills the low bits, with the winding at bit 39 and two-sided casting at
        // bit 42. A mirrored, two-sided caster's item 5 gets the key 0x48000000005. Sorting thus
        // puts plain draws first, then mirrored ones, then two-sided ones.
        int64_t key = (node.renderData.transformType & kDrawTransformMirrored) != 0 ? int64_t(1) << kShadowKeyNegativeScaleBit : 0;
        // Two-sided casting must be part of the key: the draw loop sets the cull override only
        // when a batch breaks, and this bit is what breaks it.
        if (RendererFlags::kCastShadows.Get(node.GetNodeFlags()) == kTwoSidedShadows)
            key |= int64_t(1) << kShadowKeyFirstBatchBit;
        for (int32_t item = source.caster->firstItem; item < source.caster->endItem; ++item)
            draws.push_back({ key | item, source.caster->nodeIndex, item });
    }

    // Runs as a job behind the pass's caster fence, since it reads the casters and their split
    // masks.
    void BuildDrawList(void* userData)
    {
        ShadowDrawArg& arg = *static_cast<ShadowDrawArg*>(userData);
        const ShadowPass& pass = *arg.pass;
        const ShadowCasterHooks& hooks = GetShadowCasterHooks();
        const auto append = hooks.appendShadowCasterDraws != nullptr ? hooks.appendShadowCasterDraws : &AppendDrawsInCasterOrder;
        arg.drawList.reserve(pass.drawItems.size());
        for (size_t c = 0; c < pass.casters.size(); ++c)
        {
            // Each split has one bit. For split 2 the bit is 4, so a caster with mask 3, which
            // touches only splits 0 and 1, is left out.
            if ((pass.splitMasks[c] & arg.splitBit) == 0)
                continue;
            const ShadowCasterDrawSource source{ &pass.casters[c], &pass.casterNodes, pass.drawItems.data(), &arg.viewMatrix, arg.srpBatcher };
            append(source, arg.drawList);
        }
        {
            const ProfilerMarkerScope marker(s_SortMarker);
            // The stable sort keeps draws with equal keys in the order they were appended, so the
            // result doesn't vary between runs with the same input.
            std::stable_sort(arg.drawList.begin(), arg.drawList.end(),
                             [](const ShadowDrawListEntry& a, const ShadowDrawListEntry& b) { return a.sortKey < b.sortKey; });
        }
        // The planned count goes in as the upper limit and the number of ranges filled comes out.
        // An empty list gives 0, which makes every draw job return at once.
        arg.jobCount = arg.drawList.empty()
                           ? 0
                           : int32_t(SplitWorkIntoBlockCount(arg.ranges, arg.drawList.size(), uint64_t(std::max(arg.jobCount, 1))));
    }

    // The drawSingle callback of each batch node. The queue's context points to a
    // RenderNodeDrawTarget on the stack of DrawStandardShadows, so it is valid only while that
    // function runs.
    void DrawCasterSubMesh(const DrawBatchNodeQueue& queue, uint32_t nodeIndex, int32_t channels, uint32_t subMesh)
    {
        const RenderNodeDrawTarget& job = *static_cast<const RenderNodeDrawTarget*>(queue.context);
        const RenderNode& node = job.nodes[nodeIndex];
        if (!DrawRenderNodeSubMesh(*job.device, node, uint32_t(channels), int32_t(subMesh), 0))
            LogMessageOnce("DrawShadows: this renderer has no single-draw path yet; it casts no shadow.", kLogScriptingWarning, 0);
    }

    void DrawStandardShadows(const ShadowDrawArg& arg, const ShadowDrawListEntry* draws, size_t count, GlobalShaderState& passContext,
                             GfxDevice& device)
    {
        const ProfilerMarkerScope marker(s_DrawMarker);
        const ShadowPass& pass = *arg.pass;
        const RenderNode* nodes = pass.casterNodes.GetNodesData();
        RenderNodeDrawTarget jobNodes{ nodes, &device };
        const DrawBatchNodeQueue queue{ arg.batchNodes.data(), uint32_t(arg.batchNodes.size()), &jobNodes };
        BuiltinShaderParamValues& builtins = device.GetTransformState().builtins;
        ShaderKeywordSet& keywords = passContext.GetKeywords();
        DrawBatcher batcher(builtins, device, queue, false, false);
        // Remembers the cull mode last forced, with -1 for none, so the device is called only when
        // it changes.
        int32_t cullOverride = -1;
        ShadowDrawStep previous{};
        SlotBlockTracker blocks;
        for (size_t i = 0; i < count; ++i)
        {
            const ShadowDrawListEntry& draw = draws[i];
            const ShadowDrawItem& item = pass.drawItems[size_t(draw.drawItemIndex)];
            const RenderNode& node = nodes[draw.nodeIndex];
            int32_t passIndex = 0, subShader = item.subShaderIndex;
            // The lookup may also change the pass index and subshader, and those results are what
            // gets applied below. An item without a shadow caster pass is skipped and leaves
            // `previous` untouched.
            ShaderPass* shaderPass = item.shader->GetShadowCasterPass(item.subShaderIndex, passIndex, subShader);
            if (shaderPass == nullptr)
                continue;
            // Render nodes carry no LOD cross-fade yet.
            const ShadowDrawStep step{ shaderPass, draw.sortKey, false, i > 0 && item.material == pass.drawItems[size_t(draws[i - 1].drawItemIndex)].material };
            int32_t reason = ShadowDrawChangeReason(i == 0 ? nullptr : &previous, step);
            previous = step;
            // Shadow draws are never instanced: another block always needs the pass again.
            const bool blockChanged = blocks.Changes(node, uint32_t(item.subMeshIndex));
            // The batcher is asked only while nothing else has broken the batch. The block tracker
            // above is called for every draw instead, so that it sees each node in turn.
            if (reason == 0)
                reason = int32_t(batcher.PropertyBlockCompatibility(uint32_t(draw.nodeIndex)));
            if (reason == 0 && blockChanged)
                reason = 12;
            if (reason != 0)
            {
                // Waiting requests belong to the old state, so they must be drawn before the
                // keywords, winding, cull mode or pass change.
                batcher.FlushDrawRequests(reason);
                SetLODCrossFadeKeyword(keywords, step.crossFade);
                SetWorldTransformSign(builtins, ((draw.sortKey >> kShadowKeyNegativeScaleBit) & 1) != 0);
                const int32_t wanted = RendererFlags::kCastShadows.Get(node.GetNodeFlags()) == kTwoSidedShadows ? 0 : -1;
                if (wanted != cullOverride)
                {
                    device.SetForcedCullMode(wanted);
                    cullOverride = wanted;
                }
                const ProfilerMarkerScope apply(s_ApplyMarker);
                ApplyDrawPassWithColorWriteOff(batcher, passContext, *item.material, item.shader, arg.depthOnly,
                                               DrawPassRequest{ shaderPass, subShader, passIndex },
                                               batcher.GetNodeBatchFlags(uint32_t(draw.nodeIndex)), nullptr);
            }
            // Only queues the draw. It reaches the device with the next flush, under the state
            // applied last.
            batcher.AddDrawRequest({ uint32_t(draw.nodeIndex), uint32_t(item.subMeshIndex), { 0, 0 } });
        }
        // Draws the last batch while its cull mode is still in force. Only then is the override
        // taken back, so it can't leak into later drawing on this device.
        batcher.FlushDrawRequests();
        if (cullOverride != -1)
            device.SetForcedCullMode(-1);
        // A mirrored caster's draw flipped the winding for itself only.
        device.SetFrontFaceFlip(false);
        SetInstancingKeywords(keywords, 0);
    }

    void RunShadowDrawJob(void* item, void*)
    {
        // The job array stores base-class pointers, so the void pointer must first become that
        // base type and only then the scratch.
        ShadowDrawScratch& scratch = *static_cast<ShadowDrawScratch*>(static_cast<GfxParallelRenderItem*>(item));
        const ShadowDrawArg& arg = *scratch.arg;
        GfxDevice* device = scratch.device != nullptr ? scratch.device : GetGfxDevice();
        // More jobs may be started than ranges were filled. With 4 planned and 2 filled, jobs 2
        // and 3 stop here.
        if (int32_t(scratch.jobIndex) >= arg.jobCount || device == nullptr)
            return;
        const JobBlock& range = arg.ranges[scratch.jobIndex];
        const ShadowDrawListEntry* draws = arg.drawList.data() + range.start;
        if (arg.srpBatcher)
            for (uint64_t i = 0; i < range.count; ++i)
                if (((draws[i].sortKey >> kShadowKeySRPBatcherBit) & 1) != 0)
                {
                    LogMessageOnce("DrawShadows: SRP-batcher shadow draws are not built; compatible casters are drawn object by object.",
                                   kLogScriptingWarning, 0);
                    break;
                }
        DrawStandardShadows(arg, draws, size_t(range.count), scratch.passContext, *device);
        device->AddShadowCasterStats(int32_t(range.count));
    }

    // Fewer jobs for the early, small cascades when graphics jobs draw them.
    uint64_t DrawJobItems(uint64_t casterNodes, int32_t split, int32_t splitCount)
    {
        const int32_t mode = GetGfxThreadingMode();
        if ((mode != kGfxThreadingModeNativeGraphicsJobs && mode != kGfxThreadingModeDirectGraphicsJobs) || splitCount < 2 || casterNodes == 0)
            return casterNodes;
        // The share grows with the split index up to 0.4. With 1000 nodes and 4 splits, split 0
        // counts as 100 items and split 3 as 400. This affects only the number of jobs; the draws
        // themselves all stay in the list.
        const double share = std::min(1.0, 0.4 * double(split + 1) / double(splitCount));
        return std::max<uint64_t>(1, uint64_t(share * double(casterNodes)));
    }
}

// Returns 0 when the next draw can join the current batch, otherwise the reason passed to the
// batcher's flush. The tests go in order of precedence, so a pass change hides any key change.
int32_t ShadowDrawChangeReason(const ShadowDrawStep* previous, const ShadowDrawStep& next)
{
    if (previous == nullptr || previous->pass != next.pass)
        return 10;
    constexpr uint64_t kBatchBits = ~((uint64_t(1) << kShadowKeyNegativeScaleBit) - 1); // bits 39 to 63
    // Bits below 39 only order the draws and never break a batch. The keys 5 and 6 give 0 here,
    // while keys that differ in bit 39 go on to reason 5.
    const uint64_t changed = (uint64_t(previous->key) ^ uint64_t(next.key)) & kBatchBits;
    if (changed != 0)
    {
        if ((changed >> 63) != 0)
            return 9;
        if ((changed & (((uint64_t(1) << 20) - 1) << kShadowKeyFirstBatchBit)) != 0)
            return 10;
        if (((changed >> kShadowKeyNegativeScaleBit) & 1) != 0)
            return 5;
        // Only bits 40, 41 and 62 are left at this point.
        return 1;
    }
    if (previous->crossFade != next.crossFade)
        return 1;
    return next.sameMaterial ? 0 : 1;
}

void ExecuteShadowDraw(ShadowPass& pass, int32_t split, void* casterCulling)
{
    // No caster job was scheduled: the caster queue stayed empty.
    if (pass.casterJobsFence.group == nullptr)
        return;
    GfxDevice* device = GetGfxDevice();
    GlobalShaderState* global = GetGlobalShaderState();
    if (device == nullptr || global == nullptr)
        return;
    const ProfilerMarkerScope marker(s_ExecuteMarker);
    ShadowDrawArg* arg = VISTREL_NEW(ShadowDrawArg, MemLabelId::TempJobAlloc)();
    // The arg's own reference, which DropArg gives back.
    RetainShadowPass(pass);
    arg->pass = &pass;
    arg->viewMatrix.SetIdentity();
    // Split 3 gives 8. From split 8 up to 31 the bit is lost in the cast to eight bits, giving 0,
    // which matches no caster.
    arg->splitBit = uint8_t(1u << (uint32_t(split) & 31u));
    arg->srpBatcher = IsSRPBatcherActive();
    arg->depthOnly = IsActiveRenderTargetDepthOnly();
    arg->casterCulling = casterCulling;
    // The caster count and the nodes the batcher reads are final once the caster job is done.
    WaitForFenceKeep(pass.casterJobsFence);
    const uint64_t items = DrawJobItems(pass.casterNodes.GetNodeCount(), split, int32_t(pass.splits.size()));
    const int32_t planned = int32_t(std::max<uint32_t>(1, GetJobBlockCount(items, kCastersPerDrawJob)));
    arg->jobCount = planned; // the draw-list job lowers it to the ranges it fills

    JobBatch batch;
    // The earlier wait kept the pass's fence, so it can still serve as this job's dependency.
    JobBatchScheduleJob(batch, arg->drawListFence, &BuildDrawList, arg, pass.casterJobsFence);
    JobBatchKick(batch);

    const uint32_t nodeCount = pass.casterNodes.GetNodeCount();
    // The draw-list job may be running by now, but it doesn't touch batchNodes. The draw jobs,
    // which do read them, are started only after this is filled.
    arg->batchNodes.resize_initialized(nodeCount, DrawBatchNode());
    FillDrawBatchNodes(pass.casterNodes.GetNodesData(), nodeCount, arg->batchNodes.data());
    for (DrawBatchNode& node : arg->batchNodes)
        node.drawSingle = &DrawCasterSubMesh;

    ShadowDrawScratch* scratches[16];
    GfxParallelRenderItem* jobs[16];
    {
        const ProfilerMarkerScope passContext(s_PassContextMarker);
        // The scratches are made on the calling thread, so the global state is read here and not
        // from inside the jobs.
        for (int32_t i = 0; i < planned; ++i)
            jobs[i] = scratches[i] = VISTREL_NEW(ShadowDrawScratch, MemLabelId::TempJobAlloc)(*arg, uint32_t(i), *global);
    }
    const ProfilerMarkerScope schedule(s_ScheduleMarker);
    // As DrawRenderers: legacy graphics jobs deadlock on forwarded calls, so the jobs run one after the other here.
    device->GfxDevice::ExecuteParallelRenderJobs(planned, &RunShadowDrawJob, jobs, nullptr, arg->drawListFence);
    for (int32_t i = 0; i < planned; ++i)
        ShadowDrawScratch::Drop(scratches[i]);
    // The fence lives inside the arg and the list job uses the arg without a reference, so this
    // wait has to come before the drop.
    WaitForFence(arg->drawListFence);
    DropArg(arg);
}
