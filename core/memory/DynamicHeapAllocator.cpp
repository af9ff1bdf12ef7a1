#include "core/memory/DynamicHeapAllocator.h"

#include <cstdlib>
#include <cstring>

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

class ConditionalLock
{
public:
    ConditionalLock(Mutex& mutex, bool enabled) : m_Mutex(enabled ? &mutex : nullptr)
    {
        if (m_Mutex != nullptr)
            m_Mutex->Lock();
    }
    ~ConditionalLock()
    {
        if (m_Mutex != nullptr)
            m_Mutex->Unlock();
    }

private:
    Mutex* m_Mutex;
};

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
    : BaseAllocator(name, !useLocking), m_Tlsf(tlsf_create(malloc(tlsf_size()))), m_UseLocking(useLocking), m_BlockSize(RoundBlockSize(blockSize)), m_Pages(pages)
{
}

DynamicHeapAllocator::~DynamicHeapAllocator()
{
    ConditionalLock lock(m_Mutex, m_UseLocking);
    for (PoolFooter* pool = m_Pools; pool != nullptr;)
    {
        PoolFooter* next = pool->next;
        if (pool->liveBlockCount == 0)
            ReleasePool(pool);
        pool = next;
    }
    if (m_Pools == nullptr && m_LargeBlocks == nullptr)
        free(m_Tlsf);
    m_Pools = nullptr;
    m_LargeBlocks = nullptr;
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

bool DynamicHeapAllocator::AddPool()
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
    LinkFront(m_Pools, pool);
    tlsf_add_pool(m_Tlsf, start, m_BlockSize - sizeof(PoolFooter));
    RegisterReservedChange(static_cast<int64_t>(m_BlockSize));
    if (++m_PoolCount > m_PeakPoolCount)
        m_PeakPoolCount = m_PoolCount;
    return true;
}

void DynamicHeapAllocator::ReleasePool(PoolFooter* pool)
{
    uint8_t* start = reinterpret_cast<uint8_t*>(pool) + sizeof(PoolFooter) - m_BlockSize;
    tlsf_remove_pool(m_Tlsf, start);
    Unlink(m_Pools, pool);
    m_Pages.DecommitPages(start, m_BlockSize);
    m_Pages.ReleaseAddressSpace(start, RoundToRegions(m_BlockSize));
    RegisterReservedChange(-static_cast<int64_t>(m_BlockSize));
    --m_PoolCount;
}

void* DynamicHeapAllocator::AllocateLargeBlock(size_t size, size_t alignment)
{
    const size_t pageSize = m_Pages.GetPageSize();
    const size_t committed = (size + alignment + pageSize + 30) & ~(pageSize - 1);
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
    RegisterAllocation(size, committed - size, committed);
    return data;
}

void* DynamicHeapAllocator::Allocate(size_t size, size_t alignment)
{
    size = (size + alignment - 1) / alignment * alignment;
    if (size > 32)
    {
        // Coarser steps for bigger requests keep the free lists reusable.
        const size_t granularity = size_t{1} << (63 - __builtin_clzll(size / 32));
        if (__builtin_add_overflow(size, granularity - 1, &size))
        {
            LogFormat(kLogError | kLogFatal, "Size overflow in allocator.");
            return nullptr;
        }
        size &= ~(granularity - 1);
    }

    // Half a pool or more always gets a reservation of its own.
    if (size >= m_BlockSize / 2)
        return AllocateLargeBlock(size, alignment);
    void* block = nullptr;
    {
        ConditionalLock lock(m_Mutex, m_UseLocking);
        block = tlsf_memalign(m_Tlsf, alignment, size);
        if (block == nullptr && AddPool())
            block = tlsf_memalign(m_Tlsf, alignment, size);
        if (block != nullptr)
            ++PoolOf(block)->liveBlockCount;
    }
    if (block == nullptr)
        return AllocateLargeBlock(size, alignment);
    RegisterAllocation(tlsf_block_size(block), 0, 0);
    return block;
}

void DynamicHeapAllocator::DeallocateLargeBlock(void* pointer)
{
    auto* node = reinterpret_cast<LargeBlockNode*>(m_Pages.GetReservationStart(pointer));
    const size_t size = AlignedBlockHeader::SizeOf(pointer);
    const size_t committed = node->committedSize;
    RegisterDeallocation(size, committed - size, committed);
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
    if (IsLargeBlock(pointer))
        DeallocateLargeBlock(pointer);
    else
        DeallocateFromPool(pointer);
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
        DeallocateFromPool(pointer);
    return true;
}

void DynamicHeapAllocator::DeallocateFromPool(void* pointer)
{
    RegisterDeallocation(tlsf_block_size(pointer), 0, 0);
    ConditionalLock lock(m_Mutex, m_UseLocking);
    PoolFooter* pool = PoolOf(pointer);
    tlsf_free(m_Tlsf, pointer);
    if (--pool->liveBlockCount != 0 || pool == m_CachedEmptyPool)
        return;
    PoolFooter* previouslyCached = m_CachedEmptyPool;
    m_CachedEmptyPool = pool;
    if (previouslyCached != nullptr && previouslyCached->liveBlockCount == 0)
        ReleasePool(previouslyCached);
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
    if (!IsLargeBlock(pointer))
    {
        ConditionalLock lock(m_Mutex, m_UseLocking);
        const size_t oldSize = tlsf_block_size(pointer);
        void* resized = tlsf_resize_in_place(m_Tlsf, pointer, alignment, (size + alignment - 1) / alignment * alignment);
        if (resized != nullptr)
        {
            if (resized != pointer)
                LogFormat(kLogError | kLogFatal, "alignment has changed, thus shifted the reallocated pointer");
            RegisterSizeChange(oldSize, tlsf_block_size(resized));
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
    return IsLargeBlock(pointer) ? AlignedBlockHeader::SizeOf(pointer) : tlsf_block_size(pointer);
}

void DynamicHeapAllocator::PrintStatistics(int indent) const
{
    BaseAllocator::PrintStatistics(indent);
    const char* prefix = StatisticsIndent(indent);
    PrintToConsole("%s  Requested Block Size %s\n", prefix, FormatMemorySize(static_cast<int64_t>(m_BlockSize)).c_str());
    PrintToConsole("%s  Peak Block count %zu\n", prefix, m_PeakPoolCount);
    PrintToConsole("%s  Peak Allocated memory %s\n", prefix, FormatMemorySize(static_cast<int64_t>(PeakAllocatedBytes())).c_str());
    PrintToConsole("%s  Peak Large allocation bytes %s\n", prefix, FormatMemorySize(static_cast<int64_t>(m_PeakLargeBlockBytes)).c_str());
}
