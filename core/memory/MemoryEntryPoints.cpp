#include <cstring>

#include "core/memory/MemoryManager.h"

void* MemAllocate(size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    return GetMemoryManager().Allocate(size, alignment, label, options, file, line);
}

void* MemAllocateLabeled(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line)
{
    return GetMemoryManager().Allocate(size, alignment, label, AllocateOptions::None, file, line);
}

void* MemAllocateLabeledPtr(size_t size, MemLabelId label, size_t alignment, const char* file, int32_t line)
{
    return GetMemoryManager().Allocate(size, alignment, label, AllocateOptions::None, file, line);
}

void* MemAllocateZeroed(size_t count, size_t size, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
    {
        MemoryManager::ReportAllocationSizeOverflow(options);
        return nullptr;
    }
    void* block = GetMemoryManager().Allocate(total, alignment, label, options, file, line);
    if (block != nullptr)
        memset(block, 0, total);
    return block;
}

void* MemReallocate(void* pointer, size_t newSize, size_t alignment, MemLabelId label, AllocateOptions options, const char* file, int32_t line)
{
    return GetMemoryManager().Reallocate(pointer, newSize, alignment, label, options, file, line);
}

void MemFree(void* pointer, MemLabelId label, const char* file, int32_t line)
{
    GetMemoryManager().Deallocate(pointer, label, file, line);
}

void MemFreeLabeled(void* pointer, MemLabelId label, size_t, const char* file, int32_t line) noexcept
{
    GetMemoryManager().Deallocate(pointer, label, file, line);
}

bool MemLabelsShareAllocator(const void* pointer, MemLabelId owner, MemLabelId receiver)
{
    if (pointer == nullptr || owner == receiver)
        return true;
    const MemoryManager& manager = GetMemoryManager();
    return manager.GetAllocator(owner) == manager.GetAllocator(receiver);
}

void MemoryManagerOnThreadExit()
{
    GetMemoryManager().OnThreadExit();
}
