/*
 * A thread enters or leaves by one successful atomic change of the state word, and the value it
 * replaced tells it whether to block or to wake others. A blocked thread is already counted in the
 * word, so whoever wakes it hands the lock over and nothing is retried after the semaphore. A
 * leaving writer prefers the readers that queued behind it, and the last of those lets the next
 * writer in.
 */
#include "scripting/calls/ScriptingWrapperLock.h"

namespace
{
constexpr uint64_t kOneReader = uint64_t(1) << ScriptingWrapperLock::kReadersShift;
constexpr uint64_t kOneWaitingReader = uint64_t(1) << ScriptingWrapperLock::kWaitingReadersShift;
constexpr uint64_t kOneWriter = uint64_t(1) << ScriptingWrapperLock::kWritersShift;

uint64_t Field(uint64_t state, int shift)
{
    return (state >> shift) & ScriptingWrapperLock::kFieldMask;
}
}

void ScriptingWrapperLock::ReadLock()
{
    uint64_t state = m_State.load(std::memory_order_relaxed);
    uint64_t next;
    do
    {
        // A writer that is still waiting counts here too, so later readers queue behind it instead
        // of keeping it out.
        next = Field(state, kWritersShift) == 0 ? state + kOneReader : state + kOneWaitingReader;
    } while (!m_State.compare_exchange_weak(state, next, std::memory_order_acquire, std::memory_order_relaxed));
    if (Field(state, kWritersShift) != 0)
        m_ReaderSemaphore.Acquire();
}

void ScriptingWrapperLock::ReadUnlock()
{
    // Acquire too: the last reader out lets a waiting writer in through the
    // semaphore, and hands on the reads of the readers that left before it.
    const uint64_t previous = m_State.fetch_sub(kOneReader, std::memory_order_acq_rel);
    if (Field(previous, kReadersShift) == 1 && Field(previous, kWritersShift) != 0)
        m_WriterSemaphore.Release();
}

void ScriptingWrapperLock::WriteLock()
{
    const uint64_t previous = m_State.fetch_add(kOneWriter, std::memory_order_acquire);
    if (Field(previous, kReadersShift) != 0 || Field(previous, kWritersShift) != 0)
        m_WriterSemaphore.Acquire();
}

void ScriptingWrapperLock::WriteUnlock()
{
    uint64_t state = m_State.load(std::memory_order_relaxed);
    uint64_t next;
    uint64_t wokenReaders;
    do
    {
        next = state - kOneWriter;
        wokenReaders = Field(state, kWaitingReadersShift);
        if (wokenReaders != 0)
        {
            // The queued readers become active before they wake, so they change nothing
            // themselves. With 3 waiting readers and 2 writers the word becomes 3 readers, 0
            // waiting, 1 writer; the third reader out then releases that writer.
            next &= ~(kFieldMask << kWaitingReadersShift);
            next &= ~(kFieldMask << kReadersShift);
            next |= wokenReaders << kReadersShift;
        }
    } while (!m_State.compare_exchange_weak(state, next, std::memory_order_release, std::memory_order_relaxed));
    if (wokenReaders != 0)
        m_ReaderSemaphore.Release(static_cast<uint32_t>(wokenReaders));
    else if (Field(next, kWritersShift) != 0)
        m_WriterSemaphore.Release();
}

ScriptingWrapperLock& GetScriptingWrapperLock()
{
    static ScriptingWrapperLock lock;
    return lock;
}
