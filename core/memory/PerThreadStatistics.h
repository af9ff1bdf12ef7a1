#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Allocation statistics for an allocator that many threads use at once: each
// thread adds to a stripe of its own without a lock, and readers sum the
// stripes. Threads beyond the stripe count share one stripe updated atomically.
//
// The peak since the last `TakePeakSample` is the sum of each stripe's highest
// value since then: exact while one thread allocates, and never below the true
// peak when several do (a block made on one thread and freed on another counts
// until the next sample).
class PerThreadStatistics
{
public:
    PerThreadStatistics();
    ~PerThreadStatistics();
    PerThreadStatistics(const PerThreadStatistics&) = delete;
    PerThreadStatistics& operator=(const PerThreadStatistics&) = delete;

    struct Totals
    {
        size_t allocatedBytes;
        size_t overheadBytes;
        size_t reservedBytes;
        uint32_t allocationCount;
    };

    void Add(size_t size, size_t overhead, size_t reserved);
    void Remove(size_t size, size_t overhead, size_t reserved);
    // Allocated bytes and count only, for allocators whose per-block overhead
    // and reservation follow from the count.
    void AddBlock(size_t size);
    void RemoveBlock(size_t size);
    void AddOverhead(int64_t delta);
    void AddReserved(int64_t delta);

    Totals Sum() const;
    // The highest allocated bytes reached since the previous sample.
    size_t PeakSinceSample() const;
    // The same, and starts a new sample.
    size_t TakePeakSample();

    static constexpr int kOwnedStripeCount = 64;

private:
    struct alignas(64) Stripe
    {
        std::atomic<int64_t> allocatedBytes{0};
        std::atomic<int64_t> overheadBytes{0};
        std::atomic<int64_t> reservedBytes{0};
        std::atomic<int64_t> allocationCount{0};
        // Allocated bytes of this stripe at their highest in sample `sampleEpoch`.
        std::atomic<int64_t> highWater{0};
        std::atomic<uint32_t> sampleEpoch{0};
    };

    void MoveAllocated(Stripe& stripe, int64_t delta, bool owned);

    // On the system heap: allocators live in a small static arena.
    Stripe* m_Stripes;
    std::atomic<uint32_t> m_SampleEpoch{1};
};
