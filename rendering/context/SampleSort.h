#pragma once
// The parallel sort of render records on the job workers: below 256 records
// or without workers one job sorts the list, else a sample sort cuts sorted
// blocks of 256 records into at most 16 buckets and sorts those.

#include <cstddef>
#include <cstdint>

struct JobFence;

// What the sort knows of one kind of record. `sortRange` sorts a range in
// place (every level uses it); `goesBefore` cuts the sorted blocks into buckets.
struct SampleSortRecords
{
    size_t recordSize;
    void (*sortRange)(void* begin, void* end, const void* context);
    bool (*goesBefore)(const void* a, const void* b, const void* context);
};

struct SampleSortPlan
{
    bool parallel;
    uint32_t blockCount;
    uint32_t bucketCount;
};
SampleSortPlan PlanSampleSort(uint64_t recordCount, uint32_t workerCount);

// Schedules the sort of `count` records at `records` and sets `done` to its
// fence; the records and `context` must stay until it is done.
void ScheduleSampleSort(const SampleSortRecords& kind, void* records, uint64_t count, const void* context, JobFence& done);
