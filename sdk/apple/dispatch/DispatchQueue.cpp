#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/dispatch/RunLoopCore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace {

class MainQueue final : public dispatch_queue_s {
public:
    void async(dispatch_block_t block) override { RunLoopCore::main().enqueue(std::move(block)); }
};

// Workers are detached and the pool never dies: blocks may still be queued at exit.
class GlobalQueue final : public dispatch_queue_s {
public:
    GlobalQueue()
    {
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
        for (unsigned i = 0; i < workers; ++i)
            std::thread([this] { work(); }).detach();
    }

    void async(dispatch_block_t block) override
    {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        ready_.notify_one();
    }

private:
    void work()
    {
        for (;;) {
            dispatch_block_t block;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !blocks_.empty(); });
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            block();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<dispatch_block_t> blocks_;
};

// A thread of its own whose run loop holds the timers of dispatch_after.
RunLoopCore& delayLoop()
{
    static RunLoopCore* loop = [] {
        auto* created = new RunLoopCore;
        std::thread([created] { created->run(RunLoopCore::kDefaultMode); }).detach();
        return created;
    }();
    return *loop;
}

} // namespace

dispatch_queue_t dispatch_get_main_queue()
{
    static MainQueue* queue = new MainQueue;
    return queue;
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long)
{
    static GlobalQueue* queue = new GlobalQueue;
    return queue;
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block)
{
    if (queue && block)
        queue->async(std::move(block));
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds)
{
    // A time past the clock's range, such as one built by hand, never comes either.
    if (when > static_cast<dispatch_time_t>(std::numeric_limits<std::int64_t>::max()))
        return DISPATCH_TIME_FOREVER;
    const std::int64_t base = when == DISPATCH_TIME_NOW
        ? std::chrono::duration_cast<std::chrono::nanoseconds>(
              RunLoopCore::Clock::now().time_since_epoch()).count()
        : static_cast<std::int64_t>(when);
    std::int64_t sum;
    // A time past the clock's range never comes.
    if (__builtin_add_overflow(base, deltaNanoseconds, &sum))
        return deltaNanoseconds > 0 ? DISPATCH_TIME_FOREVER : 1;
    // Time zero means "now", so a result at or before it stays one nanosecond later.
    return sum <= 0 ? 1 : static_cast<dispatch_time_t>(sum);
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block)
{
    if (!queue || !block || when > static_cast<dispatch_time_t>(std::numeric_limits<std::int64_t>::max()))
        return;
    const auto now = RunLoopCore::Clock::now();
    const auto fire = when == DISPATCH_TIME_NOW ? now : RunLoopCore::Clock::time_point(std::chrono::nanoseconds(when));
    // Already due: submitted now, so it keeps its place before later submissions.
    if (fire <= now) {
        queue->async(std::move(block));
        return;
    }
    delayLoop().addTimer(fire, {}, RunLoopCore::kDefaultMode,
                         [queue, block = std::move(block)]() mutable { queue->async(std::move(block)); });
}
