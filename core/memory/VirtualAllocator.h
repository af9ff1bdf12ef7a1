#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/LowLevelVirtualAllocator.h"
#include "core/memory/MemoryManager.h"
#include "core/memory/PageOperationsLock.h"
#include "core/threads/Mutex.h"

class BaseAllocator;

// The memory manager's page allocator. Every 256 KiB region of a reservation is
// tagged in a two-level region table with the identifier of the allocator that
// reserved it, which lets the manager find the owner of any page-backed pointer.
class MemoryManager::VirtualAllocator : public LowLevelVirtualAllocator
{
public:
    static constexpr size_t kRegionSize = 256 * 1024;
    static constexpr int kRegionShift = 18;
    static constexpr uint32_t kIdentifierMask = 0x7FF;
    static constexpr uint32_t kLargeBlockFlag = 1u << 22;
    static constexpr uint32_t kLargeBlockTestMask = 3u << 22;
    static constexpr int kOrdinalShift = 24;
    static constexpr uint32_t kMaxOrdinal = 255;
    static constexpr uint32_t kIdentifierCount = 2048;

    VirtualAllocator();
    ~VirtualAllocator();

    void* ReserveAddressSpace(size_t size, uint32_t tag) override;
    void ReleaseAddressSpace(void* address, size_t size) override;
    size_t CommitPages(void* address, size_t size) override;
    size_t DecommitPages(void* address, size_t size) override;
    uintptr_t GetReservationStart(const void* address) const override;
    uint32_t GetRegionEntry(const void* address) const override;

    // Identifiers 1 to 2047; 0 when none is free.
    uint16_t RegisterAllocatorId(BaseAllocator* allocator);
    void UnregisterAllocatorId(uint16_t identifier);
    BaseAllocator* GetAllocatorFromId(uint32_t identifier) const;

    // Exclusive hold: no page operation of any other thread runs meanwhile.
    void BlockPageOperations() { m_Lock.WriteLock(); }
    void UnblockPageOperations() { m_Lock.WriteUnlock(); }

    size_t GetReservedBytes() const { return m_ReservedBytes.load(std::memory_order_relaxed); }
    size_t GetCommittedBytes() const { return m_CommittedBytes.load(std::memory_order_relaxed); }

private:
    static constexpr size_t kLeafEntries = 32768;
    static constexpr size_t kTopEntries = 32768;

    void WriteRegionEntries(uintptr_t start, size_t size, uint32_t tag);
    std::atomic<uint32_t>* LeafFor(uintptr_t region, bool create);

    PageOperationsLock m_Lock;
    Mutex m_RegistryMutex;
    std::atomic<std::atomic<uint32_t>*> m_RegionTable[kTopEntries] = {};
    uint16_t m_FreeIdentifierHead;
    std::atomic<uintptr_t> m_Identifiers[kIdentifierCount];
    std::atomic<size_t> m_ReservedBytes{0};
    std::atomic<size_t> m_CommittedBytes{0};
};
