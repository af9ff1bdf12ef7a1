#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Index ranges of a parallel-for job: the batches are dealt out evenly to the
// job indices, and an index that runs out steals half of what another has
// left, so no batch costs a scheduling step. Batch numbers are 16 bits wide,
// so the batches are split into phases of at most kBatchesPerPhase.
struct WorkStealingRanges
{
    static constexpr uint32_t kBatchesPerPhase = 65533;

    uint32_t batchSize;
    uint32_t jobCount;
    uint32_t totalLength;
    uint32_t phaseCount;
    // Per job, one word per phase {bits 0-15 next batch, bits 16-31 end batch},
    // each job's row on lines of its own.
    std::atomic<uint32_t>* rangeTable;
    // Per job, its current phase, one cache line each.
    std::atomic<uint32_t>* phaseIndices;
};

// The number of job indices a parallel-for over `length` elements runs with.
uint32_t ParallelForJobCount(uint32_t length, uint32_t batchSize, uint32_t workerCount);

// Bytes (a multiple of 64, to be 64-byte aligned) for the tables of `jobCount` jobs.
size_t WorkStealingRangesTableSize(uint32_t length, uint32_t batchSize, uint32_t jobCount);
// Deals the batches out to the jobs; `tables` holds WorkStealingRangesTableSize bytes.
void InitializeWorkStealingRanges(WorkStealingRanges& ranges, void* tables, uint32_t length, uint32_t batchSize, uint32_t jobCount);

// Takes the next batch for job `jobIndex` as the element range [begin, end);
// false, with begin = end = 0, once no batch is left anywhere or when the job
// index is not below the job count.
bool GetWorkStealingRange(WorkStealingRanges& ranges, uint32_t jobIndex, uint32_t& begin, uint32_t& end);
