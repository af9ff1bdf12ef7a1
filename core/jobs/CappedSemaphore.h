#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

// A counting semaphore whose tokens never exceed a cap, so that releasing it
// for many small groups in a row wakes no more threads than exist. The count
// is the number of tokens when positive, minus the number of waiters when negative.
class CappedSemaphore
{
public:
    CappedSemaphore(uint16_t cap, int32_t initialCount = 0);
    ~CappedSemaphore();
    CappedSemaphore(const CappedSemaphore&) = delete;
    CappedSemaphore& operator=(const CappedSemaphore&) = delete;

    void Acquire();
    // Adds min(n, cap - count) tokens and wakes that many waiters at most.
    void Release(uint32_t n);

    int32_t GetCount() const { return m_Count.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_Count;
    uint16_t m_Cap;
    alignas(64) sem_t m_System;
};
