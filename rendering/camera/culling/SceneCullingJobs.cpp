/*
 * Culls the renderer lists in two stages of jobs: the block jobs write their survivors into
 * separate slices of a list's visible array, then one combine job packs the slices and frees the
 * job data they shared. The jobs reach the results through a pointer, so `results` has to stay in
 * place, and its visible arrays untouched, until `output` is done.
 */
#include "rendering/camera/culling/SceneCullingJobs.h"

#include <algorithm>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobBlocks.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "rendering/camera/culling/CullResults.h"
#include "rendering/camera/culling/RendererVisibility.h"

namespace
{
    constexpr uint64_t kMinimumRenderersPerBlock = 256;
    constexpr uint32_t kMaximumBlocks = 16;

    struct ListCullingJobData
    {
        CullResults* results = nullptr;
        int32_t list = 0;
        uint32_t blockCount = 0;
        JobBlock blocks[kMaximumBlocks];
        int32_t written[kMaximumBlocks] = {};
    };

    // A slice starts at the block's first renderer index and is as long as the block, so the
    // blocks of a list write side by side without a lock.
    void CullRendererBlockJob(void* userData, uint32_t block)
    {
        ListCullingJobData& data = *static_cast<ListCullingJobData*>(userData);
        const int32_t first = static_cast<int32_t>(data.blocks[block].start);
        const int32_t end = first + static_cast<int32_t>(data.blocks[block].count);
        int32_t* slice = data.results->visible[data.list].data() + first;
        data.written[block] = CullRendererListRange(*data.results, data.list, first, end, slice);
    }

    // Moves each block's survivors down behind those of the blocks before it, in order.
    void CombineRendererCullJobs(void* userData)
    {
        ListCullingJobData* data = static_cast<ListCullingJobData*>(userData);
        dynamic_array<int32_t>& visible = data->results->visible[data->list];
        // Block 0's survivors already lie at the front, so packing starts with block 1. If blocks
        // starting at 0 and 256 wrote 100 and 50 indices, the 50 move from 256 to 100 and the list
        // ends with 150.
        int32_t count = data->written[0];
        for (uint32_t block = 1; block < data->blockCount; ++block)
        {
            const int32_t* slice = visible.data() + data->blocks[block].start;
            std::copy(slice, slice + data->written[block], visible.data() + count);
            count += data->written[block];
        }
        visible.resize_uninitialized(static_cast<size_t>(count));
        VISTREL_DELETE(data, MemLabelId::TempJobAlloc);
    }
}

void CullRendererListsInParallel(JobFence& output, CullResults& results)
{
    JobFence listFences[kCullingOutputCount];
    uint32_t fenceCount = 0;
    for (int32_t list = 0; list < results.listCount; ++list)
    {
        const int32_t count = results.sources[list].count;
        // Sized to the whole list before its jobs start, since they write by index and a resize
        // under them could move the storage. An empty list gets an empty array here and no job.
        results.visible[list].resize_uninitialized(static_cast<size_t>(count));
        if (count == 0)
            continue;
        ListCullingJobData* data = VISTREL_NEW(ListCullingJobData, MemLabelId::TempJobAlloc)();
        data->results = &results;
        data->list = list;
        data->blockCount = SplitWorkIntoBlocks(data->blocks, static_cast<uint64_t>(count), kMinimumRenderersPerBlock);
        ScheduleParallelJobAfter(listFences[fenceCount++], &CullRendererBlockJob, data, data->blockCount, &CombineRendererCullJobs,
                                 results.cullingSystemFence);
    }
    JobBatch batch;
    // This job has no function of its own; it joins the lists' fences into `output`.
    ScheduleJobAfterAll(output, batch, nullptr, nullptr, listFences, fenceCount, MemLabelId::TempJobAlloc);
    JobBatchKick(batch);
}
