#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/Groundlib.h"

// The platform semaphore record: a token count kept in user space, so that
// uncontended acquire and release never enter the kernel, and the system
// semaphore off the count's cache line.
struct Groundlib_Semaphore
{
    Groundlib_SystemSemaphore_Handle handle;
    // Tokens available when positive, minus the number of waiting threads when negative.
    std::atomic<int32_t> count;
    char spacer[52];
    Groundlib_SystemSemaphore systemSemaphore;
};

class Semaphore
{
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Acquire();
    // n is taken modulo 65,536; unconsumed tokens saturate near 65,535.
    void Release(uint32_t n = 1);

    // Current token count (negative: waiting threads).
    int32_t GetCount() const { return m_Semaphore.count.load(std::memory_order_acquire); }

private:
    Groundlib_Semaphore m_Semaphore;
};
