/*
 * Reserves, commits and releases page ranges, and records the owner of each 256 KiB region of a
 * reservation. Reserving writes the tag and each region's distance from the start into a table of
 * atomic words, which lookups read without a lock to recover the owner or the start. Page
 * operations share a read lock, so they run alongside each other but not during an exclusive hold.
 * Identifiers come from a free list under a separate mutex.
 */
#include "core/memory/VirtualAllocator.h"

#include <mutex>
#include <cstdlib>

#include "core/memory/Groundlib.h"
#include "core/memory/SanitizerSupport.h"
#include "core/log/Log.h"

namespace
{
class ReadLockScope
{
public:
    explicit ReadLockScope(PageOperationsLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~ReadLockScope() { m_Lock.ReadUnlock(); }

private:
    PageOperationsLock& m_Lock;
};

size_t PageCount(const LowLevelVirtualAllocator& allocator, size_t size)
{
    return size / allocator.GetPageSize();
}
}

LowLevelVirtualAllocator::LowLevelVirtualAllocator()
{
    Groundlib_Memory_PageSizeInfo info;
    m_PageSize = Groundlib_Memory_GetPageSizeInfo(&info);
}

MemoryManager::VirtualAllocator::VirtualAllocator()
{
    // Identifier 0 is never handed out; free words link to the next free identifier.
    m_Identifiers[0].store(0, std::memory_order_relaxed);
    // Word 2047 links to 2048, which is out of range and so marks the end of the list.
    for (uint32_t identifier = 1; identifier < kIdentifierCount; ++identifier)
        m_Identifiers[identifier].store(identifier + 1, std::memory_order_relaxed);
    m_FreeIdentifierHead = 1;
}

MemoryManager::VirtualAllocator::~VirtualAllocator()
{
    for (auto& leaf : m_RegionTable)
        free(leaf.load(std::memory_order_relaxed));
}

// One leaf covers 32768 regions of 256 KiB, which is 8 GiB of addresses. Leaves stay until
// destruction, so a reader may use the returned pointer without a lock.
std::atomic<uint32_t>* MemoryManager::VirtualAllocator::LeafFor(uintptr_t region, bool create)
{
    const size_t top = (region / kLeafEntries) % kTopEntries;
    std::atomic<uint32_t>* leaf = m_RegionTable[top].load(std::memory_order_acquire);
    if (leaf != nullptr || !create)
        return leaf;
    auto* fresh = static_cast<std::atomic<uint32_t>*>(calloc(kLeafEntries, sizeof(std::atomic<uint32_t>)));
    if (fresh == nullptr)
        Groundlib_Process_Abort(Groundlib_ErrorCode_OutOfMemory);
    // When another thread installed a leaf first, the failed exchange loads its pointer into leaf,
    // and the spare copy is dropped.
    if (m_RegionTable[top].compare_exchange_strong(leaf, fresh, std::memory_order_acq_rel))
        return fresh;
    free(fresh);
    return leaf;
}

void MemoryManager::VirtualAllocator::WriteRegionEntries(uintptr_t start, size_t size, uint32_t tag)
{
    const uintptr_t firstRegion = start >> kRegionShift;
    const uintptr_t endRegion = (start + size) >> kRegionShift;
    for (uintptr_t region = firstRegion; region < endRegion; ++region)
    {
        // The ordinal has 8 bits, so region 300 of a reservation stores 255, meaning 255 or more.
        const uint32_t ordinal = static_cast<uint32_t>(region - firstRegion) < kMaxOrdinal ? static_cast<uint32_t>(region - firstRegion) : kMaxOrdinal;
        std::atomic<uint32_t>* leaf = LeafFor(region, true);
        std::atomic<uint32_t>& entry = leaf[region % kLeafEntries];
        // Clearing keeps the ordinal: a released region of ordinal 3 reads 0x03000000, so readers
        // test the identifier bits and not the whole entry.
        if (tag == 0)
            entry.store(entry.load(std::memory_order_relaxed) & (kMaxOrdinal << kOrdinalShift), std::memory_order_release);
        else
            entry.store((tag & 0xFFFFFF) | ordinal << kOrdinalShift, std::memory_order_release);
    }
}

void* MemoryManager::VirtualAllocator::ReserveAddressSpace(size_t size, uint32_t tag)
{
    size = RoundToPages(size);
    if (size == 0)
        return nullptr;
    ReadLockScope lock(m_Lock);
    Groundlib_ErrorState error;
    // GetReservationStart yields only multiples of 256 KiB, so a reservation has to begin on one.
    // The region size is passed in pages, 64 with 4 KiB pages.
    const Groundlib_Memory_PageAllocation pages = Groundlib_Memory_AllocatePages(
        GetPageSize(), PageCount(*this, size), kRegionSize / GetPageSize(), Groundlib_Memory_PageState_Reserved, &error);
    if (pages.address == nullptr)
        return nullptr;
    m_ReservedBytes.fetch_add(size, std::memory_order_relaxed);
    WriteRegionEntries(reinterpret_cast<uintptr_t>(pages.address), size, tag);
    return pages.address;
}

void MemoryManager::VirtualAllocator::ReleaseAddressSpace(void* address, size_t size)
{
    if (address == nullptr)
        return;
    size = RoundToPages(size);
    UnpoisonMemoryRegion(address, size);
    ReadLockScope lock(m_Lock);
    // Entries are cleared while the range is still held. Read locks do not exclude each other, so
    // after the release another thread could reserve the same addresses and have its new tags
    // wiped.
    WriteRegionEntries(reinterpret_cast<uintptr_t>(address), size, 0);
    Groundlib_ErrorState error;
    Groundlib_Memory_ReleasePages({address, GetPageSize(), PageCount(*this, size)}, &error);
    m_ReservedBytes.fetch_sub(size, std::memory_order_relaxed);
}

size_t MemoryManager::VirtualAllocator::CommitPages(void* address, size_t size)
{
    size = RoundToPages(size);
    ReadLockScope lock(m_Lock);
    Groundlib_ErrorState error;
    Groundlib_Memory_SetPageState(address, GetPageSize(), PageCount(*this, size), Groundlib_Memory_PageState_ReadWrite, &error);
    // A failure returns 0 and leaves the counter as it was; success returns the rounded size.
    if (error.code != Groundlib_ErrorCode_None)
        return 0;
    m_CommittedBytes.fetch_add(size, std::memory_order_relaxed);
    return size;
}

size_t MemoryManager::VirtualAllocator::DecommitPages(void* address, size_t size)
{
    size = RoundToPages(size);
    // Sanitizer marks must not outlive the pages' current user.
    UnpoisonMemoryRegion(address, size);
    ReadLockScope lock(m_Lock);
    Groundlib_ErrorState error;
    // The addresses stay reserved and their region entries stay in place, so the owner can still
    // be found.
    Groundlib_Memory_SetPageState(address, GetPageSize(), PageCount(*this, size), Groundlib_Memory_PageState_Reserved, &error);
    m_CommittedBytes.fetch_sub(size, std::memory_order_relaxed);
    return size;
}

uint32_t MemoryManager::VirtualAllocator::GetRegionEntry(const void* address) const
{
    const uintptr_t region = reinterpret_cast<uintptr_t>(address) >> kRegionShift;
    const std::atomic<uint32_t>* leaf = const_cast<VirtualAllocator*>(this)->LeafFor(region, false);
    return leaf == nullptr ? 0 : leaf[region % kLeafEntries].load(std::memory_order_acquire);
}

uintptr_t MemoryManager::VirtualAllocator::GetReservationStart(const void* address) const
{
    uintptr_t regionStart = reinterpret_cast<uintptr_t>(address) & ~(kRegionSize - 1);
    uint32_t entry = GetRegionEntry(reinterpret_cast<const void*>(regionStart));
    // A capped ordinal is only a lower bound, so the search jumps back 255 regions at a time. From
    // region 600 it visits 345 and then 90, whose ordinal 90 leads to region 0.
    while ((entry >> kOrdinalShift) == kMaxOrdinal && (entry & kIdentifierMask) != 0)
    {
        regionStart -= kMaxOrdinal * kRegionSize;
        entry = GetRegionEntry(reinterpret_cast<const void*>(regionStart));
    }
    if ((entry & kIdentifierMask) == 0)
        return 0;
    return regionStart - static_cast<uintptr_t>(entry >> kOrdinalShift) * kRegionSize;
}

uint16_t MemoryManager::VirtualAllocator::RegisterAllocatorId(BaseAllocator* allocator)
{
    std::lock_guard<Mutex> lock(m_RegistryMutex);
    const uint16_t identifier = m_FreeIdentifierHead;
    if (identifier >= kIdentifierCount)
    {
        LogFormat(kLogError, "More than %d Allocators are registered. Reduce allocator count", kIdentifierCount);
        return 0;
    }
    m_FreeIdentifierHead = static_cast<uint16_t>(m_Identifiers[identifier].load(std::memory_order_relaxed));
    m_Identifiers[identifier].store(reinterpret_cast<uintptr_t>(allocator), std::memory_order_release);
    return identifier;
}

void MemoryManager::VirtualAllocator::UnregisterAllocatorId(uint16_t identifier)
{
    if (identifier == 0 || identifier >= kIdentifierCount)
        return;
    std::lock_guard<Mutex> lock(m_RegistryMutex);
    // The freed identifier becomes the next one handed out. It has to be registered at this point:
    // freeing 5 twice in a row would link 5 to itself.
    m_Identifiers[identifier].store(m_FreeIdentifierHead, std::memory_order_release);
    m_FreeIdentifierHead = identifier;
}

BaseAllocator* MemoryManager::VirtualAllocator::GetAllocatorFromId(uint32_t identifier) const
{
    // A region entry passed unmasked with flag or ordinal bits set is above 2047 and gives null.
    if (identifier >= kIdentifierCount)
        return nullptr;
    const uintptr_t word = m_Identifiers[identifier].load(std::memory_order_acquire);
    // Free words hold the next free identifier, up to 2048 when none is left.
    return word <= kIdentifierCount ? nullptr : reinterpret_cast<BaseAllocator*>(word);
}
