#pragma once

// The allocator's member definitions, for explicit instantiations only: the
// engine's over the system heap, and tests' over a heap whose addresses they choose.

#include "core/memory/ZerozaDefaultAllocator.h"

#include <cstring>

#include "core/memory/AlignedBlockHeader.h"
#include "core/memory/SystemHeap.h"
#include "core/memory/ThreadBlockCache.h"
#include "core/log/Log.h"

namespace
{
// Ownership tree of one 4 GiB window, indexed by address bits 25-31, 18-24,
// 13-17 and 9-12; the bit within a leaf word is chosen by bits 4-8.
struct TreeNode128
{
    std::atomic<void*> children[128];
};
struct TreeNode32
{
    std::atomic<void*> children[32];
};
struct TreeLeaf
{
    std::atomic<uint32_t> words[16];
};

constexpr uint64_t kClaimedWindow = uint64_t{1} << 32;

// Header plus the most gap and tail slack a block can have at alignment 16.
constexpr size_t kBlockOverhead = AlignedBlockHeader::kHeaderSize + 15;

// The gap a 16-byte aligned system block has at alignment 16.
constexpr size_t kCachedGap = 8;

// System bytes for a block: size + alignment + 7, rounded up to whole granules
// so that a freed block's size class follows from its header alone.
size_t SystemRequest(size_t size, size_t alignment)
{
    return (size + alignment + 7 + 15) & ~size_t{15};
}

// Near the address limit the request would wrap to a few bytes.
bool SystemRequestOverflows(size_t size, size_t alignment)
{
    size_t request = 0;
    return __builtin_add_overflow(size, alignment + 7 + 15, &request);
}

unsigned RootIndex(uintptr_t address)
{
    return static_cast<unsigned>((address >> 25) & 127);
}
unsigned SecondIndex(uintptr_t address)
{
    return static_cast<unsigned>((address >> 18) & 127);
}
unsigned ThirdIndex(uintptr_t address)
{
    return static_cast<unsigned>((address >> 13) & 31);
}
unsigned WordIndex(uintptr_t address)
{
    return static_cast<unsigned>((address >> 9) & 15);
}
uint32_t GranuleBit(uintptr_t address)
{
    return 1u << ((address >> 4) & 31);
}

// Creates the child in an empty `slot` (zero-filled). Two threads creating the
// same child race with compare-and-swap; the loser frees its copy. Null when
// memory runs out.
template<class LowLevel, class Child>
__attribute__((noinline)) Child* CreateChild(std::atomic<void*>& slot, PerThreadStatistics& statistics)
{
    void* fresh = LowLevel::AllocateZeroed(1, sizeof(Child));
    if (fresh == nullptr)
        return nullptr;
    void* child = nullptr;
    if (slot.compare_exchange_strong(child, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
    {
        statistics.AddOverhead(static_cast<int64_t>(sizeof(Child)));
        return static_cast<Child*>(fresh);
    }
    LowLevel::Free(fresh);
    return static_cast<Child*>(child);
}

// The child in `slot`, created when missing and `create` is set; null when
// missing or when memory runs out. Nodes stay once made, so the walk down the
// tree is plain loads, inlined.
template<class LowLevel, class Child>
inline __attribute__((always_inline)) Child* ChildAt(std::atomic<void*>& slot, bool create, PerThreadStatistics& statistics)
{
    void* child = slot.load(std::memory_order_acquire);
    if (__builtin_expect(child != nullptr, 1) || !create)
        return static_cast<Child*>(child);
    return CreateChild<LowLevel, Child>(slot, statistics);
}

template<class LowLevel>
void FreeTree(void* root)
{
    auto* rootNode = static_cast<TreeNode128*>(root);
    for (std::atomic<void*>& secondSlot : rootNode->children)
    {
        auto* second = static_cast<TreeNode128*>(secondSlot.load(std::memory_order_relaxed));
        if (second == nullptr)
            continue;
        for (std::atomic<void*>& thirdSlot : second->children)
        {
            auto* third = static_cast<TreeNode32*>(thirdSlot.load(std::memory_order_relaxed));
            if (third == nullptr)
                continue;
            for (std::atomic<void*>& leaf : third->children)
                LowLevel::Free(leaf.load(std::memory_order_relaxed));
            LowLevel::Free(third);
        }
        LowLevel::Free(second);
    }
    LowLevel::Free(rootNode);
}
}

template<class LowLevel>
ZerozaDefaultAllocator<LowLevel>::ZerozaDefaultAllocator(const char* name) : BaseAllocator(name, true)
{
}

template<class LowLevel>
ZerozaDefaultAllocator<LowLevel>::~ZerozaDefaultAllocator()
{
    for (Window& window : m_Windows)
        if (void* root = window.root.load(std::memory_order_acquire))
            FreeTree<LowLevel>(root);
}

template<class LowLevel>
typename ZerozaDefaultAllocator<LowLevel>::Window* ZerozaDefaultAllocator<LowLevel>::WindowFor(uintptr_t address, bool claim) const
{
    // Window 0 is kept for the addresses below 4 GiB so that they never share a
    // tree with a higher window's addresses. A window, once claimed, keeps its
    // addresses for the allocator's life.
    const uint64_t upper = address >> 32;
    if (upper == 0)
        return &m_Windows[0];
    const uint64_t wanted = upper | kClaimedWindow;
    for (int index = 1; index < kWindowCount; ++index)
    {
        Window& window = m_Windows[index];
        uint64_t tag = window.tag.load(std::memory_order_acquire);
        if (tag == 0)
        {
            if (!claim)
                return nullptr; // windows are claimed in order: no later one holds it
            if (window.tag.compare_exchange_strong(tag, wanted, std::memory_order_acq_rel, std::memory_order_acquire))
                return &window;
        }
        if (tag == wanted)
            return &window;
    }
    return nullptr;
}

template<class LowLevel>
std::atomic<uint32_t>* ZerozaDefaultAllocator<LowLevel>::GranuleWord(uintptr_t address, bool create) const
{
    Window* window = WindowFor(address, create);
    if (window == nullptr)
        return nullptr;
    PerThreadStatistics& statistics = const_cast<PerThreadStatistics&>(m_Statistics);
    auto* root = ChildAt<LowLevel, TreeNode128>(window->root, create, statistics);
    if (root == nullptr)
        return nullptr;
    auto* second = ChildAt<LowLevel, TreeNode128>(root->children[RootIndex(address)], create, statistics);
    if (second == nullptr)
        return nullptr;
    auto* third = ChildAt<LowLevel, TreeNode32>(second->children[SecondIndex(address)], create, statistics);
    if (third == nullptr)
        return nullptr;
    auto* leaf = ChildAt<LowLevel, TreeLeaf>(third->children[ThirdIndex(address)], create, statistics);
    return leaf != nullptr ? &leaf->words[WordIndex(address)] : nullptr;
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::RegisterBlock(void* data, size_t size)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    std::atomic<uint32_t>* word = GranuleWord(address, true);
    if (word == nullptr)
    {
        if (WindowFor(address, false) == nullptr)
            LogFormat(kLogError, "Using memoryadresses from more than 16GB of memory");
        return false;
    }
    word->fetch_or(GranuleBit(address), std::memory_order_release);
    m_Statistics.AddBlock(size);
    return true;
}

// Clearing the bit claims the block: of two threads freeing one block only one
// sees the bit set, and only that one reads the header.
template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::UnregisterBlock(void* data, size_t& size)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    std::atomic<uint32_t>* word = GranuleWord(address, false);
    const uint32_t bit = GranuleBit(address);
    if (word == nullptr || (word->fetch_and(~bit, std::memory_order_acq_rel) & bit) == 0)
        return false;
    size = AlignedBlockHeader::SizeOf(data);
    m_Statistics.RemoveBlock(size);
    return true;
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::UnregisterBlock(void* data)
{
    size_t size = 0;
    return UnregisterBlock(data, size);
}

template<class LowLevel>
void* ZerozaDefaultAllocator<LowLevel>::PlaceBlock(void* systemBlock, size_t size, size_t alignment)
{
    uint8_t* data = AlignedBlockHeader::Place(systemBlock, size, alignment);
    // The slack after the data is never the caller's.
    PoisonMemoryRegion(data + size, static_cast<uint8_t*>(systemBlock) + SystemRequest(size, alignment) - (data + size));
    return data;
}

// A block with the gap of alignment 16 on a 16-byte aligned system block was
// asked for with alignment 16 or more: its system block holds at least
// SystemRequest(size, 16) bytes and can serve any block of that class.
template<class LowLevel>
void ZerozaDefaultAllocator<LowLevel>::ReleaseSystemBlock(void* data, size_t size)
{
    uint8_t* systemBlock = AlignedBlockHeader::AreaOf(data);
    const bool reusable = static_cast<uint8_t*>(data) - systemBlock == AlignedBlockHeader::kHeaderSize + kCachedGap;
    if (!reusable || !ThreadBlockCache<LowLevel>::Keep(systemBlock, SystemRequest(size, 16)))
        LowLevel::Free(systemBlock);
}

template<class LowLevel>
void* ZerozaDefaultAllocator<LowLevel>::Allocate(size_t size, size_t alignment)
{
    if (SystemRequestOverflows(size, alignment))
        return nullptr;
    const size_t request = SystemRequest(size, alignment);
    void* systemBlock = alignment == 16 ? ThreadBlockCache<LowLevel>::Take(request) : nullptr;
    if (systemBlock == nullptr)
        systemBlock = LowLevel::Allocate(request);
    if (systemBlock == nullptr)
        return nullptr;
    void* data = PlaceBlock(systemBlock, size, alignment);
    if (!RegisterBlock(data, size))
    {
        LowLevel::Free(systemBlock);
        return nullptr;
    }
    return data;
}

template<class LowLevel>
void ZerozaDefaultAllocator<LowLevel>::Deallocate(void* pointer)
{
    // A block that is not live here is left alone: a second free of a block
    // would otherwise hand it to the thread's cache twice.
    DeallocateIfOwned(pointer);
}

template<class LowLevel>
void* ZerozaDefaultAllocator<LowLevel>::Reallocate(void* pointer, size_t size, size_t alignment)
{
    if (pointer == nullptr)
        return Allocate(size, alignment);
    if (SystemRequestOverflows(size, alignment))
        return nullptr;
    const size_t oldSize = BlockSize(pointer);
    uint8_t* oldSystemBlock = AlignedBlockHeader::AreaOf(pointer);
    const size_t oldOffset = static_cast<size_t>(static_cast<uint8_t*>(pointer) - oldSystemBlock);
    // Small blocks move through this thread's kept blocks, which costs less than
    // the system heap's resize; so does a block whose gap would not fit the
    // resized system block.
    const bool small = alignment == 16 && SystemRequest(size, 16) <= ThreadBlockCache<LowLevel>::kGranule * ThreadBlockCache<LowLevel>::kClassCount;
    // Once every window is claimed the system heap may move the block to an
    // address that cannot be recorded, after it has freed the old one; moving
    // it here keeps the old block when no recordable one is found.
    const bool mayLandOutsideWindows = m_Windows[kWindowCount - 1].tag.load(std::memory_order_acquire) != 0;
    if (small || oldOffset > alignment + 7 || mayLandOutsideWindows)
    {
        void* moved = Allocate(size, alignment);
        if (moved != nullptr)
        {
            memcpy(moved, pointer, size < oldSize ? size : oldSize);
            Deallocate(pointer);
        }
        return moved;
    }
    UnregisterBlock(pointer);
    // The old tail slack moves with the block; the system heap may read it.
    if constexpr (kAddressSanitizerBuild)
        UnpoisonMemoryRegion(oldSystemBlock, SystemHeapBlockSize(oldSystemBlock));
    auto* systemBlock = static_cast<uint8_t*>(LowLevel::Reallocate(oldSystemBlock, SystemRequest(size, alignment)));
    if (systemBlock == nullptr)
    {
        RegisterBlock(pointer, oldSize);
        return nullptr;
    }
    const size_t newOffset = AlignedBlockHeader::DataOffset(systemBlock, alignment);
    if (newOffset != oldOffset)
        memmove(systemBlock + newOffset, systemBlock + oldOffset, size < oldSize ? size : oldSize);
    void* data = PlaceBlock(systemBlock, size, alignment);
    if (!RegisterBlock(data, size))
    {
        // The old block is gone and its data lives only here. Another thread
        // may have taken the last window since the look above: a recordable
        // block takes the data.
        void* moved = Allocate(size, alignment);
        if (moved != nullptr)
            memcpy(moved, data, size < oldSize ? size : oldSize);
        else
            LogFormat(kLogError | kLogFatal, "A reallocated memory block could not be recorded");
        LowLevel::Free(systemBlock);
        return moved;
    }
    return data;
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::Owns(const void* pointer) const
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(pointer);
    const std::atomic<uint32_t>* word = GranuleWord(address, false);
    return word != nullptr && (word->load(std::memory_order_acquire) & GranuleBit(address)) != 0;
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::DeallocateIfOwned(void* pointer)
{
    size_t size = 0;
    if (pointer == nullptr || !UnregisterBlock(pointer, size))
        return false;
    ReleaseSystemBlock(pointer, size);
    return true;
}

template<class LowLevel>
size_t ZerozaDefaultAllocator<LowLevel>::BlockSize(const void* pointer) const
{
    return AlignedBlockHeader::SizeOf(pointer);
}

template<class LowLevel>
size_t ZerozaDefaultAllocator<LowLevel>::AllocatedBytes() const
{
    return m_Statistics.Sum().allocatedBytes;
}

// Each block reserves its size and the fixed overhead; the tree nodes count as overhead only.
template<class LowLevel>
size_t ZerozaDefaultAllocator<LowLevel>::ReservedBytes() const
{
    const PerThreadStatistics::Totals totals = m_Statistics.Sum();
    return totals.allocatedBytes + totals.allocationCount * kBlockOverhead;
}

template<class LowLevel>
size_t ZerozaDefaultAllocator<LowLevel>::OverheadBytes() const
{
    const PerThreadStatistics::Totals totals = m_Statistics.Sum();
    return totals.overheadBytes + totals.allocationCount * kBlockOverhead;
}

template<class LowLevel>
uint32_t ZerozaDefaultAllocator<LowLevel>::AllocationCount() const
{
    return m_Statistics.Sum().allocationCount;
}

template<class LowLevel>
size_t ZerozaDefaultAllocator<LowLevel>::PeakAllocatedBytes() const
{
    const size_t sampled = BaseAllocator::PeakAllocatedBytes();
    const size_t recent = m_Statistics.PeakSinceSample();
    return recent > sampled ? recent : sampled;
}

template<class LowLevel>
void ZerozaDefaultAllocator<LowLevel>::ReleaseCurrentThread()
{
    ThreadBlockCache<LowLevel>::Release();
}

template<class LowLevel>
void ZerozaDefaultAllocator<LowLevel>::FrameMaintenance(bool final)
{
    RaisePeaks(m_Statistics.TakePeakSample());
    BaseAllocator::FrameMaintenance(final);
}
