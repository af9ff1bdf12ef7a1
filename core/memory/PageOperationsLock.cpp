/*
 * Keeps the whole lock in one atomic word, so a thread learns from a single atomic update whether
 * it owns the lock or must sleep on a semaphore. A thread that wakes changes no count: whoever
 * released it has already left the state showing it as owner.
 */
#include "core/memory/PageOperationsLock.h"

namespace
{
constexpr int kWaitingShift = 21;
constexpr int kWriterShift = 42;
constexpr uint64_t kCountMask = (1ull << 21) - 1;
constexpr uint64_t kActiveReader = 1;
constexpr uint64_t kWaitingReader = 1ull << kWaitingShift;
constexpr uint64_t kWriter = 1ull << kWriterShift;

uint64_t ActiveReaders(uint64_t state) { return state & kCountMask; }
uint64_t WaitingReaders(uint64_t state) { return (state >> kWaitingShift) & kCountMask; }
// Counts the writer that holds the lock together with those queued behind it.
uint64_t Writers(uint64_t state) { return (state >> kWriterShift) & kCountMask; }
}

PageOperationsLock::PageOperationsLock()
{
    Groundlib_SystemSemaphore_Create(&m_ReaderSemaphore);
    Groundlib_SystemSemaphore_Create(&m_WriterSemaphore);
}

PageOperationsLock::~PageOperationsLock()
{
    Groundlib_SystemSemaphore_Free(&m_ReaderSemaphore);
    Groundlib_SystemSemaphore_Free(&m_WriterSemaphore);
}

void PageOperationsLock::ReadLock()
{
    uint64_t state = m_State.load(std::memory_order_relaxed);
    uint64_t next;
    do
    {
        // A queued writer is enough to send new readers to the waiting count, so a stream of
        // readers cannot starve it.
        next = Writers(state) == 0 ? state + kActiveReader : state + kWaitingReader;
    } while (!m_State.compare_exchange_weak(state, next, std::memory_order_acquire, std::memory_order_relaxed));
    // After the exchange succeeds, `state` is the value it replaced, so this repeats the choice
    // made in the loop.
    if (Writers(state) != 0)
        Groundlib_SystemSemaphore_Acquire(&m_ReaderSemaphore);
}

void PageOperationsLock::ReadUnlock()
{
    // Acquire too: the last reader out lets a waiting writer in through the
    // semaphore, and hands on the reads of the readers that left before it.
    const uint64_t previous = m_State.fetch_sub(kActiveReader, std::memory_order_acq_rel);
    if (ActiveReaders(previous) == 1 && Writers(previous) != 0)
        Groundlib_SystemSemaphore_Release(&m_WriterSemaphore, 1);
}

void PageOperationsLock::WriteLock()
{
    const uint64_t previous = m_State.fetch_add(kWriter, std::memory_order_acquire);
    if (ActiveReaders(previous) != 0 || Writers(previous) != 0)
        Groundlib_SystemSemaphore_Acquire(&m_WriterSemaphore);
}

void PageOperationsLock::WriteUnlock()
{
    uint64_t state = m_State.load(std::memory_order_relaxed);
    uint64_t next;
    uint64_t waiting;
    do
    {
        // Waiting readers go before the next writer, all in one exchange. With 2 writers and 3
        // waiting readers, the state becomes 3 active, 0 waiting, 1 writer; the last of the three
        // then wakes that writer in ReadUnlock.
        waiting = WaitingReaders(state);
        next = state - kWriter;
        next &= ~(kCountMask << kWaitingShift);
        next += waiting * kActiveReader;
    } while (!m_State.compare_exchange_weak(state, next, std::memory_order_release, std::memory_order_relaxed));
    if (waiting != 0)
        Groundlib_SystemSemaphore_Release(&m_ReaderSemaphore, static_cast<uint32_t>(waiting));
    else if (Writers(next) != 0)
        Groundlib_SystemSemaphore_Release(&m_WriterSemaphore, 1);
}
