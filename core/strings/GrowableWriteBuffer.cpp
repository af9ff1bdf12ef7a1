/*
 * Manages the single block behind the write stream: Initialize allocates it, Grow enlarges it and
 * Destroy frees it under the stored label. Initialize and CopyConstruct overwrite the data
 * pointer, so call them on a buffer that holds no block.
 */
#include "core/strings/GrowableWriteBuffer.h"

#include <algorithm>

#include "core/memory/MemoryManager.h"

namespace
{
// Write aligns offsets, not addresses, so values are aligned in memory only up to this limit.
constexpr size_t kBufferAlignment = 64;
}

void GrowableWriteBuffer::Initialize(MemLabelId label, size_t initialCapacity, size_t growIncrement, bool doubling)
{
    m_Label = label;
    m_Data = static_cast<uint8_t*>(MemAllocate(initialCapacity, kBufferAlignment, label, AllocateOptions::None, __FILE__, __LINE__));
    m_Capacity = initialCapacity;
    m_Position = 0;
    m_GrowIncrement = growIncrement;
    m_Doubling = doubling ? 1 : 0;
}

void GrowableWriteBuffer::CopyConstruct(const GrowableWriteBuffer& other, MemLabelId label)
{
    Initialize(label, other.m_Capacity, other.m_GrowIncrement, other.m_Doubling == 1);
    m_Position = other.m_Position;
    if (m_Position != 0)
        std::memcpy(m_Data, other.m_Data, m_Position);
}

void GrowableWriteBuffer::Destroy()
{
    MemFree(m_Data, m_Label, __FILE__, __LINE__);
    m_Data = nullptr;
    m_Capacity = 0;
    m_Position = 0;
}

void GrowableWriteBuffer::ReportSizeOverflow()
{
    MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
}

void GrowableWriteBuffer::Grow(size_t start, size_t end)
{
    size_t capacity = m_Capacity + std::max<size_t>(end - start, m_GrowIncrement);
    if (m_Doubling == 1)
        capacity *= 2;
    // Alignment can push start past the old capacity. With capacity and position 10, alignment 64
    // and a small increment, start is 64 and end 128, but 10 + 64 is only 74.
    capacity = std::max(capacity, end);
    m_Data = static_cast<uint8_t*>(MemReallocate(m_Data, capacity, kBufferAlignment, m_Label, AllocateOptions::None, __FILE__, __LINE__));
    m_Capacity = capacity;
}
