#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory/AddressSpaceReserver.h"
#include "core/memory/BaseAllocator.h"
#include "core/threads/Mutex.h"

class LowLevelVirtualAllocator;
class StackAllocator;

// Label TempAlloc: every engine thread owns one StackAllocator, reached through
// a thread-local slot. Reservations of ended threads are recycled for new
// threads asking the same size.
class TLSAllocator : public BaseAllocator
{
public:
    static constexpr size_t kMaxStackSize = 256 * 1024 * 1024;
    static constexpr size_t kMinStackSize = 32;

    TLSAllocator(LowLevelVirtualAllocator& pages, const char* name);
    ~TLSAllocator() override;

    // Gives the calling thread its stack (replacing none it already has).
    void CreateThreadStackAllocator(size_t size, const char* name);
    StackAllocator* GetCurrentThreadStack() const;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;
    bool IsActiveOnCurrentThread() const override;
    size_t AllocatedBytes() const override;
    size_t ReservedBytes() const override;
    size_t OverheadBytes() const override;
    void ReleaseCurrentThread() override;
    void FrameMaintenance(bool final) override;
    void PrintStatistics(int indent) const override;

    // Renews the thread-local key so that a later engine start begins with empty slots.
    static void ResetThreadSlots();

private:
    struct ThreadEntry;
    struct FreeReservation;
    struct NameStatistics;

    size_t SumOverThreads(size_t (StackAllocator::*statistic)() const) const;
    void FoldIntoNameStatistics(const StackAllocator& stack);
    void DestroyEntry(ThreadEntry* entry);

    ThreadEntry* m_Threads = nullptr;
    NameStatistics* m_NameStatistics = nullptr;
    AddressSpaceReserver m_Reserver;
    LowLevelVirtualAllocator& m_Pages;
    FreeReservation* m_FreeReservations = nullptr;
    mutable Mutex m_Mutex;
};
