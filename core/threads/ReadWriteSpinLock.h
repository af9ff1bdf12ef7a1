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
