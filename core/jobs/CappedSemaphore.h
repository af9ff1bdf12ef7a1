#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/Groundlib.h"

// A counting semaphore whose tokens never exceed a cap, so that releasing it
// for many small groups in a row wakes no more threads than exist. The count
// is the number of tokens when positive, minus the number of waiters when negative.
class CappedSemaphore
{
public:
    explicit CappedSemaphore(uint16_t cap, int32_t initialCount = 0);
    ~CappedSemaphore();
    CappedSemaphore(const CappedSemaphore&) = delete;
    CappedSemaphore& operator=(const CappedSemaphore&) = delete;

    // Polls for a token up to `spinTurns` times before blocking, so that a
    // release shortly after costs neither side a trip through the kernel.
    void Acquire(uint32_t spinTurns = 0);
    // Adds min(n, cap - count) tokens and wakes that many waiters at most.
    void Release(uint32_t n);

    int32_t GetCount() const { return m_Count.load(std::memory_order_relaxed); }

private:
    Groundlib_SystemSemaphore_Handle m_Handle;
    std::atomic<int32_t> m_Count;
    uint16_t m_Cap;
    alignas(64) Groundlib_SystemSemaphore m_System;
};
