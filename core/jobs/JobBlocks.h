#pragma once

#include <cstdint>

struct ProfilerMarker;
extern ProfilerMarker g_CombineJobResultsMarker;

// Splitting n items into blocks for parallel jobs, and combining the results
// that each block wrote at its start.
struct JobBlock
{
    uint64_t start;
    uint64_t count;
    uint64_t blockCount;
};

// min(2W + 2, ceil(n / minimum), 16) blocks, or 1 without workers; a minimum of 0 counts as 1.
uint32_t GetJobBlockCount(uint64_t itemCount, uint64_t minimumPerBlock);
// The same, at most the worker count and at least 1.
uint32_t GetJobBlockCountForWorkers(uint64_t itemCount, uint64_t minimumPerBlock);
// Writes the blocks (at most 16) and returns how many there are.
uint32_t SplitWorkIntoBlocks(JobBlock* blocks, uint64_t itemCount, uint64_t minimumPerBlock);
// ceil(n / wanted) items a block, the last taking the rest; at most `wanted` (<= 16) blocks.
uint32_t SplitWorkIntoBlockCount(JobBlock* blocks, uint64_t itemCount, uint64_t wanted);

// The end of the last block that produced results, or 0.
uint64_t GetCombinedResultCount(const JobBlock* blocks, uint32_t blockCount);
// Takes the last result of the last non-empty block after `afterBlock`, so that
// the caller can move it into the gap after that block; -1 when there is none.
int64_t TakeLastResult(JobBlock* blocks, uint32_t blockCount, uint32_t afterBlock);

// Fills blocks of a fixed capacity with ranges of items from several sources.
struct JobBlockRanges
{
    uint32_t firstRange;
    uint32_t rangeCount;
};
struct JobItemRange
{
    uint32_t offset;
    uint32_t length;
};
struct JobBlockFiller
{
    uint32_t currentBlock;
    uint32_t itemsInBlock;
    uint32_t source;
    JobBlockRanges* blocks;
    uint32_t blockCapacity;
};
// No blocks yet: the first item opens block 0.
void JobBlockFillerInit(JobBlockFiller& filler, JobBlockRanges* blocks, uint32_t blockCapacity);
// Blocks opened so far.
uint32_t GetJobBlockFillerBlockCount(const JobBlockFiller& filler);
struct JobBlockFillResult
{
    uint32_t firstRange;
    uint32_t rangesAdded;
};
// Appends the next source's itemCount items; ranges and owners must have room for the new ranges.
// A filler of capacity 0 adds no range.
JobBlockFillResult AddWorkToJobBlocks(JobBlockFiller& filler, uint32_t itemCount, JobItemRange* ranges, uint32_t* owners);
