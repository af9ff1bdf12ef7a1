#include "core/memory/Groundlib.h"

#include <time.h>

#include <cerrno>
#include <cstdint>

Groundlib_SystemSemaphore_Handle Groundlib_SystemSemaphore_Create(Groundlib_SystemSemaphore* storage)
{
    if (sem_init(&storage->semaphore, 0, 0) != 0)
        Groundlib_Process_Abort(Groundlib_ErrorCode_OutOfSystemResources);
    storage->count.store(0, std::memory_order_relaxed);
    return storage;
}

void Groundlib_SystemSemaphore_Acquire(Groundlib_SystemSemaphore_Handle handle)
{
    while (sem_wait(&handle->semaphore) != 0 && errno == EINTR)
    {
    }
    handle->count.fetch_sub(1, std::memory_order_acq_rel);
}

bool Groundlib_SystemSemaphore_TryAcquire(Groundlib_SystemSemaphore_Handle handle)
{
    if (sem_trywait(&handle->semaphore) != 0)
        return false;
    handle->count.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

bool Groundlib_SystemSemaphore_TryTimedAcquire(Groundlib_SystemSemaphore_Handle handle, uint32_t milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const uint64_t nanoseconds = static_cast<uint64_t>(deadline.tv_nsec) + static_cast<uint64_t>(milliseconds) * 1000000ull;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000ull);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000ull);
    int result;
    while ((result = sem_clockwait(&handle->semaphore, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR)
    {
    }
    if (result != 0)
        return false;
    handle->count.fetch_sub(1, std::memory_order_acq_rel);
    return true;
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
    } while (!handle->count.compare_exchange_weak(previous, next, std::memory_order_acq_rel, std::memory_order_relaxed));
    for (int64_t signals = static_cast<int64_t>(next) - previous; signals > 0; --signals)
        sem_post(&handle->semaphore);
}

void Groundlib_SystemSemaphore_Free(Groundlib_SystemSemaphore_Handle handle)
{
    sem_destroy(&handle->semaphore);
}
