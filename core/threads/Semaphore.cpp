/*
 * Counts tokens in an atomic and turns to the system semaphore only when a thread must sleep or be
 * woken.
 */
#include "core/threads/Semaphore.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr int32_t kTokenModulo = 65536;
constexpr int32_t kSaturationLimit = 131071;
constexpr int32_t kSaturatedCount = 65535;
} // namespace

Semaphore::Semaphore()
{
    std::memset(static_cast<void*>(&m_Semaphore), 0, sizeof(m_Semaphore));
    m_Semaphore.handle = Groundlib_SystemSemaphore_Create(&m_Semaphore.systemSemaphore);
    m_Semaphore.count.store(0, std::memory_order_relaxed);
}

Semaphore::~Semaphore()
{
    m_Semaphore.count.load(std::memory_order_acquire);
    Groundlib_SystemSemaphore_Free(m_Semaphore.handle);
}

void Semaphore::Acquire()
{
    // An old count of 0 or less means no token was free; the decrement has then already recorded
    // this thread as a waiter for Release to see.
    if (m_Semaphore.count.fetch_sub(1, std::memory_order_acq_rel) > 0)
        return;
    Groundlib_SystemSemaphore_Acquire(m_Semaphore.handle);
}

void Semaphore::Release(uint32_t n)
{
    const int32_t tokens = static_cast<int32_t>(n % kTokenModulo);
    const int32_t old = m_Semaphore.count.fetch_add(tokens, std::memory_order_release);
    // With 3 waiters (old is -3), Release(5) leaves the count at 2 and wakes min(5, 3) = 3
    // threads.
    if (old < 0)
    {
        Groundlib_SystemSemaphore_Release(m_Semaphore.handle, static_cast<uint32_t>(std::min(tokens, -old)));
        return;
    }
    if (old >= kSaturationLimit)
    {
        int32_t current = m_Semaphore.count.load(std::memory_order_relaxed);
        // Stops without a change once acquirers have brought the count below the limit.
        while (current > kSaturationLimit - 1 && !m_Semaphore.count.compare_exchange_weak(current, kSaturatedCount))
        {
        }
    }
}
