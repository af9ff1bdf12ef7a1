// A main-queue round trip (worker posts, main run loop runs the block, worker is
// woken) against the same trip over a plain mutex + condition-variable queue.
#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

class PlainQueue {
public:
    void push(std::function<void()> block)
    {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        ready_.notify_one();
    }
    void runOne()
    {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !blocks_.empty(); });
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> blocks_;
};

// The worker answers each request by posting a block to the main thread, which
// runs it through `drainOne`.
template <class Post, class DrainOne>
void roundTrips(benchmark::State& state, Post post, DrainOne drainOne)
{
    auto request = dispatch_semaphore_create(0);
    std::atomic<bool> quit{false};
    std::thread worker([&] {
        while (dispatch_semaphore_wait(request, DISPATCH_TIME_FOREVER) == 0 && !quit)
            post();
    });
    for (auto _ : state) {
        dispatch_semaphore_signal(request);
        drainOne();
    }
    quit = true;
    dispatch_semaphore_signal(request);
    worker.join();
}

void BM_MainQueueRoundTrip(benchmark::State& state)
{
    bool ran = false;
    roundTrips(
        state, [&] { dispatch_async(dispatch_get_main_queue(), [&] { ran = true; }); },
        [&] {
            ran = false;
            while (!ran)
                RunLoopCore::main().runOnce(RunLoopCore::kDefaultMode, RunLoopCore::Clock::time_point::max());
        });
}
BENCHMARK(BM_MainQueueRoundTrip)->UseRealTime();

void BM_MutexQueueRoundTrip(benchmark::State& state)
{
    PlainQueue queue;
    roundTrips(state, [&] { queue.push([] {}); }, [&] { queue.runOne(); });
}
BENCHMARK(BM_MutexQueueRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
