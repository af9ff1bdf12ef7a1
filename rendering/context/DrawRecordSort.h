#pragma once

#include <cstdint>

struct DrawSortCriteria;
struct DrawSortRecord;

// How a list is sorted: one job below 256 records or without workers, else a
// sample sort over blocks of 256 records and at most 16 buckets.
struct DrawRecordSortPlan
{
    bool parallel;
    uint32_t blockCount;
    uint32_t bucketCount;
};
DrawRecordSortPlan PlanDrawRecordSort(uint64_t recordCount, uint32_t workerCount);

// Sorts on the job workers and returns once the list is sorted.
void SortDrawRecords(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria);
