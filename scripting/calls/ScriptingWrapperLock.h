#pragma once

// The writer-preferring readers-writer lock that guards the creation of managed
// wrappers. Its state is one 64-bit word of three 21-bit counts: active readers,
// waiting readers and writers (holding or waiting). Threads that cannot enter
// block on a semaphore; nothing spins.

#include <atomic>
#include <cstdint>

#include "core/threads/Semaphore.h"

class ScriptingWrapperLock
{
public:
    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

    static constexpr int kFieldBits = 21;
    static constexpr uint64_t kFieldMask = (uint64_t(1) << kFieldBits) - 1;
    static constexpr int kReadersShift = 0;
    static constexpr int kWaitingReadersShift = kFieldBits;
    static constexpr int kWritersShift = 2 * kFieldBits;

    uint64_t GetState() const { return m_State.load(std::memory_order_acquire); }

private:
    std::atomic<uint64_t> m_State{0};
    Semaphore m_ReaderSemaphore;
    Semaphore m_WriterSemaphore;
};

ScriptingWrapperLock& GetScriptingWrapperLock();

class ScriptingWrapperReadLock
{
public:
    explicit ScriptingWrapperReadLock(ScriptingWrapperLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~ScriptingWrapperReadLock() { m_Lock.ReadUnlock(); }
    ScriptingWrapperReadLock(const ScriptingWrapperReadLock&) = delete;
    ScriptingWrapperReadLock& operator=(const ScriptingWrapperReadLock&) = delete;

private:
    ScriptingWrapperLock& m_Lock;
};

class ScriptingWrapperWriteLock
{
public:
    explicit ScriptingWrapperWriteLock(ScriptingWrapperLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
    ~ScriptingWrapperWriteLock() { m_Lock.WriteUnlock(); }
    ScriptingWrapperWriteLock(const ScriptingWrapperWriteLock&) = delete;
    ScriptingWrapperWriteLock& operator=(const ScriptingWrapperWriteLock&) = delete;

private:
    ScriptingWrapperLock& m_Lock;
};
