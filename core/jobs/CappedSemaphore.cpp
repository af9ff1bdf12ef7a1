#include "core/jobs/CappedSemaphore.h"

#include <algorithm>
#include <chrono>

#include "core/threads/Thread.h"

namespace
{
// Polling never adapts below this, so a burst of releases is still seen soon.
constexpr uint32_t kMinSpinTurns = 32;
// A blocked wait shorter than this would have been served by polling at most
// the full budget (the pause hint takes some tens of nanoseconds).
constexpr std::chrono::microseconds kShortWait{50};
}  // namespace

CappedSemaphore::CappedSemaphore(uint16_t cap, int32_t initialCount)
    : m_Count(initialCount)
    , m_Cap(cap)
    // Starts at whatever the caller allows; rare releases bring it down.
    , m_SpinTurns(UINT32_MAX)
{
    m_Handle = Groundlib_SystemSemaphore_Create(&m_System);
}

CappedSemaphore::~CappedSemaphore()
{
    Groundlib_SystemSemaphore_Free(m_Handle);
}

void CappedSemaphore::Acquire(uint32_t maxSpinTurns)
{
    const uint32_t spinTurns = std::min(m_SpinTurns.load(std::memory_order_relaxed), maxSpinTurns);
    for (uint32_t turn = 0; turn < spinTurns; ++turn)
    {
        int32_t count = m_Count.load(std::memory_order_relaxed);
        if (count > 0 && m_Count.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        ThreadYieldProcessor();
    }
    if (m_Count.fetch_sub(1, std::memory_order_acquire) > 0)
        return;
    if (spinTurns > 0)
        m_SpinTurns.store(std::max(kMinSpinTurns, spinTurns / 2), std::memory_order_relaxed);
    if (maxSpinTurns == 0)
    {
        Groundlib_SystemSemaphore_Acquire(m_Handle);
        return;
    }
    const auto blocked = std::chrono::steady_clock::now();
    Groundlib_SystemSemaphore_Acquire(m_Handle);
    if (std::chrono::steady_clock::now() - blocked < kShortWait)
    {
        const uint32_t turns = m_SpinTurns.load(std::memory_order_relaxed);
        m_SpinTurns.store(std::min(maxSpinTurns, std::max(kMinSpinTurns, turns * 2)), std::memory_order_relaxed);
    }
}

void CappedSemaphore::Release(uint32_t n)
{
    int32_t count = m_Count.load(std::memory_order_relaxed);
    int32_t added;
    do
    {
        if (count >= m_Cap)
            return;
        added = static_cast<int32_t>(std::min<int64_t>(n, m_Cap - count));
    } while (!m_Count.compare_exchange_weak(count, count + added, std::memory_order_release, std::memory_order_relaxed));

    const int32_t waiters = count < 0 ? -count : 0;
    const int32_t wake = std::min(added, waiters);
    if (wake > 0)
        Groundlib_SystemSemaphore_Release(m_Handle, static_cast<uint32_t>(wake));
}
