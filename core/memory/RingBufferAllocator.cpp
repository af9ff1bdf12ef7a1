#include "core/memory/RingBufferAllocator.h"

#include "core/memory/MemoryManager.h"

struct RingBufferAllocator::ItemHeader
{
    uint16_t magic;
    uint8_t freed;
    uint8_t wrapped; // the next item was placed at the buffer start
    uint32_t length; // including this header, a multiple of 4
};

RingBufferAllocator::RingBufferAllocator(uint32_t capacity, MemLabelId label)
    : m_Capacity((capacity + 3) & ~3u), m_Label(label)
{
    static_assert(sizeof(ItemHeader) == kHeaderSize);
    m_Buffer = static_cast<uint8_t*>(VISTREL_MALLOC_ALIGNED(label, m_Capacity, 16));
}

RingBufferAllocator::~RingBufferAllocator()
{
    Reclaim(true);
    VISTREL_FREE(m_Label, m_Buffer);
}

uint32_t RingBufferAllocator::OffsetOf(const ItemHeader* item) const
{
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(item) - m_Buffer);
}

RingBufferAllocator::ItemHeader* RingBufferAllocator::ItemAt(uint32_t offset) const
{
    return reinterpret_cast<ItemHeader*>(m_Buffer + offset);
}

void RingBufferAllocator::Reclaim(bool force)
{
    while (m_Tail != nullptr && (force || m_Tail->freed))
    {
        if (m_Tail == m_Head)
        {
            m_Head = nullptr;
            m_Tail = nullptr;
            return;
        }
        m_Tail = m_Tail->wrapped ? ItemAt(0) : ItemAt(OffsetOf(m_Tail) + m_Tail->length);
    }
}

void* RingBufferAllocator::Allocate(size_t size)
{
    Reclaim(false);
    if (size > m_Capacity)
        return nullptr;
    // Lengths and ends stay in 64 bits: near 4 GiB they would wrap to a few bytes, and
    // the item would run past the buffer's end or under the items after it.
    const uint64_t length = (size + kHeaderSize + 3) & ~size_t{3};
    uint32_t offset;
    bool found = false;
    if (m_Tail == nullptr)
    {
        offset = 0;
        found = length <= m_Capacity;
    }
    else
    {
        const uint64_t afterHead = uint64_t{OffsetOf(m_Head)} + m_Head->length;
        const uint32_t tail = OffsetOf(m_Tail);
        if (afterHead <= tail)
        {
            // The free space lies between the head and the tail.
            offset = static_cast<uint32_t>(afterHead);
            found = afterHead + length <= tail;
        }
        else if (afterHead + length <= m_Capacity)
        {
            offset = static_cast<uint32_t>(afterHead);
            found = true;
        }
        else
        {
            offset = 0;
            found = length <= tail;
        }
    }
    if (!found)
        return nullptr;

    ItemHeader* item = ItemAt(offset);
    *item = {kMagic, 0, 0, static_cast<uint32_t>(length)};
    if (m_Tail == nullptr)
        m_Tail = item;
    else if (offset == 0)
        m_Head->wrapped = 1;
    m_Head = item;
    return reinterpret_cast<uint8_t*>(item) + kHeaderSize;
}

void RingBufferAllocator::Free(void* pointer)
{
    if (pointer == nullptr)
        return;
    reinterpret_cast<ItemHeader*>(static_cast<uint8_t*>(pointer) - kHeaderSize)->freed = 1;
}

bool RingBufferAllocator::IsEmpty()
{
    Reclaim(false);
    return m_Tail == nullptr;
}
