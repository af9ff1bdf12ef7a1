#include "core/memory/DebugAllocator.h"

#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "core/memory/SystemHeap.h"

namespace
{
// The 16 bytes before the data.
struct DebugBlockHeader
{
    uint64_t size;
    uint16_t dataOffset;
    uint16_t slack; // mapping length minus size
    uint32_t magic;
};
static_assert(sizeof(DebugBlockHeader) == 16);

DebugBlockHeader* HeaderOf(const void* data)
{
    return reinterpret_cast<DebugBlockHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) - sizeof(DebugBlockHeader));
}
}

DebugAllocator::DebugAllocator(const char* name, GuardMode guardMode)
    : BaseAllocator(name, false), m_PageSize(static_cast<size_t>(getpagesize())), m_GuardMode(guardMode)
{
}

uint32_t DebugAllocator::BlockMagic() const
{
    // Debug allocators of an ended manager live on beside the next one's.
    return kMagic ^ GetAllocatorIdentifier();
}

DebugAllocator::GuardMode DebugAllocator::GuardModeFromArgument(const char* value)
{
    if (value != nullptr && value[0] == '0')
        return kGuardNone;
    if (value != nullptr && value[0] == '1')
        return kGuardReadOnly;
    return kGuardNoAccess;
}

void* DebugAllocator::Allocate(size_t size, size_t alignment)
{
    // Near the address limit the mapping's length would wrap to a few pages.
    size_t length = 0;
    if (__builtin_add_overflow(size, alignment + 2 * m_PageSize + 15, &length))
        return nullptr;
    length &= ~(m_PageSize - 1);
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    auto* start = static_cast<uint8_t*>(mapping);
    uint8_t* guardPage = start + length - m_PageSize;
    const uintptr_t dataAddress = (reinterpret_cast<uintptr_t>(guardPage) - size) & ~(alignment - 1);
    auto* data = reinterpret_cast<uint8_t*>(dataAddress);
    if (alignment > m_PageSize)
    {
        // Whole spare pages lie before the header and between the block and
        // the guard page: give them back, so that the header's 16-bit
        // distances hold, and guard the page right after the block.
        auto* keptStart = reinterpret_cast<uint8_t*>((dataAddress - sizeof(DebugBlockHeader)) & ~(m_PageSize - 1));
        auto* keptGuard = reinterpret_cast<uint8_t*>((dataAddress + size + m_PageSize - 1) & ~(m_PageSize - 1));
        uint8_t* keptEnd = keptGuard + m_PageSize;
        if (keptStart != start)
            munmap(start, static_cast<size_t>(keptStart - start));
        if (keptEnd != start + length)
            munmap(keptEnd, static_cast<size_t>(start + length - keptEnd));
        start = keptStart;
        length = static_cast<size_t>(keptEnd - keptStart);
        guardPage = keptGuard;
    }
    if (m_GuardMode == kGuardNoAccess)
    {
        mprotect(guardPage, m_PageSize, PROT_NONE);
        madvise(guardPage, m_PageSize, MADV_DONTNEED);
    }
    else if (m_GuardMode == kGuardReadOnly)
    {
        mprotect(guardPage, m_PageSize, PROT_READ);
    }
    *HeaderOf(data) = {size, static_cast<uint16_t>(data - start), static_cast<uint16_t>(length - size), BlockMagic()};

    std::lock_guard<Mutex> lock(m_Mutex);
    RegisterAllocation(size, length - size, length);
    return data;
}

void* DebugAllocator::Reallocate(void* pointer, size_t size, size_t alignment)
{
    void* block = Allocate(size, alignment);
    if (block != nullptr && pointer != nullptr)
    {
        const size_t oldSize = BlockSize(pointer);
        memcpy(block, pointer, oldSize < size ? oldSize : size);
        Deallocate(pointer);
    }
    return block;
}

void DebugAllocator::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    DebugBlockHeader* header = HeaderOf(pointer);
    header->magic = 0;
    const size_t size = header->size;
    const size_t length = size + header->slack;
    uint8_t* start = static_cast<uint8_t*>(pointer) - header->dataOffset;
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        RegisterDeallocation(size, length - size, length);
    }
    munmap(start, length);
}

bool DebugAllocator::Owns(const void* pointer) const
{
    // The magic sits before the pointer, where a sanitizer's heap keeps a
    // guard zone or nothing mapped.
    if (IsSanitizerHeapBlock(pointer))
        return false;
    return pointer != nullptr && HeaderOf(pointer)->magic == BlockMagic();
}

size_t DebugAllocator::BlockSize(const void* pointer) const
{
    return pointer == nullptr ? 0 : HeaderOf(pointer)->size;
}
