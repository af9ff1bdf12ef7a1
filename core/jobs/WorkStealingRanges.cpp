/*
 * Deals a loop's batches out as packed next/end words, one per job and phase, and hands them out
 * through compare-exchange without locks. Initialisation builds the tables in caller-supplied
 * memory before the jobs start. Each job then asks for ranges until it gets false, draining its
 * own word before cutting into another's. Relaxed order is enough throughout, because one word
 * holds a range's whole state and the words publish no other data.
 */
#include "core/jobs/WorkStealingRanges.h"

#include <algorithm>
#include <new>

namespace
{
    constexpr uint32_t kWordsPerLine = 64 / sizeof(uint32_t);

    struct BatchRange
    {
        uint32_t next;
        uint32_t end;

        bool IsEmpty() const { return next >= end; }
    };

    BatchRange Unpack(uint32_t word) { return { word & 0xFFFFu, word >> 16 }; }
    // Neither half can spill into the other: `end` is at most 65533, and `next` is raised only
    // while below `end`.
    uint32_t Pack(uint32_t next, uint32_t end) { return next | (end << 16); }

    // Rounded up without adding first: lengths near the largest would wrap to no batches.
    uint32_t BatchCount(uint32_t length, uint32_t batchSize) { return length / batchSize + (length % batchSize != 0 ? 1 : 0); }

    // Batch size 0 becomes 1, and an empty loop also gets 1, so BatchCount never divides by zero.
    uint32_t EffectiveBatchSize(uint32_t length, uint32_t batchSize) { return std::max(1u, std::min(batchSize, length)); }

    // At least one phase even without batches, so each job still has a word, holding an empty
    // range.
    uint32_t PhaseCount(uint32_t batches) { return std::max(1u, BatchCount(batches, WorkStealingRanges::kBatchesPerPhase)); }

    // Whole lines of 16 words, so jobs taking from their own rows don't contend for a cache line:
    // 1 phase gives 16 words, 17 give 32.
    uint32_t RowStride(uint32_t phaseCount) { return (phaseCount + kWordsPerLine - 1) / kWordsPerLine * kWordsPerLine; }

    std::atomic<uint32_t>& Word(const WorkStealingRanges& ranges, uint32_t job, uint32_t phase)
    {
        return ranges.rangeTable[job * RowStride(ranges.phaseCount) + phase];
    }

    bool TakeOwnBatch(std::atomic<uint32_t>& word, uint32_t& batch)
    {
        uint32_t current = word.load(std::memory_order_relaxed);
        for (;;)
        {
            const BatchRange range = Unpack(current);
            if (range.IsEmpty())
                return false;
            // On failure `current` is reloaded, so a range that a thief has just shortened is
            // checked for emptiness again.
            if (word.compare_exchange_weak(current, Pack(range.next + 1, range.end), std::memory_order_relaxed))
            {
                batch = range.next;
                return true;
            }
        }
    }

    // Splits the first victim, in circular order after `job`, that still has
    // batches: its lower half stays, the middle batch is taken and the rest
    // becomes the thief's own range.
    bool StealBatch(const WorkStealingRanges& ranges, uint32_t job, uint32_t phase, uint32_t& batch)
    {
        for (uint32_t step = 1; step < ranges.jobCount; ++step)
        {
            std::atomic<uint32_t>& victim = Word(ranges, (job + step) % ranges.jobCount, phase);
            uint32_t current = victim.load(std::memory_order_relaxed);
            for (;;)
            {
                const BatchRange range = Unpack(current);
                if (range.IsEmpty())
                    break;
                // From [10, 20) the victim keeps [10, 15), batch 15 is taken and the thief gets
                // [16, 20). A lone batch [10, 11) is taken and leaves both ranges empty.
                const uint32_t middle = range.next + (range.end - range.next) / 2;
                if (victim.compare_exchange_weak(current, Pack(range.next, middle), std::memory_order_relaxed))
                {
                    // A plain store will do: this word was found empty and thieves skip empty
                    // words. It relies on one thread at a time using a job index.
                    Word(ranges, job, phase).store(Pack(middle + 1, range.end), std::memory_order_relaxed);
                    batch = middle;
                    return true;
                }
            }
        }
        // Batches cut off by a thief but not yet stored in its word are missed by this scan; that
        // thief still runs them.
        return false;
    }
}

// 100 elements in batches of 30 make 4 batches, so 8 workers still give 4 jobs. An empty loop
// gives 1.
uint32_t ParallelForJobCount(uint32_t length, uint32_t batchSize, uint32_t workerCount)
{
    const uint32_t batches = BatchCount(length, std::max(1u, batchSize));
    return std::min(workerCount + 1, std::max(1u, batches));
}

// Must be called with the same arguments as the initialisation, which lays out the rows by the
// same arithmetic.
size_t WorkStealingRangesTableSize(uint32_t length, uint32_t batchSize, uint32_t jobCount)
{
    const uint32_t phases = PhaseCount(BatchCount(length, EffectiveBatchSize(length, batchSize)));
    // Initialisation runs at least one job, so the table holds at least its row.
    return (static_cast<size_t>(std::max(1u, jobCount)) * (RowStride(phases) + kWordsPerLine)) * sizeof(uint32_t);
}

void InitializeWorkStealingRanges(WorkStealingRanges& ranges, void* tables, uint32_t length, uint32_t batchSize, uint32_t jobCount)
{
    const uint32_t size = EffectiveBatchSize(length, batchSize);
    const uint32_t batches = BatchCount(length, size);
    ranges.batchSize = size;
    ranges.jobCount = std::max(1u, jobCount);
    ranges.totalLength = length;
    ranges.phaseCount = PhaseCount(batches);

    const uint32_t stride = RowStride(ranges.phaseCount);
    auto* words = static_cast<std::atomic<uint32_t>*>(tables);
    ranges.rangeTable = words;
    ranges.phaseIndices = words + static_cast<size_t>(ranges.jobCount) * stride;

    for (uint32_t job = 0; job < ranges.jobCount; ++job)
    {
        for (uint32_t i = 0; i < stride; ++i)
            new (&words[job * stride + i]) std::atomic<uint32_t>(0);
        for (uint32_t i = 0; i < kWordsPerLine; ++i)
            new (&ranges.phaseIndices[job * kWordsPerLine + i]) std::atomic<uint32_t>(0);
    }
    for (uint32_t phase = 0; phase < ranges.phaseCount; ++phase)
    {
        const uint32_t phaseBatches = std::min(batches - WorkStealingRanges::kBatchesPerPhase * phase, WorkStealingRanges::kBatchesPerPhase);
        const uint32_t share = phaseBatches / ranges.jobCount;
        for (uint32_t job = 0; job < ranges.jobCount; ++job)
        {
            // The last job takes the remainder: 10 batches over 4 jobs give 2, 2, 2 and 4. With
            // fewer batches than jobs it starts with all of them, and the others steal.
            const uint32_t end = job + 1 == ranges.jobCount ? phaseBatches : (job + 1) * share;
            Word(ranges, job, phase).store(Pack(job * share, end), std::memory_order_relaxed);
        }
    }
    // No fence: the jobs reach other threads through the job system's own
    // hand-over, which publishes these stores with the job's data.
}

bool GetWorkStealingRange(WorkStealingRanges& ranges, uint32_t jobIndex, uint32_t& begin, uint32_t& end)
{
    // The index comes from managed code: one without a row takes nothing.
    if (jobIndex >= ranges.jobCount)
    {
        begin = 0;
        end = 0;
        return false;
    }
    std::atomic<uint32_t>& phaseIndex = ranges.phaseIndices[jobIndex * kWordsPerLine];
    // Resumes at the saved phase, since earlier ones had nothing left for this job to take.
    for (uint32_t phase = phaseIndex.load(std::memory_order_relaxed); phase < ranges.phaseCount; ++phase)
    {
        uint32_t batch;
        if (TakeOwnBatch(Word(ranges, jobIndex, phase), batch) || StealBatch(ranges, jobIndex, phase, batch))
        {
            phaseIndex.store(phase, std::memory_order_relaxed);
            // 64 bits, because the unclipped end can pass the 32-bit range: with batches of 2^31
            // and length 2^32 - 1, the second would end at 2^32 and wrap to 0.
            const uint64_t first = (uint64_t(batch) + uint64_t(WorkStealingRanges::kBatchesPerPhase) * phase) * ranges.batchSize;
            begin = static_cast<uint32_t>(first);
            end = static_cast<uint32_t>(std::min<uint64_t>(ranges.totalLength, first + ranges.batchSize));
            return true;
        }
    }
    // Further calls for this job skip the loop and return false at once.
    phaseIndex.store(ranges.phaseCount, std::memory_order_relaxed);
    begin = 0;
    end = 0;
    return false;
}
