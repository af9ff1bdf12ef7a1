#include "core/jobs/JobBlocks.h"

#include <algorithm>

#include "core/jobs/JobSystem.h"
#include "core/profiler/ProfilerCategories.h"
#include "core/profiler/ProfilerMarker.h"

// Callers that combine block results report the work on this marker.
ProfilerMarker g_CombineJobResultsMarker(kProfilerCategoryInternal, "CombineJobResults");

namespace
{
constexpr uint64_t kMaxJobBlocks = 16;

// Rounded up without adding first: counts near the largest would wrap to none.
uint64_t DivideRoundingUp(uint64_t count, uint64_t divisor)
{
    return count / divisor + (count % divisor != 0 ? 1 : 0);
}

uint64_t BlockCountForWorkers(uint64_t workers, uint64_t itemCount, uint64_t minimumPerBlock)
{
    if (workers == 0)
        return 1;
    // A minimum of no items asks for no lower bound: as if every item could be a block.
    minimumPerBlock = std::max<uint64_t>(minimumPerBlock, 1);
    return std::min({2 * workers + 2, DivideRoundingUp(itemCount, minimumPerBlock), kMaxJobBlocks});
}
} // namespace

uint32_t GetJobBlockCount(uint64_t itemCount, uint64_t minimumPerBlock)
{
    return static_cast<uint32_t>(BlockCountForWorkers(GetJobWorkerCount(), itemCount, minimumPerBlock));
}

uint32_t GetJobBlockCountForWorkers(uint64_t itemCount, uint64_t minimumPerBlock)
{
    const uint64_t workers = GetJobWorkerCount();
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min(workers, BlockCountForWorkers(workers, itemCount, minimumPerBlock))));
}

uint32_t SplitWorkIntoBlocks(JobBlock* blocks, uint64_t itemCount, uint64_t minimumPerBlock)
{
    return SplitWorkIntoBlockCount(blocks, itemCount, GetJobBlockCount(itemCount, minimumPerBlock));
}

uint32_t SplitWorkIntoBlockCount(JobBlock* blocks, uint64_t itemCount, uint64_t wanted)
{
    const uint64_t perBlock = wanted == 0 ? 0 : DivideRoundingUp(itemCount, wanted);
    const uint64_t count = perBlock == 0 ? 0 : DivideRoundingUp(itemCount, perBlock);
    for (uint64_t i = 0; i < count; ++i)
        blocks[i] = {i * perBlock, i + 1 < count ? perBlock : itemCount - (count - 1) * perBlock, count};
    return static_cast<uint32_t>(count);
}

uint64_t GetCombinedResultCount(const JobBlock* blocks, uint32_t blockCount)
{
    for (uint32_t i = blockCount; i-- > 0;)
        if (blocks[i].count != 0)
            return blocks[i].start + blocks[i].count;
    return 0;
}

int64_t TakeLastResult(JobBlock* blocks, uint32_t blockCount, uint32_t afterBlock)
{
    for (uint32_t i = blockCount; i-- > afterBlock + 1;)
    {
        if (blocks[i].count > 0)
        {
            --blocks[i].count;
            return static_cast<int64_t>(blocks[i].start + blocks[i].count);
        }
    }
    return -1;
}

void JobBlockFillerInit(JobBlockFiller& filler, JobBlockRanges* blocks, uint32_t blockCapacity)
{
    filler = {UINT32_MAX, blockCapacity, 0, blocks, blockCapacity};
}

uint32_t GetJobBlockFillerBlockCount(const JobBlockFiller& filler)
{
    return filler.currentBlock + 1;
}

JobBlockFillResult AddWorkToJobBlocks(JobBlockFiller& filler, uint32_t itemCount, JobItemRange* ranges, uint32_t* owners)
{
    auto rangesSoFar = [&] {
        const uint32_t blockCount = GetJobBlockFillerBlockCount(filler);
        return blockCount == 0 ? 0 : filler.blocks[blockCount - 1].firstRange + filler.blocks[blockCount - 1].rangeCount;
    };
    const JobBlockFillResult result{rangesSoFar(), 0};
    uint32_t added = 0;
    // Blocks that hold no items take none, however long one looks for room.
    for (uint32_t offset = 0; offset < itemCount && filler.blockCapacity != 0;)
    {
        if (filler.itemsInBlock == filler.blockCapacity)
        {
            const uint32_t first = rangesSoFar();
            filler.blocks[++filler.currentBlock] = {first, 0};
            filler.itemsInBlock = 0;
        }
        const uint32_t take = std::min(filler.blockCapacity - filler.itemsInBlock, itemCount - offset);
        JobBlockRanges& block = filler.blocks[filler.currentBlock];
        const uint32_t range = block.firstRange + block.rangeCount;
        ranges[range] = {offset, take};
        owners[range] = filler.source;
        ++block.rangeCount;
        filler.itemsInBlock += take;
        offset += take;
        ++added;
    }
    ++filler.source;
    return {result.firstRange, added};
}
