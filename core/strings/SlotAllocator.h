#pragma once

#include <cstddef>
#include <cstdint>

#include "core/strings/DynamicArray.h"

// Hands out dense ids and keeps per-id bit columns and data columns, owned by
// other objects, in step with them: the allocator grows the owners' storage and
// writes each column's value for new and for freed ids. Owners remove their
// columns before they go away. Not synchronised.
class SlotAllocator
{
public:
    SlotAllocator();
    SlotAllocator(const SlotAllocator&) = delete;
    SlotAllocator& operator=(const SlotAllocator&) = delete;

    // Freed ids are reused only while more than `delay` wait (0: the latest freed first).
    void SetReuseDelay(int32_t delay) { m_ReuseDelay = delay; }

    uint32_t Allocate();
    void Free(uint32_t id);
    // Forgets every id; the columns keep their storage and contents.
    void Clear();

    // `counter` counts the set bits (null: the allocator's shared counter).
    void AddBitColumn(uint32_t** storage, int32_t* counter, uint8_t defaultBit);
    void RemoveBitColumn(uint32_t** storage);
    void AddDataColumn(uint32_t elementSize, void** storage, const void* valueForNewIds, const void* valueForFreedIds);
    void RemoveDataColumn(void** storage);

    int32_t GetCapacity() const { return m_Capacity; }
    int32_t GetCount() const { return m_Count; }
    int32_t GetDefaultCounter() const { return m_DefaultCounter; }

    // The capacity a full allocator grows to.
    static int32_t GrownCapacity(int32_t capacity);

    // Registers a bit column for its lifetime, with an external counter or its own.
    class ScopedBitColumn
    {
    public:
        ScopedBitColumn(SlotAllocator& allocator, uint32_t** storage, int32_t* counter, uint8_t defaultBit);
        ~ScopedBitColumn();
        ScopedBitColumn(const ScopedBitColumn&) = delete;
        ScopedBitColumn& operator=(const ScopedBitColumn&) = delete;
        int32_t GetCount() const { return *m_Counter; }

    private:
        SlotAllocator& m_Allocator;
        uint32_t** m_Storage;
        int32_t m_OwnCounter = 0;
        int32_t* m_Counter;
    };

private:
    struct BitColumn
    {
        uint32_t** storage;
        int32_t* counter;
        uint8_t defaultBit;
    };
    struct DataColumn
    {
        uint32_t elementSize;
        void** storage;
        const void* valueForNewIds;
        const void* valueForFreedIds;
    };

    static void* ElementOf(const DataColumn& column, uint32_t id);
    uint32_t TakeQueuedId();
    void Grow();
    void ResizeBitColumn(const BitColumn& column, int32_t oldCapacity, int32_t newCapacity);
    void ResizeDataColumn(const DataColumn& column, int32_t newCapacity);

    int32_t m_Capacity = 0;
    int32_t m_Count = 0;
    int32_t m_DefaultCounter = 0;
    int32_t m_ReuseDelay = 0;
    int32_t m_QueueHead = 0;
    dynamic_array<uint32_t> m_FreeQueue;
    dynamic_array<BitColumn> m_BitColumns;
    dynamic_array<DataColumn> m_DataColumns;
};

// Fills `count` 32-bit words with set bits.
void SetAllBits(uint32_t* words, size_t count);
