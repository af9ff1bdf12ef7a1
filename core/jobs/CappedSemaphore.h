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

    // Polls for a token before blocking, so that a release shortly after costs
    // neither side a trip through the kernel. The polls adapt between a small
    // floor and `maxSpinTurns`: polling that runs dry halves them, a blocked
    // wait that a release soon ended doubles them. Waiters so stop burning
    // processor time while releases come rarely and poll again once they come often.
    void Acquire(uint32_t maxSpinTurns = 0);
    // Adds min(n, cap - count) tokens and wakes that many waiters at most.
    void Release(uint32_t n);

    int32_t GetCount() const { return m_Count.load(std::memory_order_relaxed); }
    // The polls the next acquirer makes, before the caller's limit applies.
    uint32_t GetSpinTurns() const { return m_SpinTurns.load(std::memory_order_relaxed); }

private:
    Groundlib_SystemSemaphore_Handle m_Handle;
    std::atomic<int32_t> m_Count;
    uint16_t m_Cap;
    // Shared by all acquirers: it describes how often releases come, not one thread.
    std::atomic<uint32_t> m_SpinTurns;
    alignas(64) Groundlib_SystemSemaphore m_System;
};
