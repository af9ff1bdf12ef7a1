#pragma once
// The smallest and largest of an index array, alone or while copying it: the
// range checks and vertex ranges of every index write, kept at copy speed.

#include <cstdint>

struct IndexRange
{
    // UINT32_MAX and 0 for no indices.
    uint32_t lowest = UINT32_MAX;
    uint32_t highest = 0;
};

// `indices` holds `count` 16-bit or 32-bit indices, at any alignment.
IndexRange FindIndexRange(const void* indices, bool sixteenBit, uint32_t count);
// How many indices FindIndexRange has read on this thread: the work a check of
// stored ranges did, which tests compare with the data's size.
uint64_t IndicesRangedOnThisThread();
// Copies `count` indices of one width and returns their range.
IndexRange CopyIndicesFindingRange(void* destination, const void* source, bool sixteenBit, uint32_t count);
