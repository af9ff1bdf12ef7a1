/*
 * Pads each request to fit an aligned address and a back-reference, so alignedFree needs only the
 * pointer.
 */
#include "extension/frames/AlignedMalloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
void* SystemBlock(size_t size)
{
    return std::malloc(size);
}

std::atomic<BlockAllocator> s_BlockAllocator{&SystemBlock};
}  // namespace

BlockAllocator setBlockAllocator(BlockAllocator allocator)
{
    return s_BlockAllocator.exchange(allocator);
}

// The block's own address sits in the 8 bytes before the aligned pointer.
void* alignedMalloc(size_t size, size_t alignment)
{
    if (size == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // Otherwise the padded sum could wrap round to a tiny block.
    if (size > std::numeric_limits<size_t>::max() - alignment - 7)
        return nullptr;
    void* block = s_BlockAllocator.load()(size + alignment + 7);
    if (block == nullptr)
        return nullptr;
    // Rounding down drops at most alignment - 1, leaving at least 8 bytes in front: block 0x1000
    // at alignment 16 gives 0x1017, then 0x1010.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + alignment + 7) & ~uintptr_t(alignment - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - 8), &block, sizeof block);
    return reinterpret_cast<void*>(aligned);
}

void alignedFree(void* pointer)
{
    if (pointer == nullptr)
        return;
    void* block;
    // Copied bytewise, since an alignment below 8 can leave the slot misaligned for a pointer.
    std::memcpy(&block, static_cast<char*>(pointer) - 8, sizeof block);
    std::free(block);
}
