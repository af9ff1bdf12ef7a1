#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/dispatch/GlobalWorkerWait.h"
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

thread_local bool t_globalWorker = false;

// Workers are detached and the pool never dies: blocks may still be queued at exit.
// A fixed number of workers runs at once; one waiting in a dispatch call does not
// count, and a worker more than the number retires when it finds nothing to do.
class GlobalQueue final : public dispatch_queue_s {
public:
    GlobalQueue() : running_(std::clamp(std::thread::hardware_concurrency(), 2u, 16u))
    {
        workers_ = running_;
        for (std::size_t i = 0; i < running_; ++i)
            start();
    }

    void async(dispatch_block_t block) override
    {
        bool more;
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
            more = takeNewWorker();
        }
        if (more)
            start();
        else
            ready_.notify_one();
    }

    void waiting(bool begins)
    {
        bool more = false;
        {
            std::lock_guard lock(mutex_);
            if (begins) {
                ++waiting_;
                more = takeNewWorker();
            } else {
                --waiting_;
            }
        }
        if (more)
            start();
    }

private:
    // Under the lock: a block is queued that no idle worker will take, and fewer
    // workers than the number run. A bound keeps waits without end from making
    // threads without end.
    bool takeNewWorker()
    {
        constexpr std::size_t kMostWorkers = 512;
        if (blocks_.size() <= idle_ || workers_ - waiting_ >= running_ || workers_ >= kMostWorkers)
            return false;
        ++workers_;
        return true;
    }

    void start()
    {
        std::thread([this] {
            t_globalWorker = true;
            work();
        }).detach();
    }

    void work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (blocks_.empty()) {
                if (workers_ - waiting_ > running_) {
                    --workers_;
                    return;
                }
                ++idle_;
                ready_.wait(lock, [this] { return !blocks_.empty(); });
                --idle_;
            }
            dispatch_block_t block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            block();
            block = nullptr;
            lock.lock();
        }
    }

    const std::size_t running_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<dispatch_block_t> blocks_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;     // waiting for a block
    std::size_t waiting_ = 0;  // in a block, waiting in a dispatch call
};

GlobalQueue& globalQueue()
{
    static GlobalQueue* queue = new GlobalQueue;
    return *queue;
}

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
    return &globalQueue();
}

GlobalWorkerWait::GlobalWorkerWait() : worker_(t_globalWorker)
{
    if (worker_)
        globalQueue().waiting(true);
}

GlobalWorkerWait::~GlobalWorkerWait()
{
    if (worker_)
        globalQueue().waiting(false);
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
