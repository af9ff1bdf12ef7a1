#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/BaseAllocator.h"

class LowLevelVirtualAllocator;

// Last-in, first-out allocator over one thread's reserved range. A block freed
// below the top is marked and its space returns once every block above it is
// freed. Grows by committing more of the reservation; never moves a block.
class StackAllocator : public BaseAllocator
{
public:
    StackAllocator(void* start, size_t committedBytes, size_t reservedBytes, const char* name, LowLevelVirtualAllocator* pages);

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;
    void PrintStatistics(int indent) const override;

    uint8_t* GetStart() const { return m_Start; }
    size_t GetCommittedBytes() const { return m_CommittedBytes.load(std::memory_order_relaxed); }
    size_t GetReservationSize() const { return m_ReservationSize; }
    size_t GetInitialCommittedBytes() const { return m_InitialCommittedBytes; }
    size_t GetOverflowCount() const { return m_OverflowCount.load(std::memory_order_relaxed); }

private:
    bool CommitUpTo(size_t extent);
    void CountOverflow();

    uint8_t* m_Top = nullptr;
    uint8_t* m_Start;
    // Changed by the owning thread only; the statistics of every thread's
    // stack are printed from another.
    std::atomic<size_t> m_CommittedBytes;
    size_t m_ReservationSize;
    size_t m_InitialCommittedBytes;
    std::atomic<size_t> m_OverflowCount{0};
    LowLevelVirtualAllocator* m_Pages;
};
