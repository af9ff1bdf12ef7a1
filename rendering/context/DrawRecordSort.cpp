#include "rendering/context/DrawRecordSort.h"

#include <algorithm>
#include <cstring>

#include "core/jobs/JobBatch.h"
#include "core/jobs/JobSystem.h"
#include "core/memory/MemoryManager.h"
#include "rendering/context/DrawRecordIntrosort.h"
#include "rendering/context/DrawSortRecord.h"

namespace
{
    constexpr uint64_t kParallelSortMinimum = 256;
    constexpr uint32_t kBlockSize = 256;
    constexpr uint32_t kMaxBuckets = 16;
    constexpr uint32_t kSamplesPerBucket = 16;
    constexpr uint64_t kRecordsPerBucket = 64;

    struct DrawRecordSortJob
    {
        DrawSortRecord samples[kMaxBuckets * kSamplesPerBucket];
        int32_t bucketEnds[kMaxBuckets];
        int32_t* blockBucketEnds; // blockCount rows of bucketCount
        DrawSortRecord* output;
        DrawSortRecord* begin;
        DrawSortRecord* end;
        int32_t blockCount;
        int32_t bucketCount;
        DrawSortCriteria criteria;
    };

    DrawRecordSortJob* CreateSortJob(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria)
    {
        auto* job = static_cast<DrawRecordSortJob*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, sizeof(DrawRecordSortJob), 16));
        std::memset(static_cast<void*>(job), 0, sizeof(DrawRecordSortJob));
        for (DrawSortRecord& sample : job->samples)
        {
            sample.sortingKey = 0x80008000u;
            sample.sortingGroup = kNoSortingGroup;
        }
        job->begin = begin;
        job->end = end;
        job->criteria = criteria;
        return job;
    }

    void FreeSortJob(DrawRecordSortJob* job)
    {
        VISTREL_FREE(MemLabelId::TempJobAlloc, job->blockBucketEnds);
        VISTREL_FREE(MemLabelId::TempJobAlloc, job->output);
        VISTREL_FREE(MemLabelId::TempJobAlloc, job);
    }

    void SortWholeList(void* userData)
    {
        auto* job = static_cast<DrawRecordSortJob*>(userData);
        IntrosortDrawRecords(job->begin, job->end, job->criteria);
        FreeSortJob(job);
    }

    // Sorts the samples and keeps one splitter per bucket at the start of the area.
    void ChooseSplitters(void* userData)
    {
        auto* job = static_cast<DrawRecordSortJob*>(userData);
        const uint32_t buckets = uint32_t(job->bucketCount);
        const uint32_t sampleCount = kSamplesPerBucket * buckets;
        IntrosortDrawRecords(job->samples, job->samples + sampleCount, job->criteria);
        for (uint32_t j = 0; j < buckets; ++j)
            job->samples[j] = job->samples[(j + 1) * (sampleCount - 1) / buckets];
    }

    void SortBlock(void* userData, uint32_t block)
    {
        auto* job = static_cast<DrawRecordSortJob*>(userData);
        DrawSortRecord* first = job->begin + uint64_t(block) * kBlockSize;
        const int32_t size = int32_t(std::min<uint64_t>(kBlockSize, uint64_t(job->end - first)));
        IntrosortDrawRecords(first, first + size, job->criteria);
        const uint32_t buckets = uint32_t(job->bucketCount);
        int32_t* ends = job->blockBucketEnds + uint64_t(block) * buckets;
        std::fill(ends, ends + buckets, size);
        uint32_t cursor = 0;
        for (int32_t i = 0; i < size && cursor < buckets - 1; ++i)
            while (cursor < buckets - 1 && DrawSortRecordGoesBefore(job->samples[cursor], first[i], job->criteria))
                ends[cursor++] = i;
    }

    void CombineBucketSizes(void* userData)
    {
        auto* job = static_cast<DrawRecordSortJob*>(userData);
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

    void GatherAndSortBucket(void* userData, uint32_t bucket)
    {
        auto* job = static_cast<DrawRecordSortJob*>(userData);
        DrawSortRecord* const start = job->output + (bucket == 0 ? 0 : job->bucketEnds[bucket - 1]);
        DrawSortRecord* out = start;
        for (int32_t b = 0; b < job->blockCount; ++b)
        {
            const int32_t* ends = job->blockBucketEnds + b * job->bucketCount;
            const DrawSortRecord* block = job->begin + int64_t(b) * kBlockSize;
            const int32_t from = bucket == 0 ? 0 : ends[bucket - 1];
            out = std::copy(block + from, block + ends[bucket], out);
        }
        IntrosortDrawRecords(start, out, job->criteria);
    }

    // The copy back is split by bucket so that it does not run on one thread.
    void CopyBucketBack(void* userData, uint32_t bucket)
    {
        auto* job = static_cast<DrawRecordSortJob*>(userData);
        const int32_t from = bucket == 0 ? 0 : job->bucketEnds[bucket - 1];
        std::copy(job->output + from, job->output + job->bucketEnds[bucket], job->begin + from);
    }

    void FreeSortJobData(void* userData)
    {
        FreeSortJob(static_cast<DrawRecordSortJob*>(userData));
    }

    void ScheduleSampleSort(DrawRecordSortJob* job, const DrawRecordSortPlan& plan, JobFence& done)
    {
        const uint64_t count = uint64_t(job->end - job->begin);
        job->blockCount = int32_t(plan.blockCount);
        job->bucketCount = int32_t(plan.bucketCount);
        const uint32_t sampleCount = kSamplesPerBucket * plan.bucketCount;
        for (uint32_t i = 0; i < sampleCount; ++i)
            job->samples[i] = job->begin[(i + 1) * (count - 1) / sampleCount];
        job->output = static_cast<DrawSortRecord*>(VISTREL_MALLOC_ALIGNED(MemLabelId::TempJobAlloc, count * sizeof(DrawSortRecord), 16));
        job->blockBucketEnds = static_cast<int32_t*>(
            VISTREL_MALLOC(MemLabelId::TempJobAlloc, sizeof(int32_t) * plan.blockCount * plan.bucketCount));

        JobBatch batch;
        JobFence sampled, blocksSorted, bucketsSorted;
        JobBatchScheduleJob(batch, sampled, ChooseSplitters, job, JobFence());
        JobBatchScheduleParallelJob(batch, blocksSorted, SortBlock, job, plan.blockCount, CombineBucketSizes, sampled);
        JobBatchScheduleParallelJob(batch, bucketsSorted, GatherAndSortBucket, job, plan.bucketCount, nullptr, blocksSorted);
        JobBatchScheduleParallelJob(batch, done, CopyBucketBack, job, plan.bucketCount, FreeSortJobData, bucketsSorted);
        JobBatchKick(batch);
    }
}

DrawRecordSortPlan PlanDrawRecordSort(uint64_t recordCount, uint32_t workerCount)
{
    if (recordCount < kParallelSortMinimum || workerCount == 0)
        return { false, 1, 1 };
    const uint64_t buckets = std::min<uint64_t>(std::min(workerCount, kMaxBuckets - 1) + 1, (recordCount + kRecordsPerBucket - 1) / kRecordsPerBucket);
    return { true, uint32_t((recordCount + kBlockSize - 1) / kBlockSize), uint32_t(buckets) };
}

void SortDrawRecords(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria)
{
    DrawRecordSortJob* job = CreateSortJob(begin, end, criteria);
    const DrawRecordSortPlan plan = PlanDrawRecordSort(uint64_t(end - begin), GetJobWorkerCount());
    JobFence done;
    if (plan.parallel)
        ScheduleSampleSort(job, plan, done);
    else
        ScheduleJob(done, SortWholeList, job);
    WaitForFence(done);
}
