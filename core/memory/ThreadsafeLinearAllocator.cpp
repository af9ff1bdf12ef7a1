#include "core/memory/ThreadsafeLinearAllocator.h"

#include <mutex>
#include <cstring>
#include <new>

#include "core/memory/LowLevelVirtualAllocator.h"
#include "core/memory/SanitizerSupport.h"
#include "core/memory/VirtualAllocator.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"

template<bool Unused>
struct ThreadsafeLinearAllocator<Unused>::Block
{
    uint8_t* start;
    int32_t size;
    std::atomic<uint32_t> wastedBytes;
    // Used bytes (low half) and live count (high half), claimed together by one add.
    std::atomic<uint64_t> usedAndLive;
    // Counted by the main thread's frame step, cleared by whichever thread reuses the block.
    std::atomic<uint32_t> leakWarnings;
    std::atomic<uint32_t> frameLiveCounts[kFrameSlots];

    uint32_t LiveCount() const { return static_cast<uint32_t>(usedAndLive.load(std::memory_order_acquire) >> 32); }

    // A thread that read this block as current may claim in it at any moment, so
    // the block is only ever emptied by a compare-and-swap against a live count
    // of 0: a late claim either makes it fail or lands on the emptied block.
    // The per-frame counts are already 0 then and are left alone.
    bool TryReset(uint64_t emptied)
    {
        uint64_t idle = usedAndLive.load();
        while ((idle >> 32) == 0)
        {
            if (usedAndLive.compare_exchange_weak(idle, emptied))
            {
                wastedBytes.store(0, std::memory_order_relaxed); // only written under the mutex
                return true;
            }
        }
        return false;
    }
};

namespace
{
constexpr uint64_t kOneLive = 1ull << 32;
constexpr size_t kMinBlockSize = 32;
constexpr size_t kMaxBlockSize = 134217728;
// Used bytes of a block whose memory is being replaced: beyond any block size,
// so every claim fails until the new memory is published.
constexpr uint64_t kRetiringUsed = 8 * kMaxBlockSize;

// The 8 bytes before each allocation.
struct LinearHeader
{
    uint32_t size;
    uint8_t blockIndex;
    uint8_t stamp; // lifetime << 4 | frame counter mod 16
    uint16_t magic;
};
static_assert(sizeof(LinearHeader) == 8);

LinearHeader* HeaderOf(const void* data)
{
    return reinterpret_cast<LinearHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) - sizeof(LinearHeader));
}
}

template<bool Unused>
ThreadsafeLinearAllocator<Unused>::ThreadsafeLinearAllocator(size_t blockSize, uint32_t maxBlockCount, uint32_t lifetimeFrames, bool checkAges,
                                                             const char* name, LowLevelVirtualAllocator& pages)
    : BaseAllocator(name, false),
      m_BlockSize(static_cast<uint32_t>(blockSize < kMinBlockSize ? kMinBlockSize : blockSize > kMaxBlockSize ? kMaxBlockSize : blockSize)),
      m_LargestRequest(8 * m_BlockSize),
      m_MaxBlockCount(maxBlockCount),
      m_LifetimeFrames(lifetimeFrames),
      m_CheckAges(checkAges),
      m_Reserver(pages, GetAllocatorIdentifier()),
      m_Pages(pages)
{
    const size_t tableSize = m_Reserver.RoundToPages(sizeof(Block) * maxBlockCount);
    void* table = m_Reserver.Reserve(tableSize);
    if (table != nullptr && m_Reserver.Commit(table, tableSize) != 0)
    {
        m_TableCommittedSize = tableSize;
        m_Blocks = static_cast<Block*>(table);
        for (uint32_t index = 0; index < maxBlockCount; ++index)
            new (&m_Blocks[index]) Block{};
        std::lock_guard<Mutex> lock(m_Mutex);
        AcquireBlock(0);
    }
}

template<bool Unused>
ThreadsafeLinearAllocator<Unused>::~ThreadsafeLinearAllocator()
{
    if (m_Blocks == nullptr)
        return;
    for (int64_t index = 0; index < m_BlockCount.load(); ++index)
        m_Reserver.Decommit(m_Blocks[index].start, static_cast<size_t>(m_Blocks[index].size));
    m_Reserver.Decommit(m_Blocks, m_TableCommittedSize);
}

template<bool Unused>
uint8_t ThreadsafeLinearAllocator<Unused>::StampNow() const
{
    return static_cast<uint8_t>(m_LifetimeFrames << 4 | (m_FrameCounter.load(std::memory_order_relaxed) % kFrameSlots));
}

template<bool Unused>
bool ThreadsafeLinearAllocator<Unused>::ReuseIdleBlock(size_t minimumSize)
{
    const int64_t current = m_CurrentBlock.load();
    const int64_t count = m_BlockCount.load();
    for (int64_t index = 0; index < count; ++index)
    {
        Block& block = m_Blocks[index];
        if (index != current && static_cast<size_t>(block.size) >= minimumSize && block.TryReset(0))
        {
            block.leakWarnings.store(0, std::memory_order_relaxed);
            m_CurrentBlock.store(index);
            return true;
        }
    }
    return false;
}

template<bool Unused>
bool ThreadsafeLinearAllocator<Unused>::AcquireBlock(size_t minimumSize)
{
    if (ReuseIdleBlock(minimumSize))
        return true;
    const int64_t count = m_BlockCount.load();

    const size_t size = minimumSize <= m_BlockSize ? m_BlockSize : (minimumSize + m_BlockSize - 1) / m_BlockSize * m_BlockSize;
    int64_t target = -1;
    if (count < static_cast<int64_t>(m_MaxBlockCount))
    {
        target = count;
    }
    else
    {
        // Replace the smallest idle block by a bigger one; a claim that makes the
        // chosen one live first sends us looking again.
        do
        {
            target = -1;
            for (int64_t index = 0; index < count; ++index)
                if (m_Blocks[index].LiveCount() == 0 && (target < 0 || m_Blocks[index].size < m_Blocks[target].size))
                    target = index;
            if (target < 0 || static_cast<uint32_t>(m_Blocks[target].size) >= m_LargestRequest)
                return false;
        } while (!m_Blocks[target].TryReset(kRetiringUsed));
    }

    Block& block = m_Blocks[target];
    void* start = m_Reserver.Reserve(size);
    if (start == nullptr || m_Reserver.Commit(start, size) == 0)
    {
        // A full allocator asks again after every free: each failed block would keep its address space.
        if (start != nullptr)
            m_Reserver.GiveBackLatest(start, size);
        if (target < count)
            block.usedAndLive.fetch_sub(kRetiringUsed, std::memory_order_acq_rel);
        return false;
    }
    int64_t reservedChange = static_cast<int64_t>(size);
    if (target < count)
    {
        m_Reserver.Decommit(block.start, static_cast<size_t>(block.size));
        reservedChange -= block.size;
    }
    else
    {
        m_BlockCount.fetch_add(1);
    }
    block.leakWarnings.store(0, std::memory_order_relaxed);
    block.start = static_cast<uint8_t*>(start);
    block.size = static_cast<int32_t>(size);
    PoisonMemoryRegion(start, size); // allocations unpoison what they hand out
    if (target < count)
    {
        // Publishes the new memory; claims that failed meanwhile stay counted
        // until their threads take them back.
        block.usedAndLive.fetch_sub(kRetiringUsed, std::memory_order_acq_rel);
    }
    m_CurrentBlock.store(target);
    RegisterReservedChange(reservedChange);
    return true;
}

template<bool Unused>
void* ThreadsafeLinearAllocator<Unused>::Allocate(size_t size, size_t alignment)
{
    // A claim that wraps would hand out a few bytes for a size near the address limit.
    size_t claim = 0;
    if (__builtin_add_overflow(size, alignment + 7, &claim) || claim > m_LargestRequest)
    {
        m_TooLargeCount.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    for (;;)
    {
        const int64_t current = m_CurrentBlock.load(std::memory_order_acquire);
        if (current < 0)
            break;
        Block& block = m_Blocks[current];
        const uint64_t before = block.usedAndLive.fetch_add(claim + kOneLive, std::memory_order_acq_rel);
        const uint64_t used = static_cast<uint32_t>(before);
        // A retiring block's size and start are being rewritten: not read then.
        if (used < kRetiringUsed && used + claim <= static_cast<uint64_t>(block.size))
        {
            const uintptr_t address = (reinterpret_cast<uintptr_t>(block.start) + used + 7 + alignment) & ~(alignment - 1);
            auto* data = reinterpret_cast<uint8_t*>(address);
            UnpoisonMemoryRegion(data - sizeof(LinearHeader), size + sizeof(LinearHeader));
            const uint8_t stamp = StampNow();
            *HeaderOf(data) = {static_cast<uint32_t>(size), static_cast<uint8_t>(current), stamp, kLiveMagic};
            block.frameLiveCounts[stamp % kFrameSlots].fetch_add(1, std::memory_order_relaxed);
            return data;
        }

        std::lock_guard<Mutex> lock(m_Mutex);
        uint64_t claimed = before + claim + kOneLive;
        if (!block.usedAndLive.compare_exchange_strong(claimed, before))
        {
            // Others claimed after us: the bytes stay used and count as wasted.
            block.usedAndLive.fetch_sub(kOneLive);
            block.wastedBytes.fetch_add(static_cast<uint32_t>(claim), std::memory_order_relaxed);
        }
        if (m_CurrentBlock.load() == current && !AcquireBlock(claim))
        {
            int64_t expected = current;
            m_CurrentBlock.compare_exchange_strong(expected, -1);
        }
        if (m_CurrentBlock.load() < 0)
        {
            // A block emptied while another one still looked current was left
            // idle by its last free (or by a claim taken back): look again now.
            ReuseIdleBlock(0);
            break;
        }
    }
    m_FullCount.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

template<bool Unused>
void ThreadsafeLinearAllocator<Unused>::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    LinearHeader* header = HeaderOf(pointer);
    if (header->magic != kLiveMagic)
    {
        LogFormat(kLogError, "Invalid memory pointer was detected in ThreadsafeLinearAllocator::Deallocate!");
        return;
    }
    const uint32_t slot = header->stamp % kFrameSlots;
    if (m_CheckAges)
    {
        const uint32_t now = m_FrameCounter.load(std::memory_order_relaxed) % kFrameSlots;
        const uint32_t age = now >= slot ? now - slot : now + kFrameSlots - slot;
        if (age > m_LifetimeFrames)
            LogFormat(kLogScriptingWarning, "Internal: deleting an allocation that is older than its permitted lifetime of %d frames (age = %d)",
                                static_cast<int>(m_LifetimeFrames), static_cast<int>(age));
    }
    header->magic = kFreedMagic;
    PoisonMemoryRegion(pointer, header->size);
    // The header is not read after the live count drops: the block may be replaced then.
    const uint8_t blockIndex = header->blockIndex;
    Block& block = m_Blocks[blockIndex];
    block.frameLiveCounts[slot].fetch_sub(1, std::memory_order_relaxed);
    // Sequentially consistent with the full allocator's look for idle blocks:
    // either this free sees no current block or that look sees this block idle.
    const uint64_t before = block.usedAndLive.fetch_sub(kOneLive);
    if ((before >> 32) == 1 && m_CurrentBlock.load() < 0)
    {
        // The allocator was full: the emptied block becomes current again.
        std::lock_guard<Mutex> lock(m_Mutex);
        if (m_CurrentBlock.load() < 0 && block.TryReset(0))
        {
            m_CurrentBlock.store(blockIndex);
        }
    }
}

// Every job-label free asks this first: no virtual call for the owner test and the free.
template<bool Unused>
bool ThreadsafeLinearAllocator<Unused>::DeallocateIfOwned(void* pointer)
{
    if (!ThreadsafeLinearAllocator::Owns(pointer))
        return false;
    ThreadsafeLinearAllocator::Deallocate(pointer);
    return true;
}

template<bool Unused>
void* ThreadsafeLinearAllocator<Unused>::Reallocate(void* pointer, size_t size, size_t alignment)
{
    if (!Owns(pointer))
        return nullptr;
    const size_t oldSize = HeaderOf(pointer)->size;
    if (oldSize >= size && reinterpret_cast<uintptr_t>(pointer) % alignment == 0)
        return pointer;
    void* block = Allocate(size, alignment);
    if (block == nullptr)
        return nullptr;
    memcpy(block, pointer, oldSize < size ? oldSize : size);
    Deallocate(pointer);
    return block;
}

template<bool Unused>
bool ThreadsafeLinearAllocator<Unused>::Owns(const void* pointer) const
{
    return pointer != nullptr &&
           (m_Pages.GetRegionEntry(pointer) & MemoryManager::VirtualAllocator::kIdentifierMask) == GetAllocatorIdentifier();
}

template<bool Unused>
size_t ThreadsafeLinearAllocator<Unused>::BlockSize(const void* pointer) const
{
    return HeaderOf(pointer)->size;
}

template<bool Unused>
size_t ThreadsafeLinearAllocator<Unused>::AllocatedBytes() const
{
    size_t total = 0;
    for (int64_t index = 0; index < m_BlockCount.load(); ++index)
    {
        // Used and wasted bytes are read apart while blocks change: a block being
        // replaced, or one emptied between the two reads, holds nothing to count.
        const Block& block = m_Blocks[index];
        const uint64_t state = block.usedAndLive.load(std::memory_order_acquire);
        const uint64_t used = static_cast<uint32_t>(state);
        const uint32_t wasted = block.wastedBytes.load(std::memory_order_relaxed);
        if ((state >> 32) > 0 && used < kRetiringUsed && used >= wasted)
            total += used - wasted;
    }
    return total;
}

// The per-block live counts are the only count kept: the manager ending asks
// it to know whether blocks still wait to come back.
template<bool Unused>
uint32_t ThreadsafeLinearAllocator<Unused>::AllocationCount() const
{
    uint32_t total = 0;
    for (int64_t index = 0; index < m_BlockCount.load(); ++index)
        total += m_Blocks[index].LiveCount();
    return total;
}

template<bool Unused>
void ThreadsafeLinearAllocator<Unused>::FrameMaintenance(bool final)
{
    const uint32_t frame = m_FrameCounter.load(std::memory_order_relaxed);
    if (m_CheckAges && frame >= m_LifetimeFrames)
    {
        for (int64_t index = 0; index < m_BlockCount.load(); ++index)
        {
            Block& block = m_Blocks[index];
            for (uint32_t slot = 0; slot < kFrameSlots; ++slot)
            {
                // Allowed: the `lifetime` slots ending at the current frame's slot.
                const uint32_t distance = (frame % kFrameSlots + kFrameSlots - slot) % kFrameSlots;
                if (distance < m_LifetimeFrames || block.frameLiveCounts[slot].load(std::memory_order_relaxed) == 0)
                    continue;
                if (block.leakWarnings.fetch_add(1, std::memory_order_relaxed) == 0)
                    LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                                        "Internal: JobTempAlloc has allocations that are more than 4 frames old - this is not allowed and likely a leak");
                break;
            }
        }
    }
    m_FrameCounter.store(frame + 1, std::memory_order_relaxed);
    if (final)
    {
        for (int64_t index = 0; index < m_BlockCount.load(); ++index)
        {
            if (m_Blocks[index].LiveCount() > 0)
            {
                LogFormat(kLogScriptingWarning | kLogNoStackTrace,
                                    "Internal: There are remaining Allocations on the JobTempAlloc. This is a leak, and will impact performance");
                return;
            }
        }
    }
    BaseAllocator::FrameMaintenance(final);
}

template<bool Unused>
void ThreadsafeLinearAllocator<Unused>::PrintStatistics(int indent) const
{
    const char* prefix = StatisticsIndent(indent);
    PrintToConsole("%s[%s]\n", prefix, GetName());
    PrintToConsole("%s  Initial Block Size %s\n", prefix, FormatMemorySize(m_BlockSize).c_str());
    PrintToConsole("%s  Used Block Count %zu\n", prefix, GetUsedBlockCount());
    PrintToConsole("%s  Overflow Count (too large) %zu\n", prefix, static_cast<size_t>(m_TooLargeCount.load()));
    PrintToConsole("%s  Overflow Count (full) %zu\n", prefix, static_cast<size_t>(m_FullCount.load()));
}

template class ThreadsafeLinearAllocator<false>;
