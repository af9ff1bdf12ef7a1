#pragma once

#include <pthread.h>

// Recursive platform mutex. Also BasicLockable, so std::lock_guard and
// std::unique_lock work with it.
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock();
    void Unlock();
    // True when the lock was taken.
    bool TryLock();
    // Returns once no other thread holds the mutex.
    void WaitUntilUnlocked();

    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    pthread_mutex_t m_Mutex;
};
