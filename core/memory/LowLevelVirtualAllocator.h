#pragma once

#include <cstddef>
#include <cstdint>

// Address-space reservation and page commitment.
class LowLevelVirtualAllocator
{
public:
    LowLevelVirtualAllocator();

    virtual void* ReserveAddressSpace(size_t size, uint32_t tag) = 0;
    virtual void ReleaseAddressSpace(void* address, size_t size) = 0;
    // Committed bytes, 0 on failure.
    virtual size_t CommitPages(void* address, size_t size) = 0;
    virtual size_t DecommitPages(void* address, size_t size) = 0;
    // Start of the reservation holding the address, or 0.
    virtual uintptr_t GetReservationStart(const void* address) const = 0;
    virtual uint32_t GetRegionEntry(const void* address) const = 0;

    size_t GetPageSize() const { return m_PageSize; }
    size_t RoundToPages(size_t size) const { return (size + m_PageSize - 1) & ~(m_PageSize - 1); }

protected:
    ~LowLevelVirtualAllocator() = default;

private:
    size_t m_PageSize;
};
