/*
 * Picks out, in jobs, the visible renderers that need a notice before rendering: those whose node
 * flag asks for the message, and those whose type has callbacks. The work is split into blocks
 * before visibility is known, so the job count is an upper limit and surplus jobs return at once.
 * Block jobs store positions only, each in its own array, and one final job turns them into
 * renderer pointers in the cull results. The results must stay in place and unchanged by others
 * until the fence is done.
 */
#include "rendering/camera/culling/RendererTypePostPass.h"

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "rendering/camera/RendererScene.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/renderers/Renderer.h"
#include "rendering/renderers/RendererWillRenderCallbacks.h"

namespace
{
    constexpr int32_t kMinimumPerBlock = 500;
    constexpr int32_t kMaximumBlocks = 16;
    // Registry flag bit 28: a script of the game object wants "OnWillRenderObject".
    constexpr uint32_t kWantsWillRenderObject = 1u << 28;

    // Shared by all jobs of one pass and deleted by the gathering job, so nothing may use it after
    // that.
    struct PostPassData
    {
        CullResults* results = nullptr;
        bool typeHasCallbacks[kRendererTypeCount] = {};
        // Jobs firstJob[list] .. firstJob[list + 1] - 1 walk the blocks of that list.
        uint32_t firstJob[kCullingOutputCount + 1] = {};
        // Per list and block, the visible positions to hand on.
        dynamic_array<int32_t> positions[kCullingOutputCount][kMaximumBlocks];
    };

    int32_t BlockCount(int32_t visibleCount)
    {
        // Rounds up, up to the maximum: 0 renderers give 0 blocks, 1 gives 1, 1200 give (1200 +
        // 499) / 500 = 3, and 20000 give 16 instead of 40.
        return std::min(kMaximumBlocks, (visibleCount + kMinimumPerBlock - 1) / kMinimumPerBlock);
    }

    // Visibility is not known yet: a list gets the blocks it would need were all its renderers visible.
    int32_t MostBlocks(const RendererSource& source)
    {
        return source.nodes != nullptr ? BlockCount(source.count) : 0;
    }

    bool HasCallbacks(const PostPassData& data, const Renderer& renderer)
    {
        const RendererType type = renderer.GetRendererType();
        return type < kRendererTypeCount && data.typeHasCallbacks[type];
    }

    // Walks one block of one list, when the visible renderers of the list fill that many blocks.
    void RecordBlockJob(void* userData, uint32_t index)
    {
        PostPassData& data = *static_cast<PostPassData*>(userData);
        const CullResults& results = *data.results;
        int32_t list = 0;
        // Lists without jobs have equal neighbouring entries and are stepped over: with firstJob
        // 0, 0, 3 index 0 belongs to list 1, block 0. The index is below the last total, so the
        // walk ends inside the table.
        while (index >= data.firstJob[list + 1])
            ++list;
        const int32_t block = static_cast<int32_t>(index - data.firstJob[list]);
        const SceneNode* nodes = results.sources[list].nodes;
        const int32_t visibleCount = static_cast<int32_t>(results.visible[list].size());
        const int32_t blocks = BlockCount(visibleCount);
        // The job was scheduled for the full list; with fewer visible renderers the later blocks
        // do not exist.
        if (nodes == nullptr || block >= blocks)
            return;
        // Neighbouring blocks share their border, so no position is lost or taken twice: 1300
        // visible in 3 blocks give 0-433, 433-866 and 866-1300, each end excluded. The product is
        // taken in 64 bits so that it cannot overflow.
        const int32_t first = static_cast<int32_t>(int64_t(visibleCount) * block / blocks);
        const int32_t end = static_cast<int32_t>(int64_t(visibleCount) * (block + 1) / blocks);
        dynamic_array<int32_t>& positions = data.positions[list][block];
        positions.set_memory_label(MemLabelId::TempJobAlloc);
        for (int32_t position = first; position < end; ++position)
        {
            const SceneNode& node = nodes[results.visible[list][position]];
            const Renderer* renderer = dynamic_cast<const Renderer*>(node.renderer);
            if (renderer != nullptr && ((node.flags & kWantsWillRenderObject) != 0 || HasCallbacks(data, *renderer)))
                positions.push_back(position);
        }
    }

    void GatherBlocksJob(void* userData)
    {
        PostPassData* data = static_cast<PostPassData*>(userData);
        CullResults& results = *data->results;
        // List, block and position order together restore the visible order, whichever block job
        // ended first. As one job does all the appending, the result lists need no lock.
        for (int32_t list = 0; list < results.listCount; ++list)
            for (const dynamic_array<int32_t>& positions : data->positions[list])
                for (int32_t position : positions)
                {
                    const SceneNode& node = results.sources[list].nodes[results.visible[list][position]];
                    Renderer* renderer = dynamic_cast<Renderer*>(node.renderer);
                    if ((node.flags & kWantsWillRenderObject) != 0)
                        results.willRenderRenderers.push_back(renderer);
                    // Not an else: a renderer that wants the message and whose type has callbacks
                    // goes into both lists.
                    if (HasCallbacks(*data, *renderer))
                        results.rendererTypeLists[renderer->GetRendererType()].push_back(renderer);
                }
        VISTREL_DELETE(data, MemLabelId::TempJobAlloc);
    }
}

void ScheduleRendererTypePostPass(JobFence& fence, CullResults& results)
{
    uint32_t firstJob[kCullingOutputCount + 1] = {};
    for (int32_t list = 0; list < results.listCount; ++list)
        firstJob[list + 1] = firstJob[list] + static_cast<uint32_t>(MostBlocks(results.sources[list]));
    const uint32_t jobs = firstJob[results.listCount];
    if (jobs == 0)
    {
        // No list has renderers, so none can be visible: nothing to hand on and no jobs.
        WaitForFence(fence);
        return;
    }
    PostPassData* data = VISTREL_NEW(PostPassData, MemLabelId::TempJobAlloc)();
    data->results = &results;
    std::copy_n(firstJob, kCullingOutputCount + 1, data->firstJob);
    // Recorded here, on the scheduling thread, so that the jobs read this copy and not the
    // callback registry.
    for (int32_t type = 0; type < kRendererTypeCount; ++type)
        data->typeHasCallbacks[type] = GetRendererWillRenderCallbacks(type).size() != 0;
    // The block jobs start after the visibility fence because they read the visible indices.
    ScheduleParallelJobAfter(fence, &RecordBlockJob, data, jobs, &GatherBlocksJob, results.rendererVisibilityFence);
}
