#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/memory/BaseAllocator.h"
#include "core/memory/PerThreadStatistics.h"
#include "core/memory/SanitizerSupport.h"

// General allocator over a low-level system heap. Each block carries an 8-byte
// header (size << 1, bit 0 when an alignment gap precedes it), and every live
// block is recorded, one bit per 16-byte granule, in an ownership tree per
// 4 GiB address window, so that Owns needs no search.
//
// Nothing on the allocate and free paths takes a lock: windows are claimed and
// tree nodes installed with compare-and-swap, granule bits set and cleared
// atomically, and statistics kept per thread. Tree nodes therefore stay until
// the allocator is destroyed, ready for the next block of their address range.
template<class LowLevel>
class ZerozaDefaultAllocator : public BaseAllocator
{
public:
    // The sanitizers' heaps spread size classes over many 4 GiB windows.
    static constexpr int kWindowCount = kAddressSanitizerBuild || kThreadSanitizerBuild ? 256 : 5;

    explicit ZerozaDefaultAllocator(const char* name);
    ~ZerozaDefaultAllocator() override;

    void* Allocate(size_t size, size_t alignment) override;
    void* Reallocate(void* pointer, size_t size, size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool DeallocateIfOwned(void* pointer) override;
    bool Owns(const void* pointer) const override;
    size_t BlockSize(const void* pointer) const override;

    size_t AllocatedBytes() const override;
    size_t ReservedBytes() const override;
    size_t PeakAllocatedBytes() const override;
    size_t OverheadBytes() const override;
    uint32_t AllocationCount() const override;
    void FrameMaintenance(bool final) override;
    // Gives the thread's cached system blocks back to the heap.
    void ReleaseCurrentThread() override;

private:
    struct Window
    {
        // Upper 32 bits of the window's addresses with bit 32 set once claimed.
        std::atomic<uint64_t> tag{0};
        std::atomic<void*> root{nullptr};
    };

    // The hot steps are inlined into Allocate and the frees (defined with them).
    Window* WindowFor(uintptr_t address, bool claim) const;
    inline __attribute__((always_inline)) std::atomic<uint32_t>* GranuleWord(uintptr_t address, bool create) const;
    inline __attribute__((always_inline)) bool RegisterBlock(void* data, size_t size);
    // Clears the block's granule bit and takes it out of the statistics; false when it was not set.
    bool UnregisterBlock(void* data);
    inline __attribute__((always_inline)) bool UnregisterBlock(void* data, size_t& size);
    // Keeps the freed block's system block for reuse on this thread, or frees it.
    inline __attribute__((always_inline)) void ReleaseSystemBlock(void* data, size_t size);
    inline __attribute__((always_inline)) void* PlaceBlock(void* systemBlock, size_t size, size_t alignment);

    mutable Window m_Windows[kWindowCount];
    PerThreadStatistics m_Statistics;
};

class LowLevelAllocator;
extern template class ZerozaDefaultAllocator<LowLevelAllocator>;
