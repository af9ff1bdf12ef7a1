/*
 * Hands out small integer ids and keeps a set of registered arrays, the columns, large enough to
 * be indexed by them. Allocate takes an id from the free queue when enough are waiting, otherwise
 * the next new one, and grows the columns when capacity runs out. It then writes the new-id values
 * into the columns, and Free writes the freed-id values and queues the id. Columns are reached
 * through the caller's pointer variable, because growth can move a block; that variable must
 * outlive the registration.
 */
#include "core/strings/SlotAllocator.h"

#include <algorithm>
#include <cstring>

#include "core/memory/MemoryManager.h"

namespace
{
constexpr MemLabelId kColumnLabel = MemLabelId::Default;
constexpr size_t kColumnAlignment = 16;

// In 64 bits: a capacity near the largest count would overflow the rounding.
int32_t WordCount(int32_t capacity)
{
    // Rounds up: 32 ids need one word, 33 need two.
    return static_cast<int32_t>((int64_t{capacity} + 31) / 32);
}

void* ReallocateColumn(void* storage, size_t bytes)
{
    return MemReallocate(storage, bytes, kColumnAlignment, kColumnLabel, AllocateOptions::None, __FILE__, __LINE__);
}

void FreeColumn(void* storage)
{
    // A column registered while capacity is 0 has no storage until the first growth, so null is
    // normal here.
    if (storage != nullptr)
        MemFree(storage, kColumnLabel, __FILE__, __LINE__);
}
} // namespace

void SetAllBits(uint32_t* words, size_t count)
{
    std::memset(words, 0xFF, count * sizeof(uint32_t));
}

SlotAllocator::SlotAllocator() : m_FreeQueue(MemLabelId::DynamicArray), m_BitColumns(MemLabelId::DynamicArray), m_DataColumns(MemLabelId::DynamicArray) {}

uint32_t SlotAllocator::TakeQueuedId()
{
    // Without a delay the queue is a stack: the id freed last goes out first, and nothing has to
    // be moved.
    if (m_ReuseDelay == 0)
    {
        const uint32_t id = m_FreeQueue.back();
        m_FreeQueue.pop_back();
        return id;
    }
    // With a delay the oldest id goes first. Taken ids stay at the front of the array, and
    // m_QueueHead counts them until they are erased.
    const uint32_t id = m_FreeQueue[static_cast<size_t>(m_QueueHead++)];
    const int32_t behind = static_cast<int32_t>(m_FreeQueue.size()) - m_QueueHead;
    // Compacting only once the taken front outgrows what still waits moves at
    // most one id per take; compacting every `delay` takes moved the whole
    // waiting queue each time, quadratic after a mass free.
    if (m_QueueHead >= behind)
    {
        m_FreeQueue.erase(m_FreeQueue.begin(), m_FreeQueue.begin() + m_QueueHead);
        m_QueueHead = 0;
    }
    return id;
}

// A column may pass 4 GiB: the offset is taken in 64 bits.
void* SlotAllocator::ElementOf(const DataColumn& column, uint32_t id)
{
    return static_cast<uint8_t*>(*column.storage) + static_cast<size_t>(id) * column.elementSize;
}

int32_t SlotAllocator::GrownCapacity(int32_t capacity)
{
    // Capacities run 0, 1, 2, 4 and so on; doubling 2^30 would pass the int32_t range and is held
    // at INT32_MAX.
    return capacity == 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(2 * int64_t{capacity}, INT32_MAX));
}

void SlotAllocator::Grow()
{
    // Every id a count can name is taken: as fatal as a block no allocator can give.
    if (m_Capacity == INT32_MAX)
    {
        MemoryManager::ReportAllocationSizeOverflow(AllocateOptions::None);
        return;
    }
    const int32_t newCapacity = GrownCapacity(m_Capacity);
    for (const BitColumn& column : m_BitColumns)
        ResizeBitColumn(column, m_Capacity, newCapacity);
    for (const DataColumn& column : m_DataColumns)
        ResizeDataColumn(column, newCapacity);
    // Updated last, because the bit columns above need the old capacity to know which words are
    // new.
    m_Capacity = newCapacity;
}

void SlotAllocator::ResizeBitColumn(const BitColumn& column, int32_t oldCapacity, int32_t newCapacity)
{
    // A null column counts as zero words whatever the old capacity, so all its words are allocated
    // and cleared.
    const int32_t oldWords = *column.storage == nullptr ? 0 : WordCount(oldCapacity);
    const int32_t newWords = WordCount(newCapacity);
    // Growing from 1 up to 32 ids stays within one word, so most early growths leave bit columns
    // alone.
    if (newWords == oldWords)
        return;
    *column.storage = static_cast<uint32_t*>(ReallocateColumn(*column.storage, static_cast<size_t>(newWords) * sizeof(uint32_t)));
    // Reallocation leaves the added words undefined; clearing them makes bits of ids not yet
    // handed out read as 0.
    std::memset(*column.storage + oldWords, 0, static_cast<size_t>(newWords - oldWords) * sizeof(uint32_t));
}

// Added elements are not initialised here: an element has no defined value until Allocate hands
// out its id.
void SlotAllocator::ResizeDataColumn(const DataColumn& column, int32_t newCapacity)
{
    *column.storage = ReallocateColumn(*column.storage, static_cast<size_t>(newCapacity) * column.elementSize);
}

uint32_t SlotAllocator::Allocate()
{
    uint32_t id;
    // The queue size still includes taken ids, hence the added head. With a delay of 2 and an
    // empty queue, an id becomes reusable only once three have been freed.
    if (static_cast<int32_t>(m_FreeQueue.size()) > m_ReuseDelay + m_QueueHead)
    {
        id = TakeQueuedId();
    }
    else
    {
        if (m_Count == m_Capacity)
            Grow();
        // m_Count is the number of distinct ids created, not of those in use: Free does not lower
        // it.
        id = static_cast<uint32_t>(m_Count++);
    }
    for (const BitColumn& column : m_BitColumns)
    {
        uint32_t& word = (*column.storage)[id / 32];
        const uint32_t bit = 1u << (id % 32);
        if (column.defaultBit != 0)
        {
            word |= bit;
            ++*column.counter;
        }
        else
        {
            word &= ~bit;
        }
    }
    for (const DataColumn& column : m_DataColumns)
        std::memcpy(ElementOf(column, id), column.valueForNewIds, column.elementSize);
    return id;
}

void SlotAllocator::Free(uint32_t id)
{
    for (const BitColumn& column : m_BitColumns)
    {
        uint32_t& word = (*column.storage)[id / 32];
        const uint32_t bit = 1u << (id % 32);
        // The counter drops only if the bit is set at this moment. Code that flips bits in the
        // column directly must adjust the counter too, or the two drift apart.
        if ((word & bit) != 0)
            --*column.counter;
        word &= ~bit;
    }
    for (const DataColumn& column : m_DataColumns)
        std::memcpy(ElementOf(column, id), column.valueForFreedIds, column.elementSize);
    // The id is queued without a check, so the caller must free it once per Allocate; a duplicate
    // would be handed out twice.
    m_FreeQueue.push_back(id);
}

void SlotAllocator::Clear()
{
    // Capacity and column storage are kept, so numbering restarts at 0 in the existing blocks.
    m_FreeQueue.clear_dealloc();
    m_QueueHead = 0;
    m_Count = 0;
}

void SlotAllocator::AddBitColumn(uint32_t** storage, int32_t* counter, uint8_t defaultBit)
{
    // Columns without a counter share m_DefaultCounter, so its value says nothing about a single
    // column.
    BitColumn column = {storage, counter != nullptr ? counter : &m_DefaultCounter, defaultBit};
    *storage = nullptr;
    *column.counter = 0;
    // An allocator that already has capacity (after Clear) needs the storage now, not at the next growth.
    if (m_Capacity > 0)
        ResizeBitColumn(column, 0, m_Capacity);
    m_BitColumns.push_back(column);
}

void SlotAllocator::RemoveBitColumn(uint32_t** storage)
{
    for (BitColumn& column : m_BitColumns)
    {
        if (column.storage != storage)
            continue;
        FreeColumn(*storage);
        *storage = nullptr;
        // The last column fills the gap, so column order is not preserved. Returning at once
        // matters, as the loop's range has just changed.
        column = m_BitColumns.back();
        m_BitColumns.pop_back();
        return;
    }
}

void SlotAllocator::AddDataColumn(uint32_t elementSize, void** storage, const void* valueForNewIds, const void* valueForFreedIds)
{
    // Only the pointers to the two values are stored, and Allocate and Free read through them
    // later, so both values must stay alive until the column is removed.
    DataColumn column = {elementSize, storage, valueForNewIds, valueForFreedIds};
    *storage = nullptr;
    if (m_Capacity > 0)
        ResizeDataColumn(column, m_Capacity);
    m_DataColumns.push_back(column);
}

void SlotAllocator::RemoveDataColumn(void** storage)
{
    for (DataColumn& column : m_DataColumns)
    {
        // The address of the caller's pointer variable identifies the column, not the block it
        // points at; an unknown address changes nothing.
        if (column.storage != storage)
            continue;
        FreeColumn(*storage);
        *storage = nullptr;
        column = m_DataColumns.back();
        m_DataColumns.pop_back();
        return;
    }
}

SlotAllocator::ScopedBitColumn::ScopedBitColumn(SlotAllocator& allocator, uint32_t** storage, int32_t* counter, uint8_t defaultBit)
    : m_Allocator(allocator), m_Storage(storage), m_Counter(counter != nullptr ? counter : &m_OwnCounter)
{
    // The allocator keeps the counter's address, which may be m_OwnCounter, so this object must
    // stay where it is while registered.
    m_Allocator.AddBitColumn(storage, m_Counter, defaultBit);
}

SlotAllocator::ScopedBitColumn::~ScopedBitColumn()
{
    // This also frees the column and nulls the caller's pointer, so both the allocator and that
    // pointer variable must outlive this object.
    m_Allocator.RemoveBitColumn(m_Storage);
}
