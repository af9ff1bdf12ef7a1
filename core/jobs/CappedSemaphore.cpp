#include "core/jobs/CappedSemaphore.h"

#include <algorithm>
#include <cerrno>

CappedSemaphore::CappedSemaphore(uint16_t cap, int32_t initialCount)
    : m_Count(initialCount)
    , m_Cap(cap)
{
    sem_init(&m_System, 0, 0);
}

CappedSemaphore::~CappedSemaphore()
{
    sem_destroy(&m_System);
}

void CappedSemaphore::Acquire()
{
    if (m_Count.fetch_sub(1, std::memory_order_acquire) > 0)
        return;
    while (sem_wait(&m_System) != 0 && errno == EINTR)
    {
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
    for (int32_t i = std::min(added, waiters); i > 0; --i)
        sem_post(&m_System);
}
