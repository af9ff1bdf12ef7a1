#pragma once

#include <atomic>
#include <cstdint>

// Readers share, a writer excludes; readers are preferred. Not recursive, and a
// reader cannot upgrade. For short critical sections only.
class ReadWriteSpinLock
{
public:
    void ReadLock();
    void ReadUnlock() { m_Counter.fetch_sub(1, std::memory_order_release); }
    void WriteLock();
    void WriteUnlock() { m_Counter.store(0, std::memory_order_release); }

    // 0 free, n > 0 held by n readers, kWriter held by a writer.
    static constexpr int64_t kWriter = -15;

private:
    std::atomic<int64_t> m_Counter{0};
};

// Holds a ReadWriteSpinLock's read lock for a scope.
class ReadSpinLockScope
{
public:
    explicit ReadSpinLockScope(ReadWriteSpinLock& lock) : m_Lock(lock) { m_Lock.ReadLock(); }
    ~ReadSpinLockScope() { m_Lock.ReadUnlock(); }
    ReadSpinLockScope(const ReadSpinLockScope&) = delete;
    ReadSpinLockScope& operator=(const ReadSpinLockScope&) = delete;

private:
    ReadWriteSpinLock& m_Lock;
};

// Holds a ReadWriteSpinLock's write lock for a scope.
class WriteSpinLockScope
{
public:
    explicit WriteSpinLockScope(ReadWriteSpinLock& lock) : m_Lock(lock) { m_Lock.WriteLock(); }
    ~WriteSpinLockScope() { m_Lock.WriteUnlock(); }
    WriteSpinLockScope(const WriteSpinLockScope&) = delete;
    WriteSpinLockScope& operator=(const WriteSpinLockScope&) = delete;

private:
    ReadWriteSpinLock& m_Lock;
};
