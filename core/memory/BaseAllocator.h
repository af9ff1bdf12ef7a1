#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/threads/Mutex.h"
#include "core/threads/ReadWriteSpinLock.h"

// Interface of every engine allocator, with the statistics they share.
class BaseAllocator
{
public:
    static constexpr size_t kNameCapacity = 64;
    static constexpr int kFrameHistogramSize = 32;

    BaseAllocator(const char* name, bool singleThreaded);
    virtual ~BaseAllocator();
    BaseAllocator(const BaseAllocator&) = delete;
    BaseAllocator& operator=(const BaseAllocator&) = delete;
    // Allocators live in the memory manager's arena or in their owner's memory;
    // they are destroyed in place, never deleted.
    static void operator delete(void*) { __builtin_trap(); }

    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void* Reallocate(void* pointer, size_t size, size_t alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;
    // Frees the block when it belongs to this allocator; true when freed.
    virtual bool DeallocateIfOwned(void* pointer);
    virtual bool Owns(const void* pointer) const = 0;
    virtual size_t BlockSize(const void* pointer) const = 0;
    virtual bool IsActiveOnCurrentThread() const { return true; }

    virtual size_t AllocatedBytes() const { return m_AllocatedBytes.load(std::memory_order_relaxed); }
    virtual size_t ReservedBytes() const { return m_ReservedBytes.load(std::memory_order_relaxed); }
    virtual size_t PeakAllocatedBytes() const { return m_PeakAllocatedBytes.load(std::memory_order_relaxed); }
    virtual size_t OverheadBytes() const { return m_OverheadBytes.load(std::memory_order_relaxed); }
    virtual uint32_t AllocationCount() const { return m_AllocationCount.load(std::memory_order_relaxed); }

    // Per-thread state release at thread exit.
    virtual void ReleaseCurrentThread() {}
    // Once per frame, and once with `final` at shutdown.
    virtual void FrameMaintenance(bool final);
    virtual void PrintStatistics(int indent) const;

    const char* GetName() const { return m_Name; }
    uint16_t GetAllocatorIdentifier() const { return m_Identifier; }
    uint32_t FrameHistogramCount(int bucket) const { return m_FrameHistogram[bucket]; }

protected:
    // Statistics protocol: allocated and overhead bytes, count and peaks move together.
    void RegisterAllocation(size_t size, size_t overhead, size_t reserved);
    void RegisterDeallocation(size_t size, size_t overhead, size_t reserved);
    void RegisterSizeChange(size_t oldSize, size_t newSize);
    void RegisterReservedChange(int64_t delta);
    void RegisterOverheadChange(int64_t delta);
    // Raises the peak and the frame peak to `allocated`, for allocators that
    // keep their own statistics and sample their peaks.
    void RaisePeaks(size_t allocated);

private:
    void LockStatistics();
    void UnlockStatistics();

    char m_Name[kNameCapacity];
    uint16_t m_Identifier;
    ReadWriteSpinLock m_StatisticsLock;
    // One writer at a time (the owning thread, or whoever holds the statistics
    // lock), but any thread reads them: the profiler sums them every frame.
    std::atomic<uint32_t> m_AllocationCount{0};
    std::atomic<size_t> m_AllocatedBytes{0};
    std::atomic<size_t> m_ReservedBytes{0};
    std::atomic<size_t> m_PeakAllocatedBytes{0};
    std::atomic<size_t> m_OverheadBytes{0};
    std::atomic<size_t> m_FramePeak{0};
    uint32_t m_FrameHistogram[kFrameHistogramSize] = {};
    bool m_SingleThreaded;
};

// Prefix of 4 spaces per indent level, as used by every PrintStatistics.
const char* StatisticsIndent(int indent);
