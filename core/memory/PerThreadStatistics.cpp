#include "core/memory/PerThreadStatistics.h"

#include <cstdlib>
#include <new>

namespace
{
constexpr int kSharedStripe = PerThreadStatistics::kOwnedStripeCount;
constexpr int kUnassigned = -1;

// Which stripes belong to a living thread; one bit per stripe.
std::atomic<uint64_t> g_ClaimedStripes{0};

// Initial-exec: every engine allocation reads it, and the general TLS model
// would make each read a call.
thread_local int t_Stripe __attribute__((tls_model("initial-exec"))) = kUnassigned;

// Gives the thread's stripe back when the thread ends; anything the thread
// counts after that (late destructors) goes to the shared stripe.
struct StripeRelease
{
    ~StripeRelease()
    {
        if (t_Stripe >= 0 && t_Stripe < kSharedStripe)
            g_ClaimedStripes.fetch_and(~(uint64_t{1} << t_Stripe), std::memory_order_release);
        t_Stripe = kSharedStripe;
    }
};

int ClaimStripe()
{
    uint64_t claimed = g_ClaimedStripes.load(std::memory_order_relaxed);
    while (claimed != ~uint64_t{0})
    {
        const int stripe = __builtin_ctzll(~claimed);
        if (g_ClaimedStripes.compare_exchange_weak(claimed, claimed | (uint64_t{1} << stripe), std::memory_order_acquire))
        {
            thread_local StripeRelease release;
            (void)release;
            return stripe;
        }
    }
    return kSharedStripe;
}

__attribute__((noinline)) int AssignStripe()
{
    t_Stripe = ClaimStripe();
    return t_Stripe;
}

inline int CurrentStripe()
{
    const int stripe = t_Stripe;
    return __builtin_expect(stripe != kUnassigned, 1) ? stripe : AssignStripe();
}

// Owned stripes have one writer: a plain read and write is enough.
void Bump(std::atomic<int64_t>& counter, int64_t delta, bool owned)
{
    if (owned)
        counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    else
        counter.fetch_add(delta, std::memory_order_relaxed);
}
}

PerThreadStatistics::PerThreadStatistics()
{
    void* memory = std::aligned_alloc(alignof(Stripe), sizeof(Stripe) * (kOwnedStripeCount + 1));
    if (memory == nullptr)
        __builtin_trap();
    m_Stripes = new (memory) Stripe[kOwnedStripeCount + 1];
}

PerThreadStatistics::~PerThreadStatistics()
{
    std::free(m_Stripes);
}

// Inline: it is most of what counting an allocation costs.
inline void PerThreadStatistics::MoveAllocated(Stripe& stripe, int64_t delta, bool owned)
{
    if (!owned)
    {
        stripe.allocatedBytes.fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    const int64_t before = stripe.allocatedBytes.load(std::memory_order_relaxed);
    const int64_t after = before + delta;
    stripe.allocatedBytes.store(after, std::memory_order_relaxed);
    const int64_t high = after > before ? after : before;
    const uint32_t epoch = m_SampleEpoch.load(std::memory_order_relaxed);
    if (stripe.sampleEpoch.load(std::memory_order_relaxed) != epoch)
    {
        // First change since the sample: the stripe stood at `before` then.
        stripe.sampleEpoch.store(epoch, std::memory_order_relaxed);
        stripe.highWater.store(high, std::memory_order_relaxed);
    }
    else if (high > stripe.highWater.load(std::memory_order_relaxed))
    {
        stripe.highWater.store(high, std::memory_order_relaxed);
    }
}

void PerThreadStatistics::Add(size_t size, size_t overhead, size_t reserved)
{
    const int index = CurrentStripe();
    Stripe& stripe = m_Stripes[index];
    const bool owned = index != kSharedStripe;
    Bump(stripe.overheadBytes, static_cast<int64_t>(overhead), owned);
    Bump(stripe.reservedBytes, static_cast<int64_t>(reserved), owned);
    Bump(stripe.allocationCount, 1, owned);
    MoveAllocated(stripe, static_cast<int64_t>(size), owned);
}

void PerThreadStatistics::Remove(size_t size, size_t overhead, size_t reserved)
{
    const int index = CurrentStripe();
    Stripe& stripe = m_Stripes[index];
    const bool owned = index != kSharedStripe;
    Bump(stripe.overheadBytes, -static_cast<int64_t>(overhead), owned);
    Bump(stripe.reservedBytes, -static_cast<int64_t>(reserved), owned);
    Bump(stripe.allocationCount, -1, owned);
    MoveAllocated(stripe, -static_cast<int64_t>(size), owned);
}

void PerThreadStatistics::AddBlock(size_t size)
{
    const int index = CurrentStripe();
    Stripe& stripe = m_Stripes[index];
    const bool owned = index != kSharedStripe;
    Bump(stripe.allocationCount, 1, owned);
    MoveAllocated(stripe, static_cast<int64_t>(size), owned);
}

void PerThreadStatistics::RemoveBlock(size_t size)
{
    const int index = CurrentStripe();
    Stripe& stripe = m_Stripes[index];
    const bool owned = index != kSharedStripe;
    Bump(stripe.allocationCount, -1, owned);
    MoveAllocated(stripe, -static_cast<int64_t>(size), owned);
}

void PerThreadStatistics::AddOverhead(int64_t delta)
{
    const int index = CurrentStripe();
    Bump(m_Stripes[index].overheadBytes, delta, index != kSharedStripe);
}

void PerThreadStatistics::AddReserved(int64_t delta)
{
    const int index = CurrentStripe();
    Bump(m_Stripes[index].reservedBytes, delta, index != kSharedStripe);
}

PerThreadStatistics::Totals PerThreadStatistics::Sum() const
{
    int64_t allocated = 0, overhead = 0, reserved = 0, count = 0;
    for (int index = 0; index <= kOwnedStripeCount; ++index)
    {
        const Stripe& stripe = m_Stripes[index];
        allocated += stripe.allocatedBytes.load(std::memory_order_relaxed);
        overhead += stripe.overheadBytes.load(std::memory_order_relaxed);
        reserved += stripe.reservedBytes.load(std::memory_order_relaxed);
        count += stripe.allocationCount.load(std::memory_order_relaxed);
    }
    // Between the stripe reads, another thread may have moved a block across
    // stripes: a sum can dip below zero for an instant.
    auto clamp = [](int64_t value) { return static_cast<size_t>(value < 0 ? 0 : value); };
    return {clamp(allocated), clamp(overhead), clamp(reserved), static_cast<uint32_t>(count < 0 ? 0 : count)};
}

size_t PerThreadStatistics::PeakSinceSample() const
{
    // Each stripe's highest value since the sample, summed: exact while one
    // thread allocates, otherwise at least the true peak.
    const uint32_t epoch = m_SampleEpoch.load(std::memory_order_relaxed);
    int64_t peak = 0;
    for (int index = 0; index <= kOwnedStripeCount; ++index)
    {
        const Stripe& stripe = m_Stripes[index];
        const bool changed = stripe.sampleEpoch.load(std::memory_order_relaxed) == epoch;
        peak += changed ? stripe.highWater.load(std::memory_order_relaxed) : stripe.allocatedBytes.load(std::memory_order_relaxed);
    }
    return static_cast<size_t>(peak < 0 ? 0 : peak);
}

size_t PerThreadStatistics::TakePeakSample()
{
    const size_t peak = PeakSinceSample();
    m_SampleEpoch.fetch_add(1, std::memory_order_relaxed);
    return peak;
}
