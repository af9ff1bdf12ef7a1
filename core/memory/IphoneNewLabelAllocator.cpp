#include "core/memory/IphoneNewLabelAllocator.h"

#include <cstdlib>
#include <cstring>

#include "core/memory/EndedAllocators.h"
#include "core/memory/SystemHeap.h"

void* IphoneNewLabelAllocator::Allocate(size_t size, size_t alignment)
{
    if (alignment <= 8)
        return malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* IphoneNewLabelAllocator::Reallocate(void* pointer, size_t size, size_t alignment)
{
    if (size == 0 || alignment <= 8)
        return realloc(pointer, size);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size) != 0)
        return nullptr;
    if (pointer != nullptr)
    {
        const size_t oldSize = SystemHeapBlockSize(pointer);
        memcpy(block, pointer, oldSize < size ? oldSize : size);
        if (oldSize > 0)
            free(pointer);
    }
    return block;
}

void IphoneNewLabelAllocator::Deallocate(void* pointer)
{
    free(pointer);
}

bool IphoneNewLabelAllocator::Owns(const void* pointer) const
{
    // Without the sanitizer the system heap cannot refuse a block of another
    // heap, and may fault reading it: the blocks of ended allocators are theirs.
    return FindEndedAllocatorOf(pointer) == nullptr && SystemHeapBlockSize(pointer) > 0;
}

size_t IphoneNewLabelAllocator::BlockSize(const void* pointer) const
{
    return SystemHeapBlockSize(pointer);
}
