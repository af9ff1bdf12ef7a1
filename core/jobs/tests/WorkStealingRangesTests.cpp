/*
 * Checks how a parallel-for length is cut into batches, dealt to jobs and handed out, including
 * stealing once a job's own range is empty. A Ranges object sizes and initialises the table; tests
 * then read its packed words through Next and End, or call GetWorkStealingRange until it returns
 * false and compare what was taken. The table counts in batches while begin and end count in
 * elements, so the two differ by the batch size.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/jobs/WorkStealingRanges.h"

namespace
{
    // Owns the table memory, so it lives as long as the ranges that use it. The size in bytes is
    // divided by 64 to count lines; a size that is no multiple of 64 would leave the table short.
    struct Ranges
    {
        Ranges(uint32_t length, uint32_t batchSize, uint32_t jobCount)
            : tables(WorkStealingRangesTableSize(length, batchSize, jobCount) / 64)
        {
            InitializeWorkStealingRanges(ranges, tables.data(), length, batchSize, jobCount);
        }

        struct alignas(64) Line
        {
            uint8_t bytes[64];
        };
        std::vector<Line> tables;
        WorkStealingRanges ranges;
    };

    uint32_t Next(const WorkStealingRanges& ranges, uint32_t job, uint32_t phase = 0)
    {
        // A job's row is rounded up to 16 words, or 64 bytes, so jobs do not share a line: 1 phase
        // gives a stride of 16, 17 phases give 32.
        const uint32_t stride = (ranges.phaseCount + 15) / 16 * 16;
        return ranges.rangeTable[job * stride + phase].load() & 0xFFFF;
    }

    // The upper 16 bits hold the exclusive end and the lower 16 the next batch, both relative to
    // the phase: batches 25 to 49 are stored as 50 << 16 | 25.
    uint32_t End(const WorkStealingRanges& ranges, uint32_t job, uint32_t phase = 0)
    {
        const uint32_t stride = (ranges.phaseCount + 15) / 16 * 16;
        return ranges.rangeTable[job * stride + phase].load() >> 16;
    }
}

TEST(WorkStealingRanges, JobCountIsWorkersPlusOneCappedByTheBatchCount)
{
    struct Case
    {
        uint32_t length, batchSize, workers, expected;
    };
    const Case cases[] = {
        { 1000, 10, 3, 4 }, // 100 batches
        { 30, 10, 7, 3 },   // fewer batches than threads
        { 0, 10, 7, 1 },    // nothing to do still runs one index
        { 5, 0, 3, 4 },     // batch size 0 counts as 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParallelForJobCount(c.length, c.batchSize, c.workers), c.expected) << c.length << "/" << c.batchSize;
}

TEST(WorkStealingRanges, LengthsNearTheLargestStillCountEveryBatch)
{
    // Rounding the batch count up must not wrap the length to a few elements.
    struct Case
    {
        uint32_t length, batchSize, workers, expectedJobs;
    };
    const Case cases[] = {
        { UINT32_MAX, 64, 3, 4 },
        // Batches of one: the phase count must not wrap either.
        { UINT32_MAX, 1, 3, 4 },
        { UINT32_MAX - 1, 1u << 31, 7, 2 },
        { UINT32_MAX, UINT32_MAX, 7, 1 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ParallelForJobCount(c.length, c.batchSize, c.workers), c.expectedJobs) << c.length << "/" << c.batchSize;
        Ranges r(c.length, c.batchSize, c.expectedJobs);
        // Needs 64 bits because the rounding overflows 32: UINT32_MAX + 63 would wrap to 62, and
        // 62 / 64 gives 0 batches instead of 67108864.
        const uint64_t batches = (uint64_t{c.length} + c.batchSize - 1) / c.batchSize;
        EXPECT_EQ(r.ranges.phaseCount, (batches + WorkStealingRanges::kBatchesPerPhase - 1) / WorkStealingRanges::kBatchesPerPhase)
            << c.length << "/" << c.batchSize;
        uint32_t begin = 1;
        uint32_t end = 0;
        ASSERT_TRUE(GetWorkStealingRange(r.ranges, 0, begin, end)) << c.length << "/" << c.batchSize;
        EXPECT_EQ(begin, 0u);
        EXPECT_EQ(end, c.batchSize);
        // The last job's last batch ends at the length.
        const uint32_t lastJob = c.expectedJobs - 1;
        const uint32_t lastPhase = r.ranges.phaseCount - 1;
        // End is exclusive and restarts in each phase, so the last batch index is End - 1 plus the
        // batches of the earlier phases.
        const uint64_t lastBatch = uint64_t{End(r.ranges, lastJob, lastPhase)} - 1 + uint64_t{WorkStealingRanges::kBatchesPerPhase} * lastPhase;
        EXPECT_EQ(lastBatch, batches - 1) << c.length << "/" << c.batchSize;
    }
}

TEST(WorkStealingRanges, BatchesAreDealtOutEvenlyWithTheRemainderToTheLastJob)
{
    Ranges even(1000, 10, 4);
    EXPECT_EQ(even.ranges.phaseCount, 1u);
    for (uint32_t job = 0; job < 4; ++job)
    {
        EXPECT_EQ(Next(even.ranges, job), job * 25);
        EXPECT_EQ(End(even.ranges, job), job * 25 + 25);
    }

    Ranges uneven(1050, 100, 4); // 11 batches: 2, 2, 2, 5
    // 11 / 4 gives each job 2 batches, and the 3 left over go to the last job, which starts at 3 *
    // 2 = 6.
    EXPECT_EQ(End(uneven.ranges, 2), 6u);
    EXPECT_EQ(Next(uneven.ranges, 3), 6u);
    EXPECT_EQ(End(uneven.ranges, 3), 11u);

    Ranges largeBatch(7, 100, 1); // the batch shrinks to the length
    EXPECT_EQ(largeBatch.ranges.batchSize, 7u);
}

TEST(WorkStealingRanges, OwnBatchesComeFirstAndTheLastOneIsCutAtTheLength)
{
    Ranges r(25, 10, 1);
    uint32_t begin = 0;
    uint32_t end = 0;
    ASSERT_TRUE(GetWorkStealingRange(r.ranges, 0, begin, end));
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 10u);
    ASSERT_TRUE(GetWorkStealingRange(r.ranges, 0, begin, end));
    ASSERT_TRUE(GetWorkStealingRange(r.ranges, 0, begin, end));
    EXPECT_EQ(begin, 20u);
    EXPECT_EQ(end, 25u);
    // A single job has nobody to steal from, so the fourth call fails and clears both outputs,
    // leaving an empty range.
    EXPECT_FALSE(GetWorkStealingRange(r.ranges, 0, begin, end));
    EXPECT_EQ(begin, 0u);
    EXPECT_EQ(end, 0u);
    // Asking again after the end stays finished.
    EXPECT_FALSE(GetWorkStealingRange(r.ranges, 0, begin, end));
}

TEST(WorkStealingRanges, AnEmptyJobTakesTheUpperHalfOfTheNextJobInCircularOrder)
{
    Ranges r(1000, 10, 4);
    uint32_t begin = 0;
    uint32_t end = 0;
    // Job 1 runs out of its 25 batches.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(GetWorkStealingRange(r.ranges, 1, begin, end));
    // Job 2 holds batches 50..74: the thief takes batch 62 and keeps 63..74.
    ASSERT_TRUE(GetWorkStealingRange(r.ranges, 1, begin, end));
    // The split is at (50 + 75) / 2 = 62. The victim's end drops to it, and the thief runs batch
    // 62 at once, elements 620 to 629, storing only the rest as its new range.
    EXPECT_EQ(begin, 620u);
    EXPECT_EQ(end, 630u);
    EXPECT_EQ(Next(r.ranges, 2), 50u);
    EXPECT_EQ(End(r.ranges, 2), 62u);
    EXPECT_EQ(Next(r.ranges, 1), 63u);
    EXPECT_EQ(End(r.ranges, 1), 75u);

    // The last job wraps around to job 0 once its own range is empty.
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(GetWorkStealingRange(r.ranges, 3, begin, end));
    ASSERT_TRUE(GetWorkStealingRange(r.ranges, 3, begin, end));
    // Job 0 still holds batches 0 to 24, so the split is at 25 / 2 = 12, which is element 120.
    EXPECT_EQ(begin, 120u);
}

// Managed code passes the job index: one outside the ranges takes nothing and
// leaves every batch to the real jobs.
TEST(WorkStealingRanges, AJobIndexOutsideTheRangesGetsNothing)
{
    Ranges r(1000, 10, 4);
    for (uint32_t job : {4u, 5u, 1000u, UINT32_MAX})
    {
        uint32_t begin = 7;
        uint32_t end = 7;
        EXPECT_FALSE(GetWorkStealingRange(r.ranges, job, begin, end)) << job;
        EXPECT_EQ(begin, 0u) << job;
        EXPECT_EQ(end, 0u) << job;
    }
    uint32_t taken = 0;
    uint32_t begin = 0;
    uint32_t end = 0;
    // Job 0 may drain everything by stealing, so only the total is checked, not which job took
    // what.
    for (uint32_t job = 0; job < 4; ++job)
        while (GetWorkStealingRange(r.ranges, job, begin, end))
            taken += end - begin;
    EXPECT_EQ(taken, 1000u);
}

// A job count of 0 still runs one index, so its table must hold that row.
TEST(WorkStealingRanges, NoJobsStillSizesTheOneRowInitialisationWrites)
{
    for (uint32_t length : {0u, 1000u})
    {
        EXPECT_EQ(WorkStealingRangesTableSize(length, 10, 0), WorkStealingRangesTableSize(length, 10, 1)) << length;
        Ranges r(length, 10, 0);
        uint32_t taken = 0;
        uint32_t begin = 0;
        uint32_t end = 0;
        while (GetWorkStealingRange(r.ranges, 0, begin, end))
            taken += end - begin;
        EXPECT_EQ(taken, length);
    }
}

TEST(WorkStealingRanges, PhasesSplitBatchCountsBeyondSixteenBits)
{
    const uint32_t batches = WorkStealingRanges::kBatchesPerPhase + 5;
    Ranges r(batches, 1, 2);
    ASSERT_EQ(r.ranges.phaseCount, 2u);
    EXPECT_EQ(End(r.ranges, 1, 0), WorkStealingRanges::kBatchesPerPhase);
    EXPECT_EQ(Next(r.ranges, 0, 1), 0u);
    // The second phase has 5 batches, numbered from 0 again: 5 / 2 = 2 for job 0, and batches 2 to
    // 4 for job 1.
    EXPECT_EQ(End(r.ranges, 0, 1), 2u);
    EXPECT_EQ(End(r.ranges, 1, 1), 5u);

    std::vector<uint8_t> seen(batches, 0);
    uint32_t begin = 0;
    uint32_t end = 0;
    // Job 0 alone must reach both phases and job 1's share by stealing. With a batch size of 1,
    // begin is also the batch index.
    while (GetWorkStealingRange(r.ranges, 0, begin, end))
        ++seen[begin];
    for (uint32_t i = 0; i < batches; ++i)
        ASSERT_EQ(seen[i], 1) << i;
}

TEST(WorkStealingRanges, ConcurrentJobsCoverEveryElementExactlyOnce)
{
    // 200003 is no multiple of 7: 28571 full batches cover 199997 elements, and the last batch
    // holds only 6.
    const uint32_t length = 200003;
    const uint32_t jobCount = 6;
    Ranges r(length, 7, jobCount);
    std::vector<std::atomic<uint8_t>> hits(length);
    std::vector<std::thread> threads;
    for (uint32_t job = 0; job < jobCount; ++job)
    {
        // The job index is captured by value because the loop changes it; the rest may be captured
        // by reference since the threads are joined before those locals go away.
        threads.emplace_back([&, job] {
            uint32_t begin = 0;
            uint32_t end = 0;
            while (GetWorkStealingRange(r.ranges, job, begin, end))
            {
                for (uint32_t i = begin; i < end; ++i)
                    hits[i].fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < length; ++i)
        wrong += hits[i].load() != 1;
    EXPECT_EQ(wrong, 0u);
}
