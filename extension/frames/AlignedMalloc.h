#pragma once
// Pixel blocks aligned for the vector row functions.

#include <cstddef>

// Null for size 0, an alignment that is no power of two, a size too large to pad, or no memory.
void* alignedMalloc(size_t size, size_t alignment);
void alignedFree(void* pointer);
