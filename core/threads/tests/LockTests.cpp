/*
 * Exercises the mutex, the simple lock, the read-write spin lock and the semaphore through what
 * other threads can observe. Contention is checked with plain counters that come out right only if
 * no increment is lost, and blocking is checked with flags and counts set by helper threads.
 * Helpers are joined before the final checks, so a lock that fails to let one through hangs the
 * test instead of failing an expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/threads/Mutex.h"
#include "core/threads/ReadWriteSpinLock.h"
#include "core/threads/Semaphore.h"
#include "core/threads/SimpleLock.h"

namespace
{
// Runs `body` on `count` threads at once and waits for them.
template<typename Body>
void RunConcurrently(int count, Body body)
{
    // Each thread gets its own copy of the body and its index, so state to be shared must be
    // captured by reference.
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (std::thread& thread : threads)
        thread.join();
}
} // namespace

TEST(Mutex, IsRecursiveAndExcludesOtherThreads)
{
    Mutex mutex;
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    bool otherGotIt = true;
    // The attempt needs another thread, as the owner's own TryLock succeeds by recursion.
    std::thread([&] { otherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(otherGotIt);
    mutex.Unlock();
    // Two acquisitions need two unlocks; after the first the mutex is still held.
    mutex.Unlock();
    std::thread([&] {
        mutex.WaitUntilUnlocked();
        otherGotIt = mutex.TryLock();
        mutex.Unlock();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

TEST(Locks, ProtectACounterUnderContention)
{
    constexpr int kThreads = 4;
    constexpr int kIterations = 20000;
    Mutex mutex;
    SimpleLock simple;
    ReadWriteSpinLock spin;
    // Deliberately not atomic: each counter relies on its own lock alone, and no two of the locks
    // are held together.
    int mutexCount = 0, simpleCount = 0, spinCount = 0;
    RunConcurrently(kThreads, [&](int) {
        for (int i = 0; i < kIterations; ++i)
        {
            {
                std::lock_guard<Mutex> guard(mutex);
                ++mutexCount;
            }
            {
                std::lock_guard<SimpleLock> guard(simple);
                ++simpleCount;
            }
            spin.WriteLock();
            ++spinCount;
            spin.WriteUnlock();
        }
    });
    EXPECT_EQ(mutexCount, kThreads * kIterations);
    EXPECT_EQ(simpleCount, kThreads * kIterations);
    EXPECT_EQ(spinCount, kThreads * kIterations);
}

TEST(ReadWriteSpinLock, ReadersShareAndWriterWaitsForThemToLeave)
{
    ReadWriteSpinLock lock;
    lock.ReadLock();
    std::atomic<bool> secondReader{false};
    // Joined while the first read lock is still held, so this returns only if readers can share.
    std::thread([&] {
        lock.ReadLock();
        secondReader = true;
        lock.ReadUnlock();
    }).join();
    EXPECT_TRUE(secondReader);

    std::atomic<bool> writerIn{false};
    std::thread writer([&] {
        lock.WriteLock();
        writerIn = true;
        lock.WriteUnlock();
    });
    // Gives the writer a bounded number of chances to get in wrongly while the reader holds the
    // lock.
    for (int i = 0; i < 1000 && !writerIn; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(writerIn);
    lock.ReadUnlock();
    writer.join();
    EXPECT_TRUE(writerIn);
}

TEST(Semaphore, TokensWakeWaitersAndCountsWrap)
{
    Semaphore semaphore;
    // The count to release wraps at 16 bits: 65,537 - 65,536 leaves one token.
    semaphore.Release(65537);
    EXPECT_EQ(semaphore.GetCount(), 1);
    semaphore.Acquire();
    EXPECT_EQ(semaphore.GetCount(), 0);

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            semaphore.Acquire();
            woken.fetch_add(1);
        });
    // A negative count is the number of waiters, so -3 means all three have registered before the
    // release.
    while (semaphore.GetCount() != -3)
        std::this_thread::yield();
    semaphore.Release(3);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(semaphore.GetCount(), 0);
}

TEST(Semaphore, UnconsumedTokensSaturate)
{
    Semaphore semaphore;
    // Before the third release the count is 131,070, one short of the limit below, so that release
    // still adds in full.
    for (int i = 0; i < 3; ++i)
        semaphore.Release(65535);
    EXPECT_EQ(semaphore.GetCount(), 3 * 65535);
    // A release on top of 131,071 or more tokens brings the count back to 65,535.
    semaphore.Release(65535);
    EXPECT_EQ(semaphore.GetCount(), 65535);
}
