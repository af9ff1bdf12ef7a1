#include "rendering/camera/culling/RenderNodePreparation.h"

#include <algorithm>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobSystem.h"
#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/utilities/LogMessageOnce.h"
#include "objects/types/ObjectLock.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"

namespace
{
    // The culling extension's list is drawn by the extension itself.
    constexpr int32_t kExtensionList = 4;
    constexpr uint64_t kMinimumItemsPerBlock = 128;
    constexpr uint32_t kMaximumBlocks = 16;
    constexpr uint32_t kExcludedFromCollection = 0x20u << 24;

    struct PrepareRenderNodesContext
    {
        RenderNodeQueue* queue = nullptr;
        const CullResults* results = nullptr;
        uint32_t startCount = 0;
        uint32_t blockCount = 0;
        JobBlock blocks[kMaximumBlocks];
        RenderNodeRun slots[kMaximumBlocks];
        dynamic_array<uint64_t> entries[kMaximumBlocks];
        ScratchPageBuffer pages[kMaximumBlocks];
        void* userData[kRenderNodeTypeSlots] = {};
        JobFence fence;
    };

    bool PreparedList(const CullResults& results, int32_t list)
    {
        return list != kExtensionList && results.sources[list].nodes != nullptr;
    }

    const RenderNodeTypeCallbacks& CallbacksOf(int32_t type)
    {
        static const RenderNodeTypeCallbacks s_None;
        return type < kRenderNodeTypeSlots ? GetRenderNodeTypeCallbacks(type) : s_None;
    }

    void PointRunAtList(RenderNodeRun& run, const CullResults& results, int32_t list)
    {
        run.list = list;
        run.items = results.visible[list].data();
        run.nodes = results.sources[list].nodes;
    }

    // Walks the block's items over the lists in order, one run of a type at a time.
    void CollectRenderNodesJob(void* userData, uint32_t block)
    {
        PrepareRenderNodesContext& context = *static_cast<PrepareRenderNodesContext*>(userData);
        ObjectLockReadScope lock;
        const CullResults& results = *context.results;
        RenderNodeRun& run = context.slots[block];
        const uint64_t first = context.blocks[block].start;
        const uint64_t end = first + context.blocks[block].count;
        uint64_t offset = 0;
        for (int32_t list = 0; list < results.listCount && offset < end; ++list)
        {
            if (!PreparedList(results, list))
                continue;
            const uint64_t size = results.visible[list].size();
            const uint64_t from = std::max(first, offset);
            const uint64_t to = std::min(end, offset + size);
            offset += size;
            if (from >= to)
                continue;
            PointRunAtList(run, results, list);
            run.position = static_cast<int32_t>(from - (offset - size));
            run.end = static_cast<int32_t>(to - (offset - size));
            while (run.position < run.end)
            {
                const int32_t type = RenderNodeRunType(run, run.position);
                const RenderNodeTypeCallbacks& callbacks = CallbacksOf(type);
                run.userData = type < kRenderNodeTypeSlots ? context.userData[type] : nullptr;
                if (callbacks.prepare != nullptr && callbacks.collect != nullptr)
                    callbacks.collect(run);
                else
                    DefaultCollectRenderNodeRun(run);
            }
        }
    }

    // Nodes written by collectors start at their block's first item: close the gaps between the blocks.
    void CombineCollectedRenderNodes(void* userData)
    {
        PrepareRenderNodesContext& context = *static_cast<PrepareRenderNodesContext*>(userData);
        dynamic_array<RenderNode>& nodes = context.queue->GetNodes();
        uint32_t count = context.startCount;
        for (uint32_t block = 0; block < context.blockCount; ++block)
        {
            const uint32_t written = context.startCount + static_cast<uint32_t>(context.blocks[block].start);
            for (uint32_t node = written; node < context.slots[block].nodeWrite; ++node, ++count)
                if (node != count)
                {
                    nodes[count] = nodes[node];
                    nodes[node] = RenderNode();
                }
        }
        context.queue->SetNodeCount(count);
    }

    size_t CountPreparedItems(const CullResults& results)
    {
        size_t total = 0;
        for (int32_t list = 0; list < results.listCount; ++list)
            if (PreparedList(results, list))
                total += results.visible[list].size();
        return total;
    }

    PrepareRenderNodesContext* BeginPrepareRenderNodes(const CullResults& results, RenderNodeQueue& queue)
    {
        const size_t total = CountPreparedItems(results);
        if (total == 0)
            return nullptr;
        PrepareRenderNodesContext* context = VISTREL_NEW(PrepareRenderNodesContext, MemLabelId::TempJobAlloc)();
        context->queue = &queue;
        context->results = &results;
        context->startCount = queue.GetNodeCount();
        queue.GetNodes().resize_initialized(context->startCount + total, RenderNode());
        context->blockCount = SplitWorkIntoBlocks(context->blocks, total, kMinimumItemsPerBlock);
        for (uint32_t block = 0; block < context->blockCount; ++block)
        {
            RenderNodeRun& run = context->slots[block];
            context->entries[block].set_memory_label(MemLabelId::TempJobAlloc);
            context->pages[block].pool = &queue.GetPages();
            run.queue = &queue;
            run.results = &results;
            run.entries = &context->entries[block];
            run.pages = &context->pages[block];
            run.nodeWrite = context->startCount + static_cast<uint32_t>(context->blocks[block].start);
        }
        for (int32_t type = 0; type < kRenderNodeTypeSlots; ++type)
            if (GetRenderNodeTypeCallbacks(type).setup != nullptr)
                context->userData[type] = GetRenderNodeTypeCallbacks(type).setup(results);

        JobFence readers;
        JobBatch batch;
        // The collect jobs may write nodes: they start once the queue's readers are done.
        ScheduleJobAfterAll(readers, batch, nullptr, nullptr, queue.GetDependencies().data(),
                            static_cast<uint32_t>(queue.GetDependencies().size()), MemLabelId::TempJobAlloc);
        JobBatchKick(batch);
        ScheduleParallelJobAfter(context->fence, &CollectRenderNodesJob, context, context->blockCount, &CombineCollectedRenderNodes,
                                 readers);
        return context;
    }

    bool EndPrepareRenderNodes(PrepareRenderNodesContext* context)
    {
        if (context == nullptr)
            return false;
        WaitForFence(context->fence);
        RenderNodeQueue& queue = *context->queue;
        const CullResults& results = *context->results;
        ScratchPageBuffer pages;
        pages.pool = &queue.GetPages();
        uint32_t count = queue.GetNodeCount();
        for (uint32_t block = 0; block < context->blockCount; ++block)
        {
            RenderNodeRun& run = context->slots[block];
            run.pages = &pages;
            for (uint64_t entry : context->entries[block])
            {
                PointRunAtList(run, results, static_cast<int32_t>(entry & 0xFFFFFFFFu));
                run.position = static_cast<int32_t>(entry >> 32);
                run.end = run.position + 1;
                const int32_t type = RenderNodeRunType(run, run.position);
                const RenderNodeTypeCallbacks& callbacks = CallbacksOf(type);
                run.userData = type < kRenderNodeTypeSlots ? context->userData[type] : nullptr;
                count = callbacks.prepare != nullptr ? callbacks.prepare(run, count) : DefaultPrepareRenderNodeRun(run, count);
            }
        }
        queue.GetNodes().resize_initialized(count, RenderNode());
        queue.SetNodeCount(count);
        for (int32_t type = 0; type < kRenderNodeTypeSlots; ++type)
            if (GetRenderNodeTypeCallbacks(type).cleanup != nullptr)
                GetRenderNodeTypeCallbacks(type).cleanup(context->userData[type]);
        const bool changed = count != context->startCount;
        VISTREL_DELETE(context, MemLabelId::TempJobAlloc);
        return changed;
    }
}

bool PrepareRenderNodes(const CullResults& results, uint32_t flags, RenderNodeQueue& queue)
{
    if ((flags & kPrepareProjectorNodes) != 0)
        LogMessageOnce("Render-node preparation has no projectors; no projector node is added", kLogMessage, 0);
    return EndPrepareRenderNodes(BeginPrepareRenderNodes(results, queue));
}

bool PrepareRenderNodesSingleThreaded(const CullResults& results, RenderNodeQueue& queue)
{
    const uint32_t start = queue.GetNodeCount();
    queue.GetNodes().resize_initialized(start + CountPreparedItems(results), RenderNode());
    ScratchPageBuffer pages;
    pages.pool = &queue.GetPages();
    RenderNodeRun run;
    run.queue = &queue;
    run.results = &results;
    run.pages = &pages;
    uint32_t count = start;
    for (int32_t list = 0; list < results.listCount; ++list)
    {
        if (!PreparedList(results, list))
            continue;
        PointRunAtList(run, results, list);
        for (int32_t position = 0; position < static_cast<int32_t>(results.visible[list].size()); ++position)
        {
            if ((run.nodes[run.items[position]].flags & kExcludedFromCollection) != 0)
                continue;
            run.position = position;
            run.end = position + 1;
            count = DefaultPrepareRenderNodeRun(run, count);
        }
    }
    queue.GetNodes().resize_initialized(count, RenderNode());
    queue.SetNodeCount(count);
    return count != start;
}
