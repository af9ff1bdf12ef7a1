#include "core/threads/Semaphore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
    m_Semaphore.handle = &m_Semaphore.systemSemaphore;
    m_Semaphore.count.store(0, std::memory_order_relaxed);
    if (sem_init(m_Semaphore.handle, 0, 0) != 0)
        std::abort();
}

Semaphore::~Semaphore()
{
    m_Semaphore.count.load(std::memory_order_acquire);
    sem_destroy(m_Semaphore.handle);
}

void Semaphore::Acquire()
{
    if (m_Semaphore.count.fetch_sub(1, std::memory_order_acq_rel) > 0)
        return;
    while (sem_wait(m_Semaphore.handle) != 0 && errno == EINTR)
    {
    }
}

void Semaphore::Release(uint32_t n)
{
    const int32_t tokens = static_cast<int32_t>(n % kTokenModulo);
    const int32_t old = m_Semaphore.count.fetch_add(tokens, std::memory_order_release);
    if (old < 0)
    {
        for (int32_t i = std::min(tokens, -old); i > 0; --i)
            sem_post(m_Semaphore.handle);
        return;
    }
    if (old >= kSaturationLimit)
    {
        int32_t current = m_Semaphore.count.load(std::memory_order_relaxed);
        while (current > kSaturationLimit - 1 && !m_Semaphore.count.compare_exchange_weak(current, kSaturatedCount))
        {
        }
    }
}
