#include "core/memory/DynamicHeapAllocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory/AlignedBlockHeader.h"
#include "core/memory/LowLevelVirtualAllocator.h"
#include "core/memory/VirtualAllocator.h"
#include "core/log/Console.h"
#include "core/log/Log.h"
#include "core/strings/FormatToString.h"

// Lies at the end of each pool's committed part.
struct DynamicHeapAllocator::PoolFooter
{
    PoolFooter* previous;
    PoolFooter* next;
    uint64_t liveBlockCount;
    uint8_t releasable;
    uint8_t heap;   // index of the heap that hands out its blocks
    uint8_t cached; // put in the empty-pool cache and not yet taken back by whoever took it out
};

struct DynamicHeapAllocator::LargeBlockNode
{
    LargeBlockNode* previous;
    LargeBlockNode* next;
    size_t committedSize;
};

namespace
{
using PageAllocator = MemoryManager::VirtualAllocator;
constexpr size_t kRegionSize = PageAllocator::kRegionSize;

size_t RoundToRegions(size_t size)
{
    return (size + kRegionSize - 1) & ~(kRegionSize - 1);
}

// Rounds `size` up to a multiple of `step`; false when that passes SIZE_MAX.
bool RoundUpToMultiple(size_t& size, size_t step)
{
    size_t raised;
    if (__builtin_add_overflow(size, step - 1, &raised))
        return false;
    size = raised / step * step;
    return true;
}

// Coarser steps for bigger requests keep the free lists reusable.
bool RoundUpToGranularity(size_t& size)
{
    if (size <= 32)
        return true;
    const size_t granularity = size_t{1} << (63 - __builtin_clzll(size / 32));
    if (__builtin_add_overflow(size, granularity - 1, &size))
        return false;
    size &= ~(granularity - 1);
    return true;
}

template<class Lock>
class ConditionalLock
{
public:
    ConditionalLock(Lock& lock, bool enabled) : m_Lock(enabled ? &lock : nullptr)
    {
        if (m_Lock != nullptr)
            m_Lock->Lock();
    }
    ~ConditionalLock()
    {
        if (m_Lock != nullptr)
            m_Lock->Unlock();
    }

private:
    Lock* m_Lock;
};

// A thread takes the heap slot that the fewest living threads hold, and gives it
// back as it ends: handing slots out in turn put threads that come and go onto the
// heap of one that stays, and two threads on one heap lock wait on each other at
// every call. Initial-exec: every allocation reads it.
constexpr uint32_t kHeapSlotCount = DynamicHeapAllocator::kLockingHeapCount;
std::atomic<uint32_t> g_HeapSlotThreads[kHeapSlotCount];
thread_local uint32_t t_HeapSlot __attribute__((tls_model("initial-exec"))) = UINT32_MAX;

struct HeapSlotRelease
{
    ~HeapSlotRelease() { g_HeapSlotThreads[t_HeapSlot].fetch_sub(1, std::memory_order_relaxed); }
};

__attribute__((noinline)) uint32_t TakeHeapSlot()
{
    for (;;)
    {
        uint32_t slot = 0;
        uint32_t fewest = g_HeapSlotThreads[0].load(std::memory_order_relaxed);
        for (uint32_t candidate = 1; candidate < kHeapSlotCount; ++candidate)
        {
            const uint32_t holders = g_HeapSlotThreads[candidate].load(std::memory_order_relaxed);
            if (holders < fewest)
            {
                slot = candidate;
                fewest = holders;
            }
        }
        // Another thread took it meanwhile: look again.
        if (g_HeapSlotThreads[slot].compare_exchange_weak(fewest, fewest + 1, std::memory_order_relaxed))
        {
            t_HeapSlot = slot;
            thread_local HeapSlotRelease release;
            (void)release;
            return slot;
        }
    }
}

uint32_t ThreadHeapSlot()
{
    const uint32_t slot = t_HeapSlot;
    return __builtin_expect(slot != UINT32_MAX, 1) ? slot : TakeHeapSlot();
}

template<typename Node>
void LinkFront(Node*& head, Node* node)
{
    node->previous = nullptr;
    node->next = head;
    if (head != nullptr)
        head->previous = node;
    head = node;
}

template<typename Node>
void Unlink(Node*& head, Node* node)
{
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        head = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
}

}

size_t DynamicHeapAllocator::RoundBlockSize(size_t requested)
{
    size_t size = kMinBlockSize;
    while (size < requested && size < kMaxBlockSize)
        size <<= 1;
    return size;
}

DynamicHeapAllocator::DynamicHeapAllocator(size_t blockSize, bool useLocking, LowLevelVirtualAllocator& pages, const char* name)
    : BaseAllocator(name, !useLocking), m_HeapCount(useLocking ? kLockingHeapCount : 1), m_UseLocking(useLocking), m_BlockSize(RoundBlockSize(blockSize)), m_Pages(pages)
{
    void* memory = std::aligned_alloc(alignof(Heap), sizeof(Heap) * static_cast<size_t>(m_HeapCount));
    if (memory == nullptr)
        __builtin_trap();
    m_Heaps = new (memory) Heap[m_HeapCount];
    for (int index = 0; index < m_HeapCount; ++index)
        m_Heaps[index].tlsf = tlsf_create(malloc(tlsf_size()));
}

DynamicHeapAllocator::~DynamicHeapAllocator()
{
    bool anyLeft = m_LargeBlocks != nullptr;
    for (int index = 0; index < m_HeapCount; ++index)
    {
        Heap& heap = m_Heaps[index];
        ConditionalLock lock(heap.lock, m_UseLocking);
        for (PoolFooter* pool = heap.pools; pool != nullptr;)
        {
            PoolFooter* next = pool->next;
            if (pool->liveBlockCount == 0)
                ReleasePool(heap, pool);
            pool = next;
        }
        anyLeft |= heap.pools != nullptr;
        heap.pools = nullptr;
    }
    // Blocks still live keep their heaps' control structures.
    if (!anyLeft)
    {
        for (int index = 0; index < m_HeapCount; ++index)
            free(m_Heaps[index].tlsf);
        for (int index = 0; index < m_HeapCount; ++index)
            m_Heaps[index].~Heap();
        std::free(m_Heaps);
    }
    m_LargeBlocks = nullptr;
}

DynamicHeapAllocator::Heap& DynamicHeapAllocator::HeapOfThisThread()
{
    return m_Heaps[m_HeapCount == 1 ? 0 : ThreadHeapSlot()];
}

bool DynamicHeapAllocator::IsLargeBlock(const void* pointer) const
{
    return (m_Pages.GetRegionEntry(pointer) & PageAllocator::kLargeBlockTestMask) != 0;
}

DynamicHeapAllocator::PoolFooter* DynamicHeapAllocator::PoolOf(const void* pointer) const
{
    const uintptr_t start = m_Pages.GetReservationStart(pointer);
    return reinterpret_cast<PoolFooter*>(start + m_BlockSize - sizeof(PoolFooter));
}

// The entry's ordinal counts regions back to the reservation start, unless it saturated.
DynamicHeapAllocator::PoolFooter* DynamicHeapAllocator::PoolOf(const void* pointer, uint32_t regionEntry) const
{
    const uintptr_t ordinal = regionEntry >> PageAllocator::kOrdinalShift;
    if (ordinal == PageAllocator::kMaxOrdinal)
        return PoolOf(pointer);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(pointer) & ~(kRegionSize - 1)) - ordinal * kRegionSize;
    return reinterpret_cast<PoolFooter*>(start + m_BlockSize - sizeof(PoolFooter));
}

bool DynamicHeapAllocator::AddPool(Heap& heap, uint8_t heapIndex)
{
    const size_t reservation = RoundToRegions(m_BlockSize);
    auto* start = static_cast<uint8_t*>(m_Pages.ReserveAddressSpace(reservation, GetAllocatorIdentifier()));
    if (start == nullptr)
        return false;
    if (m_Pages.CommitPages(start, m_BlockSize) == 0)
    {
        m_Pages.ReleaseAddressSpace(start, reservation);
        return false;
    }
    auto* pool = reinterpret_cast<PoolFooter*>(start + m_BlockSize - sizeof(PoolFooter));
    pool->liveBlockCount = 0;
    pool->releasable = 1;
    pool->heap = heapIndex;
    pool->cached = 0;
    LinkFront(heap.pools, pool);
    tlsf_add_pool(heap.tlsf, start, m_BlockSize - sizeof(PoolFooter));
    m_Statistics.AddReserved(static_cast<int64_t>(m_BlockSize));
    const size_t count = m_PoolCount.fetch_add(1, std::memory_order_relaxed) + 1;
    size_t peak = m_PeakPoolCount.load(std::memory_order_relaxed);
    while (count > peak && !m_PeakPoolCount.compare_exchange_weak(peak, count, std::memory_order_relaxed))
    {
    }
    return true;
}

void DynamicHeapAllocator::ReleasePool(Heap& heap, PoolFooter* pool)
{
    uint8_t* start = reinterpret_cast<uint8_t*>(pool) + sizeof(PoolFooter) - m_BlockSize;
    tlsf_remove_pool(heap.tlsf, start);
    Unlink(heap.pools, pool);
    m_Pages.DecommitPages(start, m_BlockSize);
    m_Pages.ReleaseAddressSpace(start, RoundToRegions(m_BlockSize));
    m_Statistics.AddReserved(-static_cast<int64_t>(m_BlockSize));
    m_PoolCount.fetch_sub(1, std::memory_order_relaxed);
}

void DynamicHeapAllocator::ReleaseIfStillEmpty(PoolFooter* pool)
{
    Heap& heap = m_Heaps[pool->heap];
    ConditionalLock lock(heap.lock, m_UseLocking);
    pool->cached = 0;
    if (pool->liveBlockCount == 0)
        ReleasePool(heap, pool);
}

void* DynamicHeapAllocator::AllocateLargeBlock(size_t size, size_t alignment)
{
    const size_t pageSize = m_Pages.GetPageSize();
    // A huge alignment beside the size would wrap the reservation to a page.
    size_t committed = 0;
    if (__builtin_add_overflow(size, alignment + pageSize + 30, &committed))
    {
        LogFormat(kLogError | kLogFatal, "Size overflow in allocator.");
        return nullptr;
    }
    committed &= ~(pageSize - 1);
    const size_t reservation = RoundToRegions(committed);
    auto* start = static_cast<uint8_t*>(m_Pages.ReserveAddressSpace(reservation, GetAllocatorIdentifier() | PageAllocator::kLargeBlockFlag));
    if (start == nullptr)
        return nullptr;
    if (m_Pages.CommitPages(start, committed) == 0)
    {
        m_Pages.ReleaseAddressSpace(start, reservation);
        return nullptr;
    }
    auto* node = reinterpret_cast<LargeBlockNode*>(start);
    node->committedSize = committed;
    uint8_t* data = AlignedBlockHeader::Place(start + sizeof(LargeBlockNode), size, alignment);

    {
        ConditionalLock lock(m_Mutex, m_UseLocking);
        LinkFront(m_LargeBlocks, node);
        ++m_LargeBlockCount;
        m_LargeBlockBytes += committed;
        if (m_LargeBlockBytes > m_PeakLargeBlockBytes)
            m_PeakLargeBlockBytes = m_LargeBlockBytes;
    }
    m_Statistics.Add(size, committed - size, committed);
    return data;
}

void* DynamicHeapAllocator::Allocate(size_t size, size_t alignment)
{
    if (!RoundUpToMultiple(size, alignment) || !RoundUpToGranularity(size))
    {
        LogFormat(kLogError | kLogFatal, "Size overflow in allocator.");
        return nullptr;
    }

    // Half a pool or more always gets a reservation of its own.
    if (size >= m_BlockSize / 2)
        return AllocateLargeBlock(size, alignment);
    Heap& heap = HeapOfThisThread();
    void* block = nullptr;
    size_t blockSize = 0;
    {
        ConditionalLock lock(heap.lock, m_UseLocking);
        block = tlsf_memalign(heap.tlsf, alignment, size);
        if (block == nullptr && AddPool(heap, static_cast<uint8_t>(&heap - m_Heaps)))
            block = tlsf_memalign(heap.tlsf, alignment, size);
        if (block != nullptr)
        {
            ++PoolOf(block, m_Pages.GetRegionEntry(block))->liveBlockCount;
            // Under the lock: freeing a neighbour rewrites the flag bits beside the size.
            blockSize = tlsf_block_size(block);
        }
    }
    if (block == nullptr)
        return AllocateLargeBlock(size, alignment);
    m_Statistics.AddBlock(blockSize);
    return block;
}

void DynamicHeapAllocator::DeallocateLargeBlock(void* pointer)
{
    auto* node = reinterpret_cast<LargeBlockNode*>(m_Pages.GetReservationStart(pointer));
    const size_t size = AlignedBlockHeader::SizeOf(pointer);
    const size_t committed = node->committedSize;
    m_Statistics.Remove(size, committed - size, committed);
    {
        ConditionalLock lock(m_Mutex, m_UseLocking);
        Unlink(m_LargeBlocks, node);
        --m_LargeBlockCount;
        m_LargeBlockBytes -= committed;
    }
    m_Pages.DecommitPages(node, committed);
    m_Pages.ReleaseAddressSpace(node, RoundToRegions(committed));
}

void DynamicHeapAllocator::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    const uint32_t entry = m_Pages.GetRegionEntry(pointer);
    if (entry & PageAllocator::kLargeBlockTestMask)
        DeallocateLargeBlock(pointer);
    else
        DeallocateFromPool(pointer, entry);
}

// One read of the region entry answers both ownership and the kind of block.
bool DynamicHeapAllocator::DeallocateIfOwned(void* pointer)
{
    const uint32_t entry = m_Pages.GetRegionEntry(pointer);
    if ((entry & PageAllocator::kIdentifierMask) != GetAllocatorIdentifier())
        return false;
    if (entry & PageAllocator::kLargeBlockTestMask)
        DeallocateLargeBlock(pointer);
    else
        DeallocateFromPool(pointer, entry);
    return true;
}

void DynamicHeapAllocator::DeallocateFromPool(void* pointer, uint32_t regionEntry)
{
    PoolFooter* pool = PoolOf(pointer, regionEntry);
    Heap& heap = m_Heaps[pool->heap];
    PoolFooter* previouslyCached = nullptr;
    {
        ConditionalLock lock(heap.lock, m_UseLocking);
        // The size word also holds the neighbour's free bit, which allocations under this lock rewrite.
        m_Statistics.RemoveBlock(tlsf_block_size(pointer));
        tlsf_free(heap.tlsf, pointer);
        // A pool marked cached is in the cache, or on its way out with the
        // thread that took it out, which decides its fate: it never enters twice.
        if (--pool->liveBlockCount != 0 || pool->cached != 0)
            return;
        pool->cached = 1;
        previouslyCached = m_CachedEmptyPool.exchange(pool, std::memory_order_acq_rel);
    }
    // Under its own heap's lock, taken after this one is dropped: two heaps' locks are never held at once.
    if (previouslyCached != nullptr)
        ReleaseIfStillEmpty(previouslyCached);
}

void* DynamicHeapAllocator::Reallocate(void* pointer, size_t size, size_t alignment)
{
    if (pointer == nullptr)
        return Allocate(size, alignment);
    if (size == 0)
    {
        Deallocate(pointer);
        return nullptr;
    }
    // A size that overflows when rounded is left to Allocate, which reports it.
    size_t rounded = size;
    if (!IsLargeBlock(pointer) && RoundUpToMultiple(rounded, alignment))
    {
        Heap& heap = m_Heaps[PoolOf(pointer)->heap];
        ConditionalLock lock(heap.lock, m_UseLocking);
        const size_t oldSize = tlsf_block_size(pointer);
        void* resized = tlsf_resize_in_place(heap.tlsf, pointer, alignment, rounded);
        if (resized != nullptr)
        {
            if (resized != pointer)
                LogFormat(kLogError | kLogFatal, "alignment has changed, thus shifted the reallocated pointer");
            m_Statistics.Remove(oldSize, 0, 0);
            m_Statistics.Add(tlsf_block_size(resized), 0, 0);
            return resized;
        }
    }
    const size_t oldSize = BlockSize(pointer);
    void* block = Allocate(size, alignment);
    if (block == nullptr)
        return nullptr;
    memcpy(block, pointer, oldSize < size ? oldSize : size);
    Deallocate(pointer);
    return block;
}

bool DynamicHeapAllocator::Owns(const void* pointer) const
{
    return (m_Pages.GetRegionEntry(pointer) & PageAllocator::kIdentifierMask) == GetAllocatorIdentifier();
}

size_t DynamicHeapAllocator::BlockSize(const void* pointer) const
{
    const uint32_t entry = m_Pages.GetRegionEntry(pointer);
    if (entry & PageAllocator::kLargeBlockTestMask)
        return AlignedBlockHeader::SizeOf(pointer);
    // Under the lock: freeing a neighbour rewrites the flag bits beside the size.
    Heap& heap = m_Heaps[PoolOf(pointer, entry)->heap];
    ConditionalLock lock(heap.lock, m_UseLocking);
    return tlsf_block_size(pointer);
}

void DynamicHeapAllocator::PrintStatistics(int indent) const
{
    BaseAllocator::PrintStatistics(indent);
    const char* prefix = StatisticsIndent(indent);
    PrintToConsole("%s  Requested Block Size %s\n", prefix, FormatMemorySize(static_cast<int64_t>(m_BlockSize)).c_str());
    PrintToConsole("%s  Peak Block count %zu\n", prefix, m_PeakPoolCount.load(std::memory_order_relaxed));
    PrintToConsole("%s  Peak Allocated memory %s\n", prefix, FormatMemorySize(static_cast<int64_t>(PeakAllocatedBytes())).c_str());
    size_t peakLargeBlockBytes;
    {
        // Other threads take and give back large blocks meanwhile.
        ConditionalLock lock(m_Mutex, m_UseLocking);
        peakLargeBlockBytes = m_PeakLargeBlockBytes;
    }
    PrintToConsole("%s  Peak Large allocation bytes %s\n", prefix, FormatMemorySize(static_cast<int64_t>(peakLargeBlockBytes)).c_str());
}

size_t DynamicHeapAllocator::AllocatedBytes() const
{
    return m_Statistics.Sum().allocatedBytes;
}

size_t DynamicHeapAllocator::ReservedBytes() const
{
    return m_Statistics.Sum().reservedBytes;
}

size_t DynamicHeapAllocator::OverheadBytes() const
{
    return m_Statistics.Sum().overheadBytes;
}

uint32_t DynamicHeapAllocator::AllocationCount() const
{
    return m_Statistics.Sum().allocationCount;
}

size_t DynamicHeapAllocator::PeakAllocatedBytes() const
{
    const size_t sampled = BaseAllocator::PeakAllocatedBytes();
    const size_t recent = m_Statistics.PeakSinceSample();
    return recent > sampled ? recent : sampled;
}

void DynamicHeapAllocator::FrameMaintenance(bool final)
{
    RaisePeaks(m_Statistics.TakePeakSample());
    BaseAllocator::FrameMaintenance(final);
}
