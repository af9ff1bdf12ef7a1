#pragma once

#include <cstddef>

struct DrawSortCriteria;
struct DrawSortRecord;

// In-place, not stable: every level of the draw-record sort uses it.
void IntrosortDrawRecords(DrawSortRecord* begin, DrawSortRecord* end, const DrawSortCriteria& criteria);
