/*
 * Spins on one counter that readers raise by one and a writer swaps from 0 to kWriter.
 */
#include "core/threads/ReadWriteSpinLock.h"

#include "core/threads/Thread.h"

namespace
{
constexpr int kSpinsBeforeYield = 100;

// Pauses inside a spin loop; every 100th call gives the processor away.
void Backoff(int& spins)
{
    if (++spins == kSpinsBeforeYield)
    {
        spins = 0;
        ThreadYield();
    }
    else
    {
        ThreadYieldProcessor();
    }
}
} // namespace

void ReadWriteSpinLock::ReadLock()
{
    int64_t expected = 0;
    int spins = 0;
    while (!m_Counter.compare_exchange_weak(expected, expected + 1, std::memory_order_acquire, std::memory_order_relaxed))
    {
        // A failed swap reloads expected: with 2 readers inside, the next try is 2 to 3, without a
        // pause.
        if (expected == kWriter)
        {
            Backoff(spins);
            expected = 0;
        }
    }
}

void ReadWriteSpinLock::WriteLock()
{
    int spins = 0;
    int64_t expected = 0;
    while (!m_Counter.compare_exchange_weak(expected, kWriter, std::memory_order_acquire, std::memory_order_relaxed))
    {
        Backoff(spins);
        // Only 0 may become kWriter; keeping the loaded count would let a writer in beside
        // readers.
        expected = 0;
    }
}
