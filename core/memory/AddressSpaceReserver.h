#pragma once

#include <cstddef>
#include <cstdint>

#include "core/threads/Mutex.h"

class LowLevelVirtualAllocator;

// Bump reservation of address space inside 256 KiB-aligned regions tagged with
// the owner's identifier. Address space goes back only when the reserver dies.
class AddressSpaceReserver
{
public:
    AddressSpaceReserver(LowLevelVirtualAllocator& pages, uint32_t tag);
    ~AddressSpaceReserver();
    AddressSpaceReserver(const AddressSpaceReserver&) = delete;
    AddressSpaceReserver& operator=(const AddressSpaceReserver&) = delete;

    // Whole pages of fresh address space, or null.
    void* Reserve(size_t size);
    size_t RoundToPages(size_t size) const;
    size_t Commit(void* address, size_t size);
    size_t Decommit(void* address, size_t size);
    void Release(void*, size_t) {}
    // Takes back the latest reservation, when `address` is it, to hand it out again.
    void GiveBackLatest(void* address, size_t size);

private:
    struct RetiredRegion
    {
        uintptr_t start;
        size_t size;
        RetiredRegion* next;
    };

    LowLevelVirtualAllocator& m_Pages;
    uint32_t m_Tag;
    uintptr_t m_RegionStart = 0;
    uintptr_t m_Cursor = 0;
    uintptr_t m_RegionEnd = 0;
    Mutex m_Mutex;
    RetiredRegion* m_Retired = nullptr;
};
