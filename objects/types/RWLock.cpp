#include "objects/types/RWLock.h"

namespace
{
    constexpr int64_t kOneReader = int64_t(1) << RWLock::kReaderShift;
    constexpr int64_t kOneWaiting = int64_t(1) << RWLock::kWaitingShift;
    constexpr int64_t kOneWriter = int64_t(1) << RWLock::kWriterShift;

    int64_t Count(int64_t state, int64_t shift) { return (state >> shift) & RWLock::kCountMask; }
}

void RWLock::ReadLock()
{
    int64_t state = m_State.load(std::memory_order_relaxed);
    int64_t next;
    do
    {
        next = Count(state, kWriterShift) == 0 ? state + kOneReader : state + kOneWaiting;
    }
    while (!m_State.compare_exchange_weak(state, next, std::memory_order_acquire, std::memory_order_relaxed));
    if (Count(state, kWriterShift) != 0)
        m_ReaderSemaphore.Acquire();
}

void RWLock::ReadUnlock()
{
    // Acquire too: the last reader hands the waiting writer every earlier reader's reads.
    const int64_t previous = m_State.fetch_sub(kOneReader, std::memory_order_acq_rel);
    if (Count(previous, kReaderShift) == 1 && Count(previous, kWriterShift) != 0)
        m_WriterSemaphore.Release();
}

void RWLock::WriteLock()
{
    const int64_t previous = m_State.fetch_add(kOneWriter, std::memory_order_acquire);
    if (Count(previous, kReaderShift) != 0 || Count(previous, kWriterShift) != 0)
        m_WriterSemaphore.Acquire();
}

void RWLock::WriteUnlock()
{
    int64_t state = m_State.load(std::memory_order_relaxed);
    int64_t next;
    int64_t waiting;
    do
    {
        waiting = Count(state, kWaitingShift);
        next = state - kOneWriter;
        if (waiting != 0)
            next = (next & ~(kCountMask << kWaitingShift) & ~(kCountMask << kReaderShift)) | (waiting << kReaderShift);
    }
    while (!m_State.compare_exchange_weak(state, next, std::memory_order_release, std::memory_order_relaxed));
    if (waiting != 0)
        m_ReaderSemaphore.Release(static_cast<uint32_t>(waiting));
    else if (Count(state, kWriterShift) > 1)
        m_WriterSemaphore.Release();
}
