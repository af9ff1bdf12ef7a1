#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads/Semaphore.h"

// A non-recursive lock whose waiters sleep on a semaphore instead of spinning.
class SimpleLock
{
public:
    void Lock()
    {
        if (m_Count.fetch_add(1, std::memory_order_acquire) > 0)
            m_Semaphore.Acquire();
    }
    void Unlock()
    {
        if (m_Count.fetch_sub(1, std::memory_order_release) > 1)
            m_Semaphore.Release(1);
    }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    // Threads that hold or want the lock.
    std::atomic<int32_t> m_Count{0};
    Semaphore m_Semaphore;
};
