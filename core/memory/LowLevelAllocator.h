#pragma once

#include <cstddef>

// Counted access to the system heap (16-byte aligned blocks).
class LowLevelAllocator
{
public:
    static void* Allocate(size_t size);
    static void* Reallocate(void* pointer, size_t size);
    static void Free(void* pointer);
    // Zero-filled count * size bytes; null (and a report) when the product overflows.
    static void* AllocateZeroed(size_t count, size_t size);
};
