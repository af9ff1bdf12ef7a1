#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Grand Central Dispatch as far as the player layer uses it: the main queue
// (drained by the main thread's run loop), a pool of global queues, delayed
// submission, counting semaphores with timeouts and a once-guard.

using dispatch_block_t = std::function<void()>;

// Queues live for the whole process.
struct dispatch_queue_s {
    virtual void async(dispatch_block_t block) = 0;

protected:
    ~dispatch_queue_s() = default;
};
using dispatch_queue_t = dispatch_queue_s*;

dispatch_queue_t dispatch_get_main_queue();

constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = -32768;
// Every priority and quality of service shares one concurrent pool of workers.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);

// Nanoseconds on the monotonic clock; a time past its range (above INT64_MAX) never comes.
using dispatch_time_t = std::uint64_t;
constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
constexpr std::int64_t NSEC_PER_SEC = 1000000000;
constexpr std::int64_t NSEC_PER_MSEC = 1000000;

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

struct dispatch_semaphore_s;
using dispatch_semaphore_t = std::shared_ptr<dispatch_semaphore_s>;

// A negative starting value is refused (null).
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when the semaphore was taken, non-zero when the timeout passed first.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
// Non-zero when a waiting thread was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

// Zero means "not run yet"; storing zero again re-arms the guard, which a
// singleton's destroy relies on.
using dispatch_once_t = std::atomic<long>;
void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block);
