#pragma once
// Pixel blocks aligned for the vector row functions.

#include <cstddef>

// Null for size 0, an alignment that is no power of two, a size too large to pad, or no memory.
void* alignedMalloc(size_t size, size_t alignment);
void alignedFree(void* pointer);

// Where alignedMalloc takes its unaligned blocks: std::malloc unless replaced.
// A replacement hands out blocks std::free can take, or null; tests put in one
// that fails. Answers the one it replaces.
using BlockAllocator = void* (*)(size_t size);
BlockAllocator setBlockAllocator(BlockAllocator allocator);
