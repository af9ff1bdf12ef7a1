/*
 * Wraps the typed introsort and comparison in void-pointer callbacks, so that the untyped sample
 * sort can run them on job workers over raw record memory.
 */
#include "rendering/context/DrawRecordSort.h"

#include "core/jobs/JobSystem.h"
#include "rendering/context/DrawRecordIntrosort.h"
#include "rendering/context/DrawSortRecord.h"
#include "rendering/context/SampleSort.h"

namespace
{
    void SortRange(void* begin, void* end, const void* context)
    {
        IntrosortDrawRecords(static_cast<DrawSortRecord*>(begin), static_cast<DrawSortRecord*>(end), *static_cast<const DrawSortCriteria*>(context));
    }

    bool GoesBefore(const void* a, const void* b, const void* context)
    {
        return DrawSortRecordGoesBefore(*static_cast<const DrawSortRecord*>(a), *static_cast<const DrawSortRecord*>(b),
                                        *static_cast<const DrawSortCriteria*>(context));
    }

    constexpr SampleSortRecords kDrawRecords{ sizeof(DrawSortRecord), SortRange, GoesBefore };
}

void SortDrawRecords(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria)
{
    // The wait has to come before the return: the scheduled sort holds the address of criteria and
    // works in the caller's array.
    JobFence done;
    ScheduleSampleSort(kDrawRecords, begin, uint64_t(end - begin), &criteria, done);
    WaitForFence(done);
}
