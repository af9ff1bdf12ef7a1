/*
 * Carves blocks one after another from a committed range and chains them through a header placed
 * just before each block's data. m_Top points at the data of the last block, so the next free byte
 * is m_Top plus that block's size. Freeing marks the header and pops the chain while its top is
 * marked. When the committed part is too short, more of the reservation is committed. Requests
 * that cannot be met return null and are counted. Nothing here locks, so one thread must do all
 * the allocating and freeing.
 */
#include "core/memory/StackAllocator.h"

#include <cstring>

#include "core/memory/LowLevelVirtualAllocator.h"
#include "core/memory/SanitizerSupport.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"

namespace
{
// The 16 bytes before each block's data.
struct StackBlockHeader
{
    uint8_t* previousTop;
    // A live block of 100 bytes stores 200, and 201 once freed.
    uint32_t sizeAndFreed; // size << 1, bit 0 once freed
    uint32_t overhead;     // bytes between the previous block's end and the data
};
static_assert(sizeof(StackBlockHeader) == 16);
// The largest size the header's 31 size bits hold.
constexpr size_t kMaxBlockSize = UINT32_MAX >> 1;

StackBlockHeader* HeaderOf(const void* data)
{
    return reinterpret_cast<StackBlockHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) - sizeof(StackBlockHeader));
}

size_t SizeOf(const void* data)
{
    return HeaderOf(data)->sizeAndFreed >> 1;
}

bool IsFreed(const void* data)
{
    return (HeaderOf(data)->sizeAndFreed & 1) != 0;
}

size_t RaiseAlignment(size_t alignment)
{
    // At least 16, so the header fits in front of the data: 8 gives 16, 24 gives 32.
    return alignment <= 16 ? 16 : (alignment + 15) & ~size_t{15};
}

uintptr_t AlignUp(uintptr_t value, size_t alignment)
{
    // Division instead of a mask also serves alignments that are no power of two: 100 aligned to
    // 48 gives 144.
    return (value + alignment - 1) / alignment * alignment;
}
}

StackAllocator::StackAllocator(void* start, size_t committedBytes, size_t reservedBytes, const char* name, LowLevelVirtualAllocator* pages)
    : BaseAllocator(name, true),
      m_Start(static_cast<uint8_t*>(start)),
      m_CommittedBytes(committedBytes),
      m_ReservationSize(reservedBytes),
      m_InitialCommittedBytes(committedBytes),
      m_Pages(pages)
{
    RegisterReservedChange(static_cast<int64_t>(committedBytes));
    PoisonMemoryRegion(m_Start, committedBytes);
}

bool StackAllocator::CommitUpTo(size_t extent)
{
    const size_t current = GetCommittedBytes();
    if (extent <= current)
        return true;
    // Starts at the current end, so the committed part stays one unbroken run. The caller must
    // have checked `extent` against the reservation.
    const size_t committed = m_Pages->CommitPages(m_Start + current, extent - current);
    if (committed == 0)
        return false;
    PoisonMemoryRegion(m_Start + current, committed);
    m_CommittedBytes.store(current + committed, std::memory_order_relaxed);
    return true;
}

void StackAllocator::CountOverflow()
{
    // A plain load and store is enough because only the owning thread counts.
    m_OverflowCount.store(GetOverflowCount() + 1, std::memory_order_relaxed);
}

void* StackAllocator::Allocate(size_t size, size_t alignment)
{
    alignment = RaiseAlignment(alignment);
    if (size > m_ReservationSize || size > kMaxBlockSize)
    {
        CountOverflow();
        return nullptr;
    }
    // The header area is as large as the alignment, so aligning the block start aligns the data
    // too. With m_Start a multiple of 64, a first block of 100 bytes at alignment 16 has its data
    // at offset 16 and ends at 116. A next one of 40 bytes at alignment 64 starts at 128, has its
    // data at 192, an overhead of 76 and a need of 232.
    const size_t headerArea = alignment;
    uint8_t* end = m_Top != nullptr ? m_Top + SizeOf(m_Top) : m_Start;
    uint8_t* blockStart = reinterpret_cast<uint8_t*>(AlignUp(reinterpret_cast<uintptr_t>(end), alignment));
    const size_t need = size + headerArea + static_cast<size_t>(blockStart - m_Start);
    if (need > GetCommittedBytes() && (need > m_ReservationSize || !CommitUpTo(need)))
    {
        CountOverflow();
        return nullptr;
    }
    uint8_t* data = blockStart + headerArea;
    UnpoisonMemoryRegion(data - sizeof(StackBlockHeader), size + sizeof(StackBlockHeader));
    const size_t overhead = static_cast<size_t>(data - end);
    *HeaderOf(data) = {m_Top, static_cast<uint32_t>(size << 1), static_cast<uint32_t>(overhead)};
    m_Top = data;
    RegisterAllocation(size, overhead, 0);
    return data;
}

bool StackAllocator::DeallocateIfOwned(void* pointer)
{
    if (pointer == nullptr)
        return true;
    if (!Owns(pointer))
        return false;
    StackBlockHeader* header = HeaderOf(pointer);
    if (header->sizeAndFreed & 1)
        return true; // already freed: nothing more to give back
    RegisterDeallocation(header->sizeAndFreed >> 1, header->overhead, 0);
    header->sizeAndFreed |= 1;
    // Only the data is poisoned, since the header is still read when the chain is popped.
    PoisonMemoryRegion(pointer, header->sizeAndFreed >> 1);
    if (pointer == m_Top)
    {
        // With A, B and C stacked, freeing B only marks it. Freeing C then steps over B to A, and
        // both spaces return together.
        m_Top = header->previousTop;
        while (m_Top != nullptr && IsFreed(m_Top))
            m_Top = HeaderOf(m_Top)->previousTop;
    }
    return true;
}

void StackAllocator::Deallocate(void* pointer)
{
    if (!DeallocateIfOwned(pointer))
        LogFormat(kLogScriptingWarning, "Calling Deallocate on pointer, that can not be deallocated by allocator %s", GetName());
}

void* StackAllocator::Reallocate(void* pointer, size_t size, size_t alignment)
{
    alignment = RaiseAlignment(alignment);
    if (pointer == nullptr)
        return Allocate(size, alignment);
    if (!Owns(pointer))
        return nullptr;
    StackBlockHeader* header = HeaderOf(pointer);
    const size_t oldSize = header->sizeAndFreed >> 1;
    const bool aligned = reinterpret_cast<uintptr_t>(pointer) % alignment == 0;
    // The block lies inside the reservation, so the room after it cannot wrap; offset + size could.
    const size_t offset = static_cast<size_t>(static_cast<uint8_t*>(pointer) - m_Start);
    // Any block may shrink in place, but only the top one can grow, as others have a neighbour
    // above. CommitUpTo comes last because it changes state and relies on the limits tested before
    // it.
    const bool fitsInPlace = size <= oldSize || (pointer == m_Top && size <= kMaxBlockSize && size <= m_ReservationSize - offset &&
                                                 CommitUpTo(offset + size));
    if (aligned && fitsInPlace)
    {
        header->sizeAndFreed = static_cast<uint32_t>(size << 1) | (header->sizeAndFreed & 1);
        UnpoisonMemoryRegion(pointer, size);
        if (size < oldSize)
            PoisonMemoryRegion(static_cast<uint8_t*>(pointer) + size, oldSize - size);
        RegisterSizeChange(oldSize, size);
        return pointer;
    }
    void* block = Allocate(size, alignment);
    if (block == nullptr)
        return nullptr;
    // Copied before the old block is freed, because freeing poisons it. If the allocation above
    // failed, the old block is still intact.
    memcpy(block, pointer, oldSize < size ? oldSize : size);
    DeallocateIfOwned(pointer);
    return block;
}

bool StackAllocator::Owns(const void* pointer) const
{
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    // Tests the range only, so a pointer into the middle of a block also passes.
    return bytes >= m_Start && bytes < m_Start + GetCommittedBytes();
}

size_t StackAllocator::BlockSize(const void* pointer) const
{
    return SizeOf(pointer);
}

void StackAllocator::PrintStatistics(int indent) const
{
    BaseAllocator::PrintStatistics(indent);
    const char* prefix = StatisticsIndent(indent);
    PrintToConsole("%s  Initial Block Size %s\n", prefix, FormatMemorySize(static_cast<int64_t>(m_InitialCommittedBytes)).c_str());
    PrintToConsole("%s  Current Block Size %s\n", prefix, FormatMemorySize(static_cast<int64_t>(GetCommittedBytes())).c_str());
    PrintToConsole("%s  Peak Allocated Bytes %s\n", prefix, FormatMemorySize(static_cast<int64_t>(PeakAllocatedBytes())).c_str());
    PrintToConsole("%s  Overflow Count %zu\n", prefix, GetOverflowCount());
}
