/*
 * Sorts an array of fixed-size records on the job workers through caller-supplied callbacks. A
 * small list is sorted in place by one job; a larger one is sampled on the calling thread and then
 * goes through four chained steps: choosing splitters, sorting and cutting blocks, gathering each
 * bucket into a second buffer, and copying the buckets back. The steps share one heap-allocated
 * SampleSortJob, and the fences between them keep a step from reading what the previous one is
 * still writing. The last step frees that job and its buffers.
 */
#include "rendering/context/SampleSort.h"

#include <algorithm>
#include <cstring>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"

namespace
{
    constexpr uint64_t kParallelSortMinimum = 256;
    constexpr uint32_t kBlockSize = 256;
    constexpr uint32_t kMaxBuckets = 16;
    constexpr uint32_t kSamplesPerBucket = 16;
    constexpr uint64_t kRecordsPerBucket = 64;

    // Owns samples, blockBucketEnds and output; begin and context belong to the caller and are
    // never freed here.
    struct SampleSortJob
    {
        SampleSortRecords kind;
        const void* context;
        uint8_t* samples; // kMaxBuckets * kSamplesPerBucket records
        // Running totals over all blocks: bucket j fills output from bucketEnds[j - 1], or 0 for
        // the first, up to bucketEnds[j].
        int32_t bucketEnds[kMaxBuckets];
        // Each value is an offset from the start of its own block, not from the start of the list.
        int32_t* blockBucketEnds; // blockCount rows of bucketCount
        uint8_t* output;
        uint8_t* begin;
        uint64_t count;
        int32_t blockCount;
        int32_t bucketCount;

        uint8_t* Record(uint8_t* base, uint64_t index) const { return base + index * kind.recordSize; }
        void Sort(uint8_t* first, uint64_t n) const { kind.sortRange(first, first + n * kind.recordSize, context); }
        // Records are moved as raw bytes, so their type must allow that, and the two ranges must
        // not overlap.
        void Copy(uint8_t* to, const uint8_t* from, uint64_t n) const
        {
            if (n != 0)
                std::memcpy(to, from, n * kind.recordSize);
        }
    };

    SampleSortJob* CreateSortJob(const SampleSortRecords& kind, void* records, uint64_t count, const void* context)
    {
        auto* job = static_cast<SampleSortJob*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(SampleSortJob), 16));
        // Leaves the three buffer pointers null, which is how they stay when one job sorts the
        // whole list.
        std::memset(static_cast<void*>(job), 0, sizeof(SampleSortJob));
        job->kind = kind;
        job->context = context;
        job->begin = static_cast<uint8_t*>(records);
        job->count = count;
        return job;
    }

    void FreeSortJob(SampleSortJob* job)
    {
        VISTREL_FREE(MemLabelId::TempJobAlloc, job->samples);
        VISTREL_FREE(MemLabelId::TempJobAlloc, job->blockBucketEnds);
        VISTREL_FREE(MemLabelId::TempJobAlloc, job->output);
        VISTREL_FREE(MemLabelId::TempJobAlloc, job);
    }

    void SortWholeList(void* userData)
    {
        auto* job = static_cast<SampleSortJob*>(userData);
        job->Sort(job->begin, job->count);
        FreeSortJob(job);
    }

    // Sorts the samples and keeps one splitter per bucket at the start of the area.
    void ChooseSplitters(void* userData)
    {
        auto* job = static_cast<SampleSortJob*>(userData);
        const uint32_t buckets = uint32_t(job->bucketCount);
        const uint32_t sampleCount = kSamplesPerBucket * buckets;
        job->Sort(job->samples, sampleCount);
        // Reducing in place works because each source lies ahead of its target: with 5 buckets and
        // 80 samples, records 15, 31, 47, 63 and 79 move to 0 to 4.
        for (uint32_t j = 0; j < buckets; ++j)
            job->Copy(job->Record(job->samples, j), job->Record(job->samples, (j + 1) * (sampleCount - 1) / buckets), 1);
    }

    void SortBlock(void* userData, uint32_t block)
    {
        auto* job = static_cast<SampleSortJob*>(userData);
        uint8_t* first = job->Record(job->begin, uint64_t(block) * kBlockSize);
        const int32_t size = int32_t(std::min<uint64_t>(kBlockSize, job->count - uint64_t(block) * kBlockSize));
        job->Sort(first, uint64_t(size));
        const uint32_t buckets = uint32_t(job->bucketCount);
        int32_t* ends = job->blockBucketEnds + uint64_t(block) * buckets;
        // Buckets that no splitter closes end at the block's size. The last bucket always does,
        // since the cursor stops before its splitter.
        std::fill(ends, ends + buckets, size);
        uint32_t cursor = 0;
        // A record equal to a splitter stays in the lower bucket, and one record can close several
        // buckets. With splitters 10, 20, 30 and the block 5, 10, 25, 40 the ends are 2, 2, 3, 4,
        // so the second bucket is empty. This needs goesBefore to agree with the order sortRange
        // produces.
        for (int32_t i = 0; i < size && cursor < buckets - 1; ++i)
            while (cursor < buckets - 1 && job->kind.goesBefore(job->Record(job->samples, cursor), job->Record(first, uint64_t(i)), job->context))
                ends[cursor++] = i;
    }

    // Runs once after all blocks are cut, because a bucket's place in the output depends on its
    // share of every block.
    void CombineBucketSizes(void* userData)
    {
        auto* job = static_cast<SampleSortJob*>(userData);
        int32_t total = 0;
        for (int32_t j = 0; j < job->bucketCount; ++j)
        {
            for (int32_t b = 0; b < job->blockCount; ++b)
            {
                const int32_t* ends = job->blockBucketEnds + b * job->bucketCount;
                total += ends[j] - (j == 0 ? 0 : ends[j - 1]);
            }
            job->bucketEnds[j] = total;
        }
    }

    // Buckets write disjoint ranges of output, so they can run in parallel without locks, while
    // the sorted blocks are only read.
    void GatherAndSortBucket(void* userData, uint32_t bucket)
    {
        auto* job = static_cast<SampleSortJob*>(userData);
        const uint64_t start = bucket == 0 ? 0 : uint64_t(job->bucketEnds[bucket - 1]);
        uint64_t out = start;
        for (int32_t b = 0; b < job->blockCount; ++b)
        {
            const int32_t* ends = job->blockBucketEnds + b * job->bucketCount;
            const uint64_t from = bucket == 0 ? 0 : uint64_t(ends[bucket - 1]);
            const uint64_t n = uint64_t(ends[bucket]) - from;
            job->Copy(job->Record(job->output, out), job->Record(job->begin, uint64_t(b) * kBlockSize + from), n);
            out += n;
        }
        // The pieces from different blocks are each sorted but merely joined end to end, so the
        // bucket needs its own sort. Buckets already follow one another in order, so no merge
        // comes after it.
        job->Sort(job->Record(job->output, start), out - start);
    }

    // The copy back is split by bucket so that it does not run on one thread.
    void CopyBucketBack(void* userData, uint32_t bucket)
    {
        // Positions are the same in both buffers. Writing over the list is possible only now, when
        // no bucket still gathers from it.
        auto* job = static_cast<SampleSortJob*>(userData);
        const uint64_t from = bucket == 0 ? 0 : uint64_t(job->bucketEnds[bucket - 1]);
        job->Copy(job->Record(job->begin, from), job->Record(job->output, from), uint64_t(job->bucketEnds[bucket]) - from);
    }

    void FreeSortJobData(void* userData)
    {
        FreeSortJob(static_cast<SampleSortJob*>(userData));
    }

    void ScheduleParallelSort(SampleSortJob* job, const SampleSortPlan& plan, JobFence& done)
    {
        const uint64_t count = job->count;
        const size_t size = job->kind.recordSize;
        job->blockCount = int32_t(plan.blockCount);
        job->bucketCount = int32_t(plan.bucketCount);
        const uint32_t sampleCount = kSamplesPerBucket * plan.bucketCount;
        job->samples = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sampleCount * size, 16));
        // Samples are taken before any job is kicked, since the blocks are later sorted in place;
        // the records must therefore be filled in when this is called. For 1000 records and 80
        // samples the indices run evenly from 12 to 999.
        for (uint32_t i = 0; i < sampleCount; ++i)
            job->Copy(job->Record(job->samples, i), job->Record(job->begin, (i + 1) * (count - 1) / sampleCount), 1);
        job->output = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, count * size, 16));
        job->blockBucketEnds = static_cast<int32_t*>(
            VISTREL_MALLOC(MemLabelId::TempJobAlloc, sizeof(int32_t) * plan.blockCount * plan.bucketCount));

        JobBatch batch;
        JobFence sampled, blocksSorted, bucketsSorted;
        JobBatchScheduleJob(batch, sampled, ChooseSplitters, job, JobFence());
        JobBatchScheduleParallelJob(batch, blocksSorted, SortBlock, job, plan.blockCount, CombineBucketSizes, sampled);
        JobBatchScheduleParallelJob(batch, bucketsSorted, GatherAndSortBucket, job, plan.bucketCount, nullptr, blocksSorted);
        JobBatchScheduleParallelJob(batch, done, CopyBucketBack, job, plan.bucketCount, FreeSortJobData, bucketsSorted);
        // From here the jobs may run and free the job, so nothing may read it afterwards.
        JobBatchKick(batch);
    }
}

SampleSortPlan PlanSampleSort(uint64_t recordCount, uint32_t workerCount)
{
    if (recordCount < kParallelSortMinimum || workerCount == 0)
        return { false, 1, 1 };
    // Capping the worker count before adding one keeps the sum from overflowing. With 4 workers,
    // 1000 records give min(5, 16) = 5 buckets and 4 blocks, the last holding 232 records; with 8
    // workers, 300 records give min(9, 5) = 5 buckets and 2 blocks.
    const uint64_t buckets = std::min<uint64_t>(std::min(workerCount, kMaxBuckets - 1) + 1, (recordCount + kRecordsPerBucket - 1) / kRecordsPerBucket);
    return { true, uint32_t((recordCount + kBlockSize - 1) / kBlockSize), uint32_t(buckets) };
}

// An empty list still schedules one job, which calls sortRange with equal begin and end, so `done`
// is set on both paths.
void ScheduleSampleSort(const SampleSortRecords& kind, void* records, uint64_t count, const void* context, JobFence& done)
{
    SampleSortJob* job = CreateSortJob(kind, records, count, context);
    const SampleSortPlan plan = PlanSampleSort(count, GetJobWorkerCount());
    if (plan.parallel)
        ScheduleParallelSort(job, plan, done);
    else
        ScheduleJob(done, SortWholeList, job);
}
