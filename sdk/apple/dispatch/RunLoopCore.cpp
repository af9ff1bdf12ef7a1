#include "sdk/apple/dispatch/RunLoopCore.h"

#include <algorithm>
#include <cmath>

#include <atomic>
#include <memory>
#include <vector>
#include <pthread.h>
#include <unistd.h>

namespace {

// Every loop alive, so that an owner going away can reach loops of other threads.
// Leaked: thread loops may end after static destruction.
std::mutex& loopsMutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::vector<RunLoopCore*>& loops()
{
    static std::vector<RunLoopCore*>* all = new std::vector<RunLoopCore*>;
    return *all;
}

} // namespace

RunLoopCore::RunLoopCore()
{
    std::lock_guard lock(loopsMutex());
    loops().push_back(this);
}

RunLoopCore::~RunLoopCore()
{
    {
        std::lock_guard lock(loopsMutex());
        std::vector<RunLoopCore*>& all = loops();
        all.erase(std::find(all.begin(), all.end(), this));
    }
    {
        std::lock_guard lock(handle_->mutex_);
        handle_->loop_ = nullptr;
    }
    // Work left behind is dropped while the loop is still whole: a block's captures
    // may reach it as they go, and may post again.
    for (;;) {
        std::map<TimerId, Timer> timers;
        std::deque<Block> blocks;
        {
            std::lock_guard lock(mutex_);
            timers.swap(timers_);
            blocks.swap(blocks_);
        }
        if (timers.empty() && blocks.empty())
            break;
    }
}

void RunLoopHandle::with(const std::function<void(RunLoopCore&)>& work)
{
    std::lock_guard lock(mutex_);
    if (loop_)
        work(*loop_);
}

RunLoopCore& RunLoopCore::main()
{
    // Leaked on purpose: other threads may still post to it while the process exits.
    static RunLoopCore* loop = new RunLoopCore;
    return *loop;
}

namespace {

// Trivially destructible, so it stays readable while the thread's other
// thread-local objects are destroyed.
thread_local RunLoopCore* threadLoop = nullptr;

struct ThreadLoopOwner {
    std::unique_ptr<RunLoopCore> loop = std::make_unique<RunLoopCore>();
    ThreadLoopOwner() { threadLoop = loop.get(); }
    ~ThreadLoopOwner() { threadLoop = nullptr; }
};

// The answer of isMainThread is kept per thread: asking the kernel twice a call
// costs more than a frame's other dispatch work. A forked child's one thread
// may have become the main thread, so forking forgets every kept answer.
std::atomic<unsigned> forkGeneration{0};
thread_local unsigned keptGeneration = ~0u;
thread_local bool keptIsMain = false;
const int forkHandler = pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });

} // namespace

RunLoopCore& RunLoopCore::current()
{
    if (isMainThread())
        return main();
    thread_local ThreadLoopOwner owner;
    return *owner.loop;
}

RunLoopCore* RunLoopCore::currentIfAny()
{
    if (threadLoop)
        return threadLoop;
    return isMainThread() ? &main() : nullptr;
}

bool RunLoopCore::isMainThread()
{
    (void)forkHandler;
    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (keptGeneration != generation) {
        keptIsMain = gettid() == getpid();
        keptGeneration = generation;
    }
    return keptIsMain;
}

RunLoopCore::Clock::duration RunLoopCore::durationFromSeconds(double seconds)
{
    constexpr double kFarSeconds = 1e9;
    seconds = std::isnan(seconds) ? 0 : std::clamp(seconds, -kFarSeconds, kFarSeconds);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void RunLoopCore::enqueue(Block block)
{
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
        ++changes_;
    }
    wake_.notify_all();
}

RunLoopCore::TimerId RunLoopCore::addTimer(Clock::time_point fireTime, Clock::duration interval,
                                           std::string mode, Block block, const void* owner)
{
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimerId_++;
        timers_.emplace(id, Timer{fireTime, interval, std::move(mode), std::move(block), owner});
        ++changes_;
    }
    wake_.notify_all();
    return id;
}

void RunLoopCore::removeTimer(TimerId id)
{
    Block dropped;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        dropped = std::move(it->second.block);
        timers_.erase(it);
    }
    // dropped dies here, outside the lock: its captures may post to this loop.
}

bool RunLoopCore::hasTimer(TimerId id) const
{
    std::lock_guard lock(mutex_);
    return timers_.count(id) != 0;
}

void RunLoopCore::setFireTime(TimerId id, Clock::time_point fireTime)
{
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        it->second.fireTime = fireTime;
        ++changes_;
    }
    wake_.notify_all();
}

std::vector<RunLoopCore::Block> RunLoopCore::takeTimers(const void* owner)
{
    std::vector<Block> taken;
    // Untagged timers have no owner to cancel them by.
    if (!owner)
        return taken;
    std::lock_guard lock(mutex_);
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->second.owner == owner) {
            taken.push_back(std::move(it->second.block));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void RunLoopCore::cancelTimers(const void* owner)
{
    takeTimers(owner);
}

void RunLoopCore::cancelTimersOnEveryLoop(const void* owner)
{
    std::vector<Block> dropped;
    {
        // A loop whose thread ends waits here before it goes.
        std::lock_guard lock(loopsMutex());
        for (RunLoopCore* loop : loops())
            for (Block& block : loop->takeTimers(owner))
                dropped.push_back(std::move(block));
    }
    // dropped dies here, outside the locks.
}

bool RunLoopCore::servesMode(const Timer& timer, const std::string& mode)
{
    return timer.mode == kCommonModes || timer.mode == mode;
}

RunLoopCore::Clock::time_point RunLoopCore::nextFireTime(const std::string& mode, TimerId before) const
{
    auto next = Clock::time_point::max();
    for (const auto& [id, timer] : timers_)
        if (id < before && servesMode(timer, mode) && !timer.firing && timer.fireTime < next)
            next = timer.fireTime;
    return next;
}

bool RunLoopCore::fireDueTimer(const std::string& mode, TimerId before)
{
    std::unique_lock lock(mutex_);
    const auto now = Clock::now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end() && it->first < before; ++it) {
        // Earliest fire time first; among equals the older timer (lower id) first.
        if (servesMode(it->second, mode) && !it->second.firing && it->second.fireTime <= now &&
            (due == timers_.end() || it->second.fireTime < due->second.fireTime))
            due = it;
    }
    if (due == timers_.end())
        return false;

    Timer& timer = due->second;
    if (timer.interval <= Clock::duration::zero()) {
        Block block = std::move(timer.block);
        timers_.erase(due);
        lock.unlock();
        block();
        return true;
    }
    // Missed ticks are skipped, not replayed in a burst: the next is the first slot
    // after now, found in one step (a short interval after a stall has many).
    timer.fireTime += ((now - timer.fireTime) / timer.interval + 1) * timer.interval;
    timer.firing = true;
    const Block block = timer.block;
    // Cleared however the callback ends; the timer may be gone by then, or removed and its id never reused.
    struct FiringEnds {
        RunLoopCore& loop;
        const TimerId id;
        ~FiringEnds()
        {
            {
                std::lock_guard relock(loop.mutex_);
                const auto it = loop.timers_.find(id);
                if (it == loop.timers_.end())
                    return;
                it->second.firing = false;
                ++loop.changes_;
            }
            loop.wake_.notify_all();
        }
    } firingEnds{*this, due->first};
    lock.unlock();
    block();
    return true;
}

bool RunLoopCore::runQueuedBlocks(std::size_t budget)
{
    bool ran = false;
    while (budget-- > 0) {
        Block block;
        {
            std::lock_guard lock(mutex_);
            if (blocks_.empty())
                break;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
        ran = true;
    }
    return ran;
}

bool RunLoopCore::runOnce(const std::string& mode, Clock::time_point deadline)
{
    return pass(mode, deadline, false);
}

bool RunLoopCore::pass(const std::string& mode, Clock::time_point deadline, bool ofRun)
{
    std::size_t budget;
    TimerId newTimers;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // A stop is for the run() it ends: a pass of a block's own wait inside
            // that run goes on, or the wait would spin with the loop's work undone.
            if (ofRun && stopRequested_)
                return false;
            const auto nextFire = nextFireTime(mode);
            const auto now = Clock::now();
            if (!blocks_.empty() || nextFire <= now)
                break;
            if (now >= deadline)
                return false;
            const auto seen = changes_;
            wake_.wait_until(lock, std::min(deadline, nextFire),
                             [&] { return changes_ != seen || (ofRun && stopRequested_); });
        }
        budget = blocks_.size();
        newTimers = nextTimerId_;
    }
    // Timers due at the start of the pass fire before the queued blocks; timers a
    // callback adds wait for the next pass, even one already overdue: one that
    // adds itself again would otherwise never let the pass end.
    const auto passStart = Clock::now();
    bool ran = false;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (nextFireTime(mode, newTimers) > passStart)
                break;
        }
        ran |= fireDueTimer(mode, newTimers);
    }
    ran |= runQueuedBlocks(budget);
    return ran;
}

void RunLoopCore::run(const std::string& mode)
{
    {
        std::lock_guard lock(mutex_);
        ++activeRuns_;
    }
    for (;;) {
        pass(mode, Clock::time_point::max(), true);
        std::lock_guard lock(mutex_);
        if (stopRequested_) {
            stopRequested_ = false;
            --activeRuns_;
            return;
        }
    }
}

void RunLoopCore::stop()
{
    {
        std::lock_guard lock(mutex_);
        // Only a running run() stops; a stop with none would wedge later passes.
        if (activeRuns_ == 0)
            return;
        stopRequested_ = true;
    }
    wake_.notify_all();
}

bool RunLoopCore::runUntil(const std::function<bool()>& done, Clock::duration timeout)
{
    // The condition may turn true on another thread without waking this loop, so
    // wait in short slices.
    const auto start = Clock::now();
    // The longest timeouts mean "as long as it takes": the sum would pass the clock's range.
    const auto limit = timeout >= Clock::time_point::max() - start ? Clock::time_point::max() : start + timeout;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= limit)
            return false;
        runOnce(kDefaultMode, std::min(limit, now + std::chrono::milliseconds(5)));
    }
    return true;
}
