#pragma once

#include <atomic>
#include <cstdint>

#include "core/threads/Semaphore.h"

// Any number of readers or one writer. One atomic word holds three 21-bit
// counts: active readers, waiting readers, writers holding or waiting. New
// readers queue behind a present writer; a leaving writer hands over to all
// waiting readers at once before the next writer. Not re-entrant.
class RWLock
{
public:
    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    static constexpr int64_t kReaderShift = 0;
    static constexpr int64_t kWaitingShift = 21;
    static constexpr int64_t kWriterShift = 42;
    static constexpr int64_t kCountMask = (int64_t(1) << 21) - 1;

private:
    std::atomic<int64_t> m_State{0};
    Semaphore m_ReaderSemaphore;
    Semaphore m_WriterSemaphore;
};

class RWLockReadScope
{
public:
    explicit RWLockReadScope(RWLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~RWLockReadScope() { m_Lock.ReadUnlock(); }
    RWLockReadScope(const RWLockReadScope&) = delete;
    RWLockReadScope& operator=(const RWLockReadScope&) = delete;

private:
    RWLock& m_Lock;
};

class RWLockWriteScope
{
public:
    explicit RWLockWriteScope(RWLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
    ~RWLockWriteScope() { m_Lock.WriteUnlock(); }
    RWLockWriteScope(const RWLockWriteScope&) = delete;
    RWLockWriteScope& operator=(const RWLockWriteScope&) = delete;

private:
    RWLock& m_Lock;
};
