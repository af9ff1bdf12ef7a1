#pragma once

#include <atomic>
#include <cstdint>

#include "core/memory/Groundlib.h"

// Reader/writer lock over page operations. One 64-bit state holds three 21-bit
// counts: active readers (bits 0-20), waiting readers (21-41), writers (42-62).
// Readers never wait for each other; a writer excludes everyone.
class PageOperationsLock
{
public:
    PageOperationsLock();
    ~PageOperationsLock();
    PageOperationsLock(const PageOperationsLock&) = delete;
    PageOperationsLock& operator=(const PageOperationsLock&) = delete;

    void ReadLock();
    void ReadUnlock();
    void WriteLock();
    void WriteUnlock();

private:
    std::atomic<uint64_t> m_State{0};
    Groundlib_SystemSemaphore m_ReaderSemaphore;
    Groundlib_SystemSemaphore m_WriterSemaphore;
};
