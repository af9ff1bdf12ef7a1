#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/MemLabelId.h"

// Variable-size items from one buffer in first-in, first-out order. Freed
// space returns only once every older item is freed as well. Not thread-safe.
class RingBufferAllocator
{
public:
    static constexpr uint16_t kMagic = 0xABCD;
    static constexpr size_t kHeaderSize = 8;

    RingBufferAllocator(uint32_t capacity, MemLabelId label);
    ~RingBufferAllocator();
    RingBufferAllocator(const RingBufferAllocator&) = delete;
    RingBufferAllocator& operator=(const RingBufferAllocator&) = delete;

    void* Allocate(size_t size);
    void Free(void* pointer);
    bool IsEmpty();

    uint32_t GetCapacity() const { return m_Capacity; }

private:
    struct ItemHeader;

    void Reclaim(bool force);
    uint32_t OffsetOf(const ItemHeader* item) const;
    ItemHeader* ItemAt(uint32_t offset) const;

    ItemHeader* m_Head = nullptr;
    ItemHeader* m_Tail = nullptr;
    uint8_t* m_Buffer;
    uint32_t m_Capacity;
    MemLabelId m_Label;
};
