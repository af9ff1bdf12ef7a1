#include "core/memory/Groundlib.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>

namespace
{
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "the count is the futex word");

    int* FutexWord(Groundlib_SystemSemaphore_Handle handle) { return reinterpret_cast<int*>(&handle->count); }

    bool TakeSignal(Groundlib_SystemSemaphore_Handle handle)
    {
        int32_t count = handle->count.load(std::memory_order_relaxed);
        while (count > 0)
        {
            if (handle->count.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    // Sleeps while the count is 0, until the absolute monotonic deadline (none: forever).
    // Returns false only when the deadline passed.
    bool SleepWhileEmpty(Groundlib_SystemSemaphore_Handle handle, const timespec* deadline)
    {
        const long result = syscall(SYS_futex, FutexWord(handle), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, deadline, nullptr,
                                    FUTEX_BITSET_MATCH_ANY);
        if (result == 0 || errno == EAGAIN || errno == EINTR)
            return true;
        if (errno != ETIMEDOUT)
            Groundlib_Process_Abort(Groundlib_ErrorCode_UnexpectedSystemError); // a wait that cannot sleep would spin
        return false;
    }

    bool Acquire(Groundlib_SystemSemaphore_Handle handle, const timespec* deadline)
    {
        if (TakeSignal(handle))
            return true;
        // Counted before the count is looked at again, so a release either sees
        // this waiter or its signal is seen here.
        handle->waiters.fetch_add(1, std::memory_order_seq_cst);
        bool taken;
        while (!(taken = TakeSignal(handle)))
        {
            if (!SleepWhileEmpty(handle, deadline))
            {
                taken = TakeSignal(handle);
                break;
            }
        }
        handle->waiters.fetch_sub(1, std::memory_order_relaxed);
        return taken;
    }
}

Groundlib_SystemSemaphore_Handle Groundlib_SystemSemaphore_Create(Groundlib_SystemSemaphore* storage)
{
    storage->count.store(0, std::memory_order_relaxed);
    storage->waiters.store(0, std::memory_order_relaxed);
    return storage;
}

void Groundlib_SystemSemaphore_Acquire(Groundlib_SystemSemaphore_Handle handle)
{
    Acquire(handle, nullptr);
}

bool Groundlib_SystemSemaphore_TryAcquire(Groundlib_SystemSemaphore_Handle handle)
{
    return TakeSignal(handle);
}

bool Groundlib_SystemSemaphore_TryTimedAcquire(Groundlib_SystemSemaphore_Handle handle, uint32_t milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const uint64_t nanoseconds = static_cast<uint64_t>(deadline.tv_nsec) + static_cast<uint64_t>(milliseconds) * 1000000ull;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000ull);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000ull);
    return Acquire(handle, &deadline);
}

void Groundlib_SystemSemaphore_Release(Groundlib_SystemSemaphore_Handle handle, uint32_t count)
{
    // Saturate the pending count at INT32_MAX and signal only what was added.
    int32_t previous = handle->count.load(std::memory_order_relaxed);
    int32_t next;
    do
    {
        const int64_t sum = static_cast<int64_t>(previous) + count;
        next = sum >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
    } while (!handle->count.compare_exchange_weak(previous, next, std::memory_order_seq_cst, std::memory_order_relaxed));
    const int32_t signals = next - previous;
    if (signals > 0 && handle->waiters.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, FutexWord(handle), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, signals, nullptr, nullptr, 0);
}

void Groundlib_SystemSemaphore_Free(Groundlib_SystemSemaphore_Handle)
{
}
