/*
 * Wraps a recursive pthread mutex with a scoped guard, and adds a small spin lock for writers.
 */
#pragma once

#include <pthread.h>

#include <atomic>

namespace interim
{
// Recursive mutex, usable during static initialisation (no allocation).
class Mutex
{
public:
    Mutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        // Recursive, so a thread that holds the mutex may lock it again; it must unlock as many
        // times.
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_Mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~Mutex() { pthread_mutex_destroy(&m_Mutex); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { pthread_mutex_lock(&m_Mutex); }
    void Unlock() { pthread_mutex_unlock(&m_Mutex); }

private:
    pthread_mutex_t m_Mutex;
};

class MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~MutexLock() { m_Mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_Mutex;
};

// Writer side of a reader/writer spin lock; released by storing zero.
class ReadWriteSpinLock
{
public:
    // Spins until the state goes from 0 to -1. It is not recursive: a holder that calls it again
    // spins forever.
    void WriteLock()
    {
        int expected = 0;
        while (!m_State.compare_exchange_weak(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
        {
            // A failed exchange stores the value it saw in expected. Without this reset the next
            // try would match -1 and take a lock that is still held.
            expected = 0;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    void WriteUnlock() { m_State.store(0, std::memory_order_release); }

private:
    std::atomic<int> m_State{0};
};
}
