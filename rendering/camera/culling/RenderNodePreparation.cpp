/*
 * Turns the visible items of the culling results into render nodes appended to a queue.
 * BeginPrepareRenderNodes sizes the node array and schedules collect jobs, which either write
 * nodes directly or leave entries for later. EndPrepareRenderNodes waits for them, turns the
 * entries into nodes on the calling thread, then appends extra and projector nodes and trims the
 * array. A PrepareRenderNodesContext carries the state between these steps. The single-threaded
 * variant walks the scene lists without jobs or type callbacks.
 */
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
#include "rendering/camera/culling/RenderNodeLighting.h"
#include "rendering/camera/culling/RenderNodePreparationHooks.h"
#include "rendering/camera/culling/RenderNodeQueue.h"
#include "rendering/camera/culling/RenderNodeTypeCallbacks.h"

namespace
{
    // The culling extension's list is drawn by the extension itself.
    constexpr int32_t kExtensionList = 4;
    constexpr uint64_t kMinimumItemsPerBlock = 128;
    // Bounds the per-block arrays of the context, so a split may not yield more blocks than this.
    constexpr uint32_t kMaximumBlocks = 16;
    // Bit 29 of a scene node's flags. It must equal the constant of the same name used by the
    // default collection, or the two paths pick different items.
    constexpr uint32_t kExcludedFromCollection = 0x20u << 24;

    // Allocated by BeginPrepareRenderNodes and deleted by EndPrepareRenderNodes. The jobs hold
    // pointers into it, so it must neither move nor go away before the fence is done.
    struct PrepareRenderNodesContext
    {
        RenderNodeQueue* queue = nullptr;
        const CullResults* results = nullptr;
        // The queue's node count before this preparation; nodes below it are left alone.
        uint32_t startCount = 0;
        uint32_t blockCount = 0;
        JobBlock blocks[kMaximumBlocks];
        RenderNodeRun slots[kMaximumBlocks];
        // One entry per deferred item: the position in its list in the high 32 bits, the list
        // number in the low 32. Each block has its own array, so jobs append without sharing one.
        dynamic_array<uint64_t> entries[kMaximumBlocks];
        ScratchPageBuffer pages[kMaximumBlocks];
        // What each type's setup returned, or null without a setup; passed to its callbacks
        // through the run and finally to its cleanup.
        void* userData[kRenderNodeTypeSlots] = {};
        JobFence fence;
        uint32_t flags = 0;
        uint32_t extraNodeCount = 0;
        int32_t projectorCount = 0;
        RenderNodeLighting lighting;
    };

    // One prepared list: the scene lists but the extension's, then the batch lists.
    struct PreparedListView
    {
        const int32_t* items = nullptr;
        const SceneNode* nodes = nullptr;
        size_t size = 0;
    };

    int32_t PreparedListCount(const CullResults& results)
    {
        return kCullingOutputCount + static_cast<int32_t>(results.batchLists.size());
    }

    PreparedListView ViewOfList(const CullResults& results, int32_t list)
    {
        // Stays empty, with size 0, for the extension's list, a list past listCount or one without
        // source nodes, so callers can loop over list numbers without checking them.
        PreparedListView view;
        if (list >= kCullingOutputCount)
        {
            // Batch lists share one index array, read from its start, while each brings its own
            // nodes.
            const BatchRendererList& batches = results.batchLists[static_cast<size_t>(list - kCullingOutputCount)];
            view.items = results.batchListItems.data();
            view.nodes = batches.batches;
            view.size = static_cast<size_t>(batches.count);
        }
        else if (list != kExtensionList && list < results.listCount && results.sources[list].nodes != nullptr)
        {
            view.items = results.visible[list].data();
            view.nodes = results.sources[list].nodes;
            view.size = results.visible[list].size();
        }
        return view;
    }

    const RenderNodeTypeCallbacks& CallbacksOf(int32_t type)
    {
        // Types at or past the slot count get this empty set, which sends them to the default
        // collection and preparation.
        static const RenderNodeTypeCallbacks s_None;
        return type < kRenderNodeTypeSlots ? GetRenderNodeTypeCallbacks(type) : s_None;
    }

    void PointRunAtList(RenderNodeRun& run, const PreparedListView& view, int32_t list)
    {
        // Position and end are not touched here: the caller must set them for the new list before
        // using the run.
        run.list = list;
        run.items = view.items;
        run.nodes = view.nodes;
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
        // Number of items in the lists already passed, which maps block ranges to list positions.
        // With lists of 100 and 200 items and a block of 128 items from 128, list 0 gives from 128
        // and to 100 and is skipped; list 1 gives 128 to 256, hence positions 28 to 156.
        uint64_t offset = 0;
        for (int32_t list = 0; list < PreparedListCount(results) && offset < end; ++list)
        {
            const PreparedListView view = ViewOfList(results, list);
            const uint64_t size = view.size;
            const uint64_t from = std::max(first, offset);
            const uint64_t to = std::min(end, offset + size);
            // Advanced before the skip below, so that skipped lists still count; the start of the
            // current list is therefore offset - size from here on.
            offset += size;
            if (from >= to)
                continue;
            PointRunAtList(run, view, list);
            run.position = static_cast<int32_t>(from - (offset - size));
            run.end = static_cast<int32_t>(to - (offset - size));
            // Ends only because each collector moves run.position forward; the default one
            // advances by at least one item.
            while (run.position < run.end)
            {
                const int32_t type = RenderNodeRunType(run, run.position);
                const RenderNodeTypeCallbacks& callbacks = CallbacksOf(type);
                run.userData = type < kRenderNodeTypeSlots ? context.userData[type] : nullptr;
                // A collector is used only together with a prepare callback. A type with prepare
                // alone takes the default collection, and its entries reach that callback later on
                // the calling thread.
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
        // With startCount 10, block 0 having written 3 nodes at 10 and block 1, starting at item
        // 128, 2 nodes at 138, the latter move to 13 and 14 and the count becomes 15. The target
        // never passes the source as long as a block writes no more nodes than it has items.
        uint32_t count = context.startCount;
        for (uint32_t block = 0; block < context.blockCount; ++block)
        {
            const uint32_t written = context.startCount + static_cast<uint32_t>(context.blocks[block].start);
            for (uint32_t node = written; node < context.slots[block].nodeWrite; ++node, ++count)
                if (node != count)
                {
                    nodes[count] = nodes[node];
                    // The old slot is emptied so that the node's clean-up and references belong to
                    // one slot, and a later fill starts from a default node.
                    nodes[node] = RenderNode();
                }
        }
        context.queue->SetNodeCount(count);
    }

    size_t CountPreparedItems(const CullResults& results)
    {
        // An upper bound on the nodes: excluded items and renderers that end up without a node are
        // counted too.
        size_t total = 0;
        for (int32_t list = 0; list < PreparedListCount(results); ++list)
            total += ViewOfList(results, list).size;
        return total;
    }

    int32_t CountProjectors(uint32_t flags)
    {
        if ((flags & kPrepareProjectorNodes) == 0)
            return 0;
        const RenderNodePreparationHooks& hooks = GetRenderNodePreparationHooks();
        if (hooks.projectorCount == nullptr || hooks.addProjectorNodes == nullptr)
        {
            static LogMessageOnceSite s_NoProjectors;
            s_NoProjectors.Log("Render-node preparation has no projectors; no projector node is added", kLogMessage, 0);
            return 0;
        }
        // A negative count would turn into a huge size when it is added to the room for the nodes.
        return std::max(0, hooks.projectorCount());
    }

    PrepareRenderNodesContext* BeginPrepareRenderNodes(const CullResults& results, RenderNodeQueue& queue, uint32_t extraNodeCount,
                                                       uint32_t flags)
    {
        const size_t items = CountPreparedItems(results);
        // Null tells EndPrepareRenderNodes that nothing was started, and the queue is left as it
        // was.
        if (items + extraNodeCount == 0)
            return nullptr;
        PrepareRenderNodesContext* context = VISTREL_NEW(PrepareRenderNodesContext, MemLabelId::TempJobAlloc)();
        context->queue = &queue;
        context->results = &results;
        context->flags = flags;
        context->extraNodeCount = extraNodeCount;
        context->startCount = queue.GetNodeCount();
        context->projectorCount = CountProjectors(flags);
        // Room for every node, so that neither the jobs nor the appending steps grow the queue.
        const size_t room = items + extraNodeCount + static_cast<size_t>(context->projectorCount);
        // With 10 nodes present, 300 items, 2 extra nodes and 1 projector, the array gets 313
        // slots. Jobs write by index, so growth during their run would pull the storage from under
        // them.
        queue.GetNodes().resize_initialized(context->startCount + room, RenderNode());
        if ((flags & kPrepareLightProbeData) != 0)
            SetupRenderNodeLighting(context->lighting);
        // Points into the context, so fills may use it until the context is deleted; null makes
        // the lighting decision work without probes.
        const void* lighting = (flags & kPrepareLightProbeData) != 0 ? &context->lighting : nullptr;
        // The blocks cover the items; extra nodes alone need no collect job.
        context->blockCount = items != 0 ? SplitWorkIntoBlocks(context->blocks, items, kMinimumItemsPerBlock) : 0;
        for (uint32_t block = 0; block < context->blockCount; ++block)
        {
            RenderNodeRun& run = context->slots[block];
            context->entries[block].set_memory_label(MemLabelId::TempJobAlloc);
            context->pages[block].pool = &queue.GetPages();
            run.queue = &queue;
            run.results = &results;
            run.entries = &context->entries[block];
            run.pages = &context->pages[block];
            // Each block writes from its own first item's slot, so the blocks' node ranges stay
            // apart; the gaps are closed once the jobs are done.
            run.nodeWrite = context->startCount + static_cast<uint32_t>(context->blocks[block].start);
            run.flags = flags;
            run.lightingContext = lighting;
        }
        // Setups run before the jobs are scheduled, because the jobs read userData without further
        // synchronisation.
        for (int32_t type = 0; type < kRenderNodeTypeSlots; ++type)
            if (GetRenderNodeTypeCallbacks(type).setup != nullptr)
                context->userData[type] = GetRenderNodeTypeCallbacks(type).setup(results, queue);

        // Gathers the queue's dependencies into one fence, by way of a job without a function.
        JobFence readers;
        JobBatch batch;
        // The collect jobs may write nodes: they start once the queue's readers are done.
        ScheduleJobAfterAll(readers, batch, nullptr, nullptr, queue.GetDependencies().data(),
                            static_cast<uint32_t>(queue.GetDependencies().size()), MemLabelId::TempJobAlloc);
        JobBatchKick(batch);
        // Without blocks the readers' fence takes the place of the jobs', so the end step still
        // waits for the readers before it writes nodes.
        if (context->blockCount != 0)
            ScheduleParallelJobAfter(context->fence, &CollectRenderNodesJob, context, context->blockCount, &CombineCollectedRenderNodes,
                                     readers);
        else
            context->fence = readers;
        return context;
    }

    uint32_t AddExtraNodes(const PrepareRenderNodesContext& context, uint32_t count)
    {
        if (context.extraNodeCount == 0)
            return count;
        const RenderNodePreparationHooks& hooks = GetRenderNodePreparationHooks();
        const LightProbeContext* probes = (context.flags & kPrepareLightProbeData) != 0 ? &context.lighting.probes : nullptr;
        // Limits the hook to the slots reserved for it: with count 40 and 5 extra nodes, a
        // returned 47 becomes 45. The hook is known to be set here, since PrepareRenderNodes
        // counts extra nodes only when both hooks are.
        return std::min(hooks.addExtraNodes(*context.results, *context.queue, count, probes), count + context.extraNodeCount);
    }

    uint32_t AddProjectorNodes(const PrepareRenderNodesContext& context, uint32_t count)
    {
        RenderNodeQueue& queue = *context.queue;
        // Reset even without projectors, so that no number from an earlier preparation remains.
        queue.SetProjectorNodeCount(0);
        if (context.projectorCount == 0)
            return count;
        const uint32_t room = static_cast<uint32_t>(queue.GetNodes().size());
        // The result is held between count and the array's size: a hook returning less than count
        // adds no projector node and drops none of the earlier ones.
        const uint32_t added = std::min(GetRenderNodePreparationHooks().addProjectorNodes(queue, count), room);
        queue.SetProjectorNodeCount(added > count ? added - count : 0);
        return std::max(added, count);
    }

    bool EndPrepareRenderNodes(PrepareRenderNodesContext* context)
    {
        if (context == nullptr)
            return false;
        // Nothing the jobs write, the entries and the queue's node count included, may be read
        // before this.
        WaitForFence(context->fence);
        RenderNodeQueue& queue = *context->queue;
        const CullResults& results = *context->results;
        ScratchPageBuffer pages;
        pages.pool = &queue.GetPages();
        // Already includes the nodes the collectors wrote, so nodes made from entries follow them.
        uint32_t count = queue.GetNodeCount();
        for (uint32_t block = 0; block < context->blockCount; ++block)
        {
            RenderNodeRun& run = context->slots[block];
            // The calling thread goes through the blocks one after another, so a single page
            // buffer replaces the per-block ones.
            run.pages = &pages;
            for (uint64_t entry : context->entries[block])
            {
                // Undoes the packing of AppendRenderNodeEntry: an entry of 28 << 32 | 5 is
                // position 28 of list 5.
                const int32_t list = static_cast<int32_t>(entry & 0xFFFFFFFFu);
                PointRunAtList(run, ViewOfList(results, list), list);
                run.position = static_cast<int32_t>(entry >> 32);
                // A run of one item, because the neighbouring positions may have been excluded or
                // already collected.
                run.end = run.position + 1;
                const int32_t type = RenderNodeRunType(run, run.position);
                const RenderNodeTypeCallbacks& callbacks = CallbacksOf(type);
                run.userData = type < kRenderNodeTypeSlots ? context->userData[type] : nullptr;
                count = callbacks.prepare != nullptr ? callbacks.prepare(run, count) : DefaultPrepareRenderNodeRun(run, count);
            }
        }
        count = AddExtraNodes(*context, count);
        // Published before the projector hook runs, so that the queue it receives counts the extra
        // nodes.
        queue.SetNodeCount(count);
        count = AddProjectorNodes(*context, count);
        // Drops the reserved slots that no node took.
        queue.GetNodes().resize_initialized(count, RenderNode());
        queue.SetNodeCount(count);
        // Runs after the last prepare call, as those still use the types' user data.
        for (int32_t type = 0; type < kRenderNodeTypeSlots; ++type)
            if (GetRenderNodeTypeCallbacks(type).cleanup != nullptr)
                GetRenderNodeTypeCallbacks(type).cleanup(context->userData[type]);
        // Taken before the context, which holds startCount, is deleted.
        const bool changed = count != context->startCount;
        VISTREL_DELETE(context, MemLabelId::TempJobAlloc);
        return changed;
    }
}

RenderNodePreparationHooks& GetRenderNodePreparationHooks()
{
    static RenderNodePreparationHooks s_Hooks;
    return s_Hooks;
}

bool PrepareRenderNodes(const CullResults& results, uint32_t flags, RenderNodeQueue& queue)
{
    const RenderNodePreparationHooks& hooks = GetRenderNodePreparationHooks();
    uint32_t extraNodeCount = 0;
    static LogMessageOnceSite s_NoExtension;
    if (hooks.countExtraNodes == nullptr || hooks.addExtraNodes == nullptr)
        s_NoExtension.Log("Render-node preparation has no culling extension; its extra sources add no node", kLogMessage, 0);
    else
        extraNodeCount = hooks.countExtraNodes(results);
    // Begin and end run back to back, so the references to the results and the queue that the jobs
    // hold stay valid until the wait.
    return EndPrepareRenderNodes(BeginPrepareRenderNodes(results, queue, extraNodeCount, flags));
}

bool PrepareRenderNodesSingleThreaded(const CullResults& results, RenderNodeQueue& queue)
{
    const uint32_t start = queue.GetNodeCount();
    size_t sceneItems = 0;
    // Scene lists only: the batch lists numbered after them are not visited.
    for (int32_t list = 0; list < kCullingOutputCount; ++list)
        sceneItems += ViewOfList(results, list).size;
    queue.GetNodes().resize_initialized(start + sceneItems, RenderNode());
    ScratchPageBuffer pages;
    pages.pool = &queue.GetPages();
    RenderNodeRun run;
    run.queue = &queue;
    run.results = &results;
    run.pages = &pages;
    uint32_t count = start;
    for (int32_t list = 0; list < kCullingOutputCount; ++list)
    {
        const PreparedListView view = ViewOfList(results, list);
        PointRunAtList(run, view, list);
        for (int32_t position = 0; position < static_cast<int32_t>(view.size); ++position)
        {
            // The default preparation does not test this flag; the default collection does, and
            // this path bypasses it.
            if ((run.nodes[run.items[position]].flags & kExcludedFromCollection) != 0)
                continue;
            run.position = position;
            // One item per run, so the exclusion test above is made for each item.
            run.end = position + 1;
            count = DefaultPrepareRenderNodeRun(run, count);
        }
    }
    queue.GetNodes().resize_initialized(count, RenderNode());
    queue.SetNodeCount(count);
    return count != start;
}
