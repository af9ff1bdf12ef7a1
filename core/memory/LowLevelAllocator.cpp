#include "core/memory/LowLevelAllocator.h"

#include <cstdlib>
#include <cstring>

#include "core/log/Log.h"

void* LowLevelAllocator::Allocate(size_t size)
{
    return malloc(size);
}

void* LowLevelAllocator::Reallocate(void* pointer, size_t size)
{
    return realloc(pointer, size);
}

void LowLevelAllocator::Free(void* pointer)
{
    if (pointer != nullptr)
        free(pointer);
}

void* LowLevelAllocator::AllocateZeroed(size_t count, size_t size)
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
    {
        LogFormat(kLogError | kLogFatal, "Overflow in memory allocator.");
        return nullptr;
    }
    void* block = malloc(total);
    if (block != nullptr)
        memset(block, 0, total);
    return block;
}
