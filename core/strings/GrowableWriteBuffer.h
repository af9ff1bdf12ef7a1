#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory/MemLabelId.h"

// A byte stream that grows as aligned values are appended (recorded command buffers).
class GrowableWriteBuffer
{
public:
    void Initialize(MemLabelId label, size_t initialCapacity, size_t growIncrement, bool doubling);
    // A copy of other's written bytes in a block of other's capacity under `label`.
    void CopyConstruct(const GrowableWriteBuffer& other, MemLabelId label);
    void Destroy();

    // Writes `size` bytes at the position rounded up to `alignment`; the position
    // then advances by the size rounded up to the alignment.
    void Write(const void* value, size_t size, size_t alignment)
    {
        const size_t start = RoundUp(m_Position, alignment);
        const size_t rounded = RoundUp(size, alignment);
        size_t end = 0;
        if (start < m_Position || rounded < size || __builtin_add_overflow(start, rounded, &end))
        {
            ReportSizeOverflow();
            return;
        }
        if (end > m_Capacity)
            Grow(start, end);
        std::memcpy(m_Data + start, value, size);
        m_Position = end;
    }
    template<typename T>
    void WriteValue(const T& value)
    {
        Write(&value, sizeof(T), alignof(T));
    }

    // capacity += max(end - start, increment), doubled when doubling is on, at least `end`.
    void Grow(size_t start, size_t end);

    const uint8_t* GetData() const { return m_Data; }
    size_t GetCapacity() const { return m_Capacity; }
    size_t GetPosition() const { return m_Position; }
    void SetPosition(size_t position) { m_Position = position; }

private:
    // A write whose end no size can hold: the memory manager's fatal size overflow.
    static void ReportSizeOverflow();
    static size_t RoundUp(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

    MemLabelId m_Label = MemLabelId::Default;
    uint8_t* m_Data = nullptr;
    uint64_t m_Capacity = 0;
    uint64_t m_Position = 0;
    uint64_t m_GrowIncrement = 0;
    int32_t m_Doubling = 0;
};
