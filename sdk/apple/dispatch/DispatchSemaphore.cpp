/*
 * A counting semaphore on a mutex and a condition variable: a wait takes one from the value,
 * blocking until there is one or its time runs out, and a signal adds one and wakes a waiter. Both
 * change the value under the semaphore's mutex.
 */
#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/dispatch/GlobalWorkerWait.h"
#include "sdk/apple/dispatch/RunLoopCore.h"

#include <condition_variable>
#include <limits>
#include <mutex>

struct dispatch_semaphore_s {
    std::mutex mutex;
    std::condition_variable available;
    long value = 0;
    long waiters = 0;
};

dispatch_semaphore_t dispatch_semaphore_create(long value)
{
    if (value < 0)
        return nullptr;
    auto semaphore = std::make_shared<dispatch_semaphore_s>();
    semaphore->value = value;
    return semaphore;
}

long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout)
{
    if (!semaphore)
        return -1;
    std::unique_lock lock(semaphore->mutex);
    const auto ready = [&] { return semaphore->value > 0; };
    ++semaphore->waiters;
    bool taken;
    if (timeout == DISPATCH_TIME_NOW || ready()) {
        // A poll tries once and never blocks, nor does a wait that finds the value above zero.
        taken = ready();
    } else {
        // Under the semaphore's lock: the pool takes none of a semaphore's under its own.
        const GlobalWorkerWait wait;
        // A time past the clock's range never comes, DISPATCH_TIME_FOREVER among them.
        if (timeout > static_cast<dispatch_time_t>(std::numeric_limits<std::int64_t>::max())) {
            semaphore->available.wait(lock, ready);
            taken = true;
        } else {
            const RunLoopCore::Clock::time_point deadline{std::chrono::nanoseconds(timeout)};
            // Gives the condition's final state, so a signal seen as the deadline passes still
            // counts as taken.
            taken = semaphore->available.wait_until(lock, deadline, ready);
        }
    }
    --semaphore->waiters;
    if (!taken)
        return 1;
    // The lock is held since the value was found positive, so no other waiter can take the same
    // unit.
    --semaphore->value;
    return 0;
}

long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore)
{
    if (!semaphore)
        return 0;
    bool woke;
    {
        std::lock_guard lock(semaphore->mutex);
        ++semaphore->value;
        woke = semaphore->waiters > 0;
    }
    semaphore->available.notify_one();
    return woke ? 1 : 0;
}
