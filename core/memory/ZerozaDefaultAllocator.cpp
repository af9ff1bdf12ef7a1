#include "core/memory/ZerozaDefaultAllocator.h"

#include <mutex>
#include <cstring>

#include "core/memory/AlignedBlockHeader.h"
#include "core/memory/LowLevelAllocator.h"
#include "core/memory/SystemHeap.h"
#include "core/log/Log.h"

namespace
{
// Ownership tree of one 4 GiB window, indexed by address bits 25-31, 18-24,
// 13-17 and 9-12; the bit within a leaf word is chosen by bits 4-8.
struct TreeNode128
{
    uint32_t count;
    void* children[128];
};
struct TreeNode32
{
    uint32_t count;
    void* children[32];
};
struct TreeLeaf
{
    uint32_t count;
    uint32_t words[16];
};

struct TreePath
{
    unsigned root;
    unsigned second;
    unsigned third;
    unsigned word;
    uint32_t bit;
};

// Header plus the most gap and tail slack a block can have at alignment 16.
constexpr size_t kBlockOverhead = AlignedBlockHeader::kHeaderSize + 15;

TreePath PathOf(uintptr_t address)
{
    return {static_cast<unsigned>((address >> 25) & 127), static_cast<unsigned>((address >> 18) & 127),
            static_cast<unsigned>((address >> 13) & 31), static_cast<unsigned>((address >> 9) & 15),
            1u << ((address >> 4) & 31)};
}

}

template<class LowLevel>
ZerozaDefaultAllocator<LowLevel>::ZerozaDefaultAllocator(const char* name) : BaseAllocator(name, true)
{
}

template<class LowLevel>
ZerozaDefaultAllocator<LowLevel>::~ZerozaDefaultAllocator() = default;

template<class LowLevel>
typename ZerozaDefaultAllocator<LowLevel>::Window* ZerozaDefaultAllocator<LowLevel>::WindowFor(uintptr_t address, bool claim)
{
    // Window 0 is kept for the addresses below 4 GiB so that they never share a
    // tree with a higher window's addresses.
    const uint32_t upper = static_cast<uint32_t>(address >> 32);
    if (upper == 0)
        return &m_Windows[0];
    Window* free = nullptr;
    for (int index = 1; index < kWindowCount; ++index)
    {
        Window& window = m_Windows[index];
        if (window.root != nullptr && window.upperBits == upper)
            return &window;
        if (window.root == nullptr && free == nullptr)
            free = &window;
    }
    if (!claim || free == nullptr)
        return nullptr;
    free->upperBits = upper;
    return free;
}

template<class LowLevel>
const typename ZerozaDefaultAllocator<LowLevel>::Window* ZerozaDefaultAllocator<LowLevel>::FindWindow(uintptr_t address) const
{
    return const_cast<ZerozaDefaultAllocator*>(this)->WindowFor(address, false);
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::RegisterBlock(void* data, size_t size)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    Window* window = WindowFor(address, true);
    if (window == nullptr)
    {
        LogFormat(kLogError, "Using memoryadresses from more than 16GB of memory");
        return false;
    }
    const TreePath path = PathOf(address);
    int64_t nodeBytes = 0;
    auto ensure = [&nodeBytes](void*& slot, size_t nodeSize) {
        if (slot == nullptr)
        {
            slot = LowLevel::AllocateZeroed(1, nodeSize);
            nodeBytes += static_cast<int64_t>(nodeSize);
        }
        return slot != nullptr;
    };
    if (!ensure(window->root, sizeof(TreeNode128)))
        return false;
    auto* root = static_cast<TreeNode128*>(window->root);
    bool recorded = false;
    if (ensure(root->children[path.root], sizeof(TreeNode128)))
    {
        auto* second = static_cast<TreeNode128*>(root->children[path.root]);
        if (ensure(second->children[path.second], sizeof(TreeNode32)))
        {
            auto* third = static_cast<TreeNode32*>(second->children[path.second]);
            if (ensure(third->children[path.third], sizeof(TreeLeaf)))
            {
                auto* leaf = static_cast<TreeLeaf*>(third->children[path.third]);
                leaf->words[path.word] |= path.bit;
                ++leaf->count;
                ++third->count;
                ++second->count;
                ++root->count;
                recorded = true;
            }
        }
    }
    RegisterAllocation(size, kBlockOverhead, size + kBlockOverhead);
    if (nodeBytes != 0)
        RegisterOverheadChange(nodeBytes);
    if (!recorded)
        UnregisterBlock(data, size); // a node allocation failed: undo the partial path
    return recorded;
}

template<class LowLevel>
void ZerozaDefaultAllocator<LowLevel>::UnregisterBlock(void* data, size_t size)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    RegisterDeallocation(size, kBlockOverhead, size + kBlockOverhead);
    Window* window = WindowFor(address, false);
    if (window == nullptr || window->root == nullptr)
        return;
    const TreePath path = PathOf(address);
    auto* root = static_cast<TreeNode128*>(window->root);
    auto* second = static_cast<TreeNode128*>(root->children[path.root]);
    auto* third = second ? static_cast<TreeNode32*>(second->children[path.second]) : nullptr;
    auto* leaf = third ? static_cast<TreeLeaf*>(third->children[path.third]) : nullptr;
    if (leaf != nullptr && (leaf->words[path.word] & path.bit) != 0)
    {
        leaf->words[path.word] &= ~path.bit;
        --leaf->count;
        --third->count;
        --second->count;
        --root->count;
    }
    int64_t freedBytes = 0;
    auto release = [&freedBytes](void*& slot, uint32_t count, size_t nodeSize) {
        if (slot != nullptr && count == 0)
        {
            LowLevel::Free(slot);
            slot = nullptr;
            freedBytes += static_cast<int64_t>(nodeSize);
        }
    };
    if (leaf != nullptr)
        release(third->children[path.third], leaf->count, sizeof(TreeLeaf));
    if (third != nullptr)
        release(second->children[path.second], third->count, sizeof(TreeNode32));
    if (second != nullptr)
        release(root->children[path.root], second->count, sizeof(TreeNode128));
    release(window->root, root->count, sizeof(TreeNode128));
    if (freedBytes != 0)
        RegisterOverheadChange(-freedBytes);
}

template<class LowLevel>
void* ZerozaDefaultAllocator<LowLevel>::PlaceBlock(void* systemBlock, size_t size, size_t alignment)
{
    uint8_t* data = AlignedBlockHeader::Place(systemBlock, size, alignment);
    // The slack after the data is never the caller's.
    PoisonMemoryRegion(data + size, static_cast<uint8_t*>(systemBlock) + size + alignment + 7 - (data + size));
    return data;
}

template<class LowLevel>
void* ZerozaDefaultAllocator<LowLevel>::Allocate(size_t size, size_t alignment)
{
    void* systemBlock = LowLevel::Allocate(size + alignment + 7);
    if (systemBlock == nullptr)
        return nullptr;
    void* data = PlaceBlock(systemBlock, size, alignment);
    std::lock_guard<Mutex> lock(m_Mutex);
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
    if (pointer == nullptr)
        return;
    const size_t size = BlockSize(pointer);
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        UnregisterBlock(pointer, size);
    }
    LowLevel::Free(AlignedBlockHeader::AreaOf(pointer));
}

template<class LowLevel>
void* ZerozaDefaultAllocator<LowLevel>::Reallocate(void* pointer, size_t size, size_t alignment)
{
    if (pointer == nullptr)
        return Allocate(size, alignment);
    const size_t oldSize = BlockSize(pointer);
    uint8_t* oldSystemBlock = AlignedBlockHeader::AreaOf(pointer);
    const size_t oldOffset = static_cast<size_t>(static_cast<uint8_t*>(pointer) - oldSystemBlock);
    if (oldOffset > alignment + 7)
    {
        // The old block's gap would not fit the resized system block.
        void* moved = Allocate(size, alignment);
        if (moved != nullptr)
        {
            memcpy(moved, pointer, size < oldSize ? size : oldSize);
            Deallocate(pointer);
        }
        return moved;
    }
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        UnregisterBlock(pointer, oldSize);
    }
    // The old tail slack moves with the block; the system heap may read it.
    UnpoisonMemoryRegion(oldSystemBlock, SystemHeapBlockSize(oldSystemBlock));
    auto* systemBlock = static_cast<uint8_t*>(LowLevel::Reallocate(oldSystemBlock, size + alignment + 7));
    if (systemBlock == nullptr)
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        RegisterBlock(pointer, oldSize);
        return nullptr;
    }
    const size_t newOffset = AlignedBlockHeader::DataOffset(systemBlock, alignment);
    if (newOffset != oldOffset)
        memmove(systemBlock + newOffset, systemBlock + oldOffset, size < oldSize ? size : oldSize);
    void* data = PlaceBlock(systemBlock, size, alignment);
    std::lock_guard<Mutex> lock(m_Mutex);
    if (!RegisterBlock(data, size))
    {
        LowLevel::Free(systemBlock);
        return nullptr;
    }
    return data;
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::IsRegistered(uintptr_t address) const
{
    const Window* window = FindWindow(address);
    if (window == nullptr || window->root == nullptr)
        return false;
    const TreePath path = PathOf(address);
    const auto* second = static_cast<const TreeNode128*>(static_cast<const TreeNode128*>(window->root)->children[path.root]);
    if (second == nullptr)
        return false;
    const auto* third = static_cast<const TreeNode32*>(second->children[path.second]);
    if (third == nullptr)
        return false;
    const auto* leaf = static_cast<const TreeLeaf*>(third->children[path.third]);
    return leaf != nullptr && (leaf->words[path.word] & path.bit) != 0;
}

template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::Owns(const void* pointer) const
{
    std::lock_guard<Mutex> lock(m_Mutex);
    return IsRegistered(reinterpret_cast<uintptr_t>(pointer));
}

// One pass under the mutex instead of Owns followed by Deallocate.
template<class LowLevel>
bool ZerozaDefaultAllocator<LowLevel>::DeallocateIfOwned(void* pointer)
{
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        if (!IsRegistered(reinterpret_cast<uintptr_t>(pointer)))
            return false;
        UnregisterBlock(pointer, BlockSize(pointer));
    }
    LowLevel::Free(AlignedBlockHeader::AreaOf(pointer));
    return true;
}

template<class LowLevel>
size_t ZerozaDefaultAllocator<LowLevel>::BlockSize(const void* pointer) const
{
    return AlignedBlockHeader::SizeOf(pointer);
}

template class ZerozaDefaultAllocator<LowLevelAllocator>;
