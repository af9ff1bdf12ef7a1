/*
 * Hands out page-rounded address ranges by advancing a cursor through the current region, and
 * reserves a new region when a request does not fit. Replaced regions go onto a linked list that
 * the destructor walks to release them. Reserve and GiveBackLatest change the cursor under the
 * mutex, while Commit and Decommit pass straight through to the page allocator.
 */
#include "core/memory/AddressSpaceReserver.h"

#include <mutex>

#include "core/memory/LowLevelVirtualAllocator.h"
#include "core/memory/MemoryManager.h"

namespace
{
constexpr size_t kRegionSize = 256 * 1024;
}

AddressSpaceReserver::AddressSpaceReserver(LowLevelVirtualAllocator& pages, uint32_t tag) : m_Pages(pages), m_Tag(tag)
{
}

AddressSpaceReserver::~AddressSpaceReserver()
{
    while (m_Retired != nullptr)
    {
        RetiredRegion* region = m_Retired;
        // The next link has to be read before the record holding it is freed.
        m_Retired = region->next;
        m_Pages.ReleaseAddressSpace(reinterpret_cast<void*>(region->start), region->size);
        MemFree(region, MemLabelIdentifier::Manager, __FILE__, __LINE__);
    }
    if (m_RegionStart != 0)
        m_Pages.ReleaseAddressSpace(reinterpret_cast<void*>(m_RegionStart), m_RegionEnd - m_RegionStart);
}

size_t AddressSpaceReserver::RoundToPages(size_t size) const
{
    return m_Pages.RoundToPages(size);
}

void* AddressSpaceReserver::Reserve(size_t size)
{
    std::lock_guard<Mutex> lock(m_Mutex);
    size = RoundToPages(size);
    // The second test matters for a first request of size 0, which would otherwise pass as fitting
    // into a region that does not exist.
    if (m_Cursor + size > m_RegionEnd || m_RegionStart == 0)
    {
        // Rounds up to whole regions, so 300 KiB reserves 512 KiB.
        const size_t regionSize = (size + kRegionSize - 1) & ~(kRegionSize - 1);
        void* region = m_Pages.ReserveAddressSpace(regionSize, m_Tag & 0x7FF);
        if (region == nullptr)
            return nullptr;
        // The old region is retired only after the new reservation succeeded, so a failure leaves
        // the cursor and region usable.
        if (m_RegionStart != 0)
        {
            auto* retired = static_cast<RetiredRegion*>(
                MemAllocate(sizeof(RetiredRegion), 16, MemLabelIdentifier::Manager, AllocateOptions::None, __FILE__, __LINE__));
            *retired = {m_RegionStart, m_RegionEnd - m_RegionStart, m_Retired};
            m_Retired = retired;
        }
        m_RegionStart = reinterpret_cast<uintptr_t>(region);
        m_Cursor = m_RegionStart;
        m_RegionEnd = m_RegionStart + regionSize;
    }
    const uintptr_t address = m_Cursor;
    m_Cursor += size;
    return reinterpret_cast<void*>(address);
}

void AddressSpaceReserver::GiveBackLatest(void* address, size_t size)
{
    std::lock_guard<Mutex> lock(m_Mutex);
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    // The size is rounded as in Reserve, or the end would not meet the cursor. Any other range is
    // silently ignored.
    if (start >= m_RegionStart && start + RoundToPages(size) == m_Cursor)
        m_Cursor = start;
}

size_t AddressSpaceReserver::Commit(void* address, size_t size)
{
    return m_Pages.CommitPages(address, size);
}

size_t AddressSpaceReserver::Decommit(void* address, size_t size)
{
    return m_Pages.DecommitPages(address, size);
}
