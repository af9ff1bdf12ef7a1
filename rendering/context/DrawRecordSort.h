#pragma once

struct DrawSortCriteria;
struct DrawSortRecord;

// Sorts on the job workers (the sample sort of SampleSort.h, the introsort at
// every level) and returns once the list is sorted.
void SortDrawRecords(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria);
