#include "core/memory/MemoryManager.h"

#include <malloc.h>
#include <cstdlib>
#include <cstring>

// First cut: every label is served by the system heap. The labelled allocators
// replace this behind the same entry points.

namespace
{
size_t RaisedAlignment(size_t alignment)
{
    return ((alignment - 1) | 15) + 1;
}

void* SystemAllocate(size_t size, size_t alignment)
{
    void* block = nullptr;
    if (posix_memalign(&block, RaisedAlignment(alignment), size == 0 ? 1 : size) != 0)
        return nullptr;
    return block;
}
}

void EnsureMemoryManager() {}
void MemoryManagerOnThreadExit() {}

void* MemAllocate(size_t size, size_t alignment, MemLabelId, AllocateOptions options, const char*, int32_t)
{
    void* block = SystemAllocate(size, alignment);
    if (block == nullptr && !HasOption(options, AllocateOptions::ReturnNullIfOutOfMemory))
        abort();
    return block;
}

void* MemAllocateLabeled(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line)
{
    return MemAllocate(size, alignment, label, AllocateOptions::None, file, line);
}

void* MemAllocateLabeledPtr(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line)
{
    return MemAllocate(size, alignment, label, AllocateOptions::None, file, line);
}

void* MemAllocateZeroed(size_t count, size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return nullptr;
    void* block = MemAllocate(total, alignment, label, options, file, line);
    if (block != nullptr)
        memset(block, 0, total);
    return block;
}

void* MemReallocate(void* pointer, size_t newSize, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    if (pointer == nullptr)
        return MemAllocate(newSize, alignment, label, options, file, line);
    if (newSize == 0)
    {
        free(pointer);
        return nullptr;
    }
    void* block = MemAllocate(newSize, alignment, label, options, file, line);
    if (block == nullptr)
        return nullptr;
    const size_t oldSize = malloc_usable_size(pointer);
    memcpy(block, pointer, oldSize < newSize ? oldSize : newSize);
    free(pointer);
    return block;
}

void MemFree(void* pointer, MemLabelId, const char*, int32_t)
{
    free(pointer);
}

void MemFreeLabeled(void* pointer, MemLabelId, size_t, const char*, int32_t) noexcept
{
    free(pointer);
}

bool MemLabelsShareAllocator(const void*, MemLabelId, MemLabelId)
{
    return true;
}
