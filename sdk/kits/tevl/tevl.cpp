/*
 * One detached thread runs queued tasks and one-shot timers, one callback at a time, while other
 * threads feed it through the C functions below. The queue, the timers and the id counter sit
 * behind one mutex, which is released while a callback runs so that the callback can post,
 * reschedule or kill work itself. `wake` makes the pump look at its work again, and `progress`
 * makes a drain check again whether it may return. Time is the steady clock plus an adjustable
 * offset, so moving the offset makes timers fall due without real waiting.
 */
#include "sdk/kits/tevl/tevl.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace
{
constexpr int32_t kMainQueue = 1;
constexpr int32_t kMaxArgs = 4;

using Args = std::array<void*, kMaxArgs>;

struct Task
{
    tevl_run_func func;
    int32_t flags;
    int32_t argc;
    Args argv;
};

struct Timer
{
    int64_t expiryMs;
    tevl_timer_func func;
    int32_t argc;
    Args argv;
};

// Added to the steady clock on every tick read. It is atomic because ticks are read without the
// pump's mutex.
std::atomic<int64_t> s_TickOffsetNs{0};

// Never destroyed: the pump thread outlives static destruction.
struct MainPump
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    std::map<int32_t, Timer> timers;
    int32_t nextTimerId = 1;
    bool busy = false;  // a task or timer runs outside the mutex
    std::condition_variable progress;
    std::thread::id thread;

    // The thread starts in the constructor body, when every member is already initialised. It may
    // run before `thread` is set, but it has no callback to call until Pump() has returned to
    // someone who queues work.
    MainPump()
    {
        std::thread pump([this] { run(); });
        thread = pump.get_id();
        pump.detach();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        bool timersTurn = false;
        for (;;)
        {
            const int64_t now = tevl_tick_now();
            // The strict comparison gives equal expiries to the lowest id, since the map is
            // ordered by id. A timer at INT64_MAX is never picked, so it counts as no timer at
            // all.
            auto due = timers.end();
            int64_t earliest = INT64_MAX;
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.expiryMs < earliest)
                {
                    earliest = it->second.expiryMs;
                    due = it;
                }
            const bool timerDue = due != timers.end() && earliest <= now;
            // Tasks and due timers take turns: a task that keeps posting itself
            // would otherwise keep every due timer from firing.
            if (!tasks.empty() && !(timerDue && timersTurn))
            {
                Task task = tasks.front();
                tasks.pop_front();
                runOutsideLock(lock, [&task] { task.func(task.flags, task.argc, task.argv.data()); });
                // With two tasks and two due timers waiting, the order is task, timer, task,
                // timer.
                timersTurn = true;
                continue;
            }
            if (timerDue)
            {
                const int32_t id = due->first;
                Timer timer = due->second;
                // The timer leaves the map before its callback runs, so killing or rescheduling
                // its own id from inside the callback returns -1.
                timers.erase(due);
                runOutsideLock(lock, [id, &timer] { timer.func(id, timer.argc, timer.argv.data()); });
                timersTurn = false;
                continue;
            }
            // A far expiry in nanoseconds would overflow the clock and end every wait
            // at once; the pump waits in long slices instead.
            constexpr int64_t kLongestWaitMs = 3600 * 1000;
            // Neither wait has a predicate: after any wake-up, spurious ones included, the loop
            // works out tasks and expiries afresh. A timer two hours away is waited for in slices
            // of one hour.
            if (due == timers.end())
                wake.wait(lock);
            else
                wake.wait_for(lock, std::chrono::milliseconds(std::min(earliest - now, kLongestWaitMs)));
        }
    }

    // Expects the lock held and returns with it held. `busy` covers the gap in which the work has
    // left its container but has not finished, so a drain does not return too early.
    template <typename Callback>
    void runOutsideLock(std::unique_lock<std::mutex>& lock, const Callback& callback)
    {
        busy = true;
        lock.unlock();
        callback();
        lock.lock();
        busy = false;
        progress.notify_all();
    }

    // The caller holds the mutex. Timers that expire in the future do not count, so a drain does
    // not wait for them.
    bool hasDueWork()
    {
        if (busy || !tasks.empty())
            return true;
        const int64_t now = tevl_tick_now();
        for (const auto& [id, timer] : timers)
            if (timer.expiryMs <= now)
                return true;
        return false;
    }

    // Ids count up and wrap to 1 past the top, skipping the live ones.
    int32_t takeTimerId()
    {
        // The caller holds the mutex. If the next id is INT32_MAX and a live timer has it, this
        // returns 1 (when free) and the next search starts at 2.
        int32_t id = nextTimerId;
        while (timers.count(id) != 0)
            id = id == INT32_MAX ? 1 : id + 1;
        nextTimerId = id == INT32_MAX ? 1 : id + 1;
        return id;
    }
};

MainPump& Pump()
{
    static MainPump* pump = new MainPump;
    return *pump;
}

// Reads each variadic argument as a `void*`, so callers must pass pointers. Unused slots stay
// null, and an argc outside 0 to 4 is refused before anything is read.
bool ReadArgs(int32_t argc, va_list list, Args& argv)
{
    if (argc < 0 || argc > kMaxArgs)
        return false;
    argv.fill(nullptr);
    for (int32_t i = 0; i < argc; ++i)
        argv[size_t(i)] = va_arg(list, void*);
    return true;
}
}  // namespace

extern "C" {

int32_t tevl_mpq_main(void)
{
    Pump();
    return kMainQueue;
}

int32_t tevl_mpq_this(void)
{
    return std::this_thread::get_id() == Pump().thread ? kMainQueue : 0;
}

int32_t tevl_mpq_run(int32_t queue, int32_t flags, void* /*reference*/, const char* /*name*/, tevl_run_func func, int32_t argc, ...)
{
    Task task{func, flags, argc, {}};
    va_list list;
    va_start(list, argc);
    const bool read = ReadArgs(argc, list, task.argv);
    va_end(list);
    // Checked only after va_end, so each va_start is paired on the refusing path too.
    if (queue != kMainQueue || func == nullptr || !read)
        return -1;
    MainPump& pump = Pump();
    std::lock_guard lock(pump.mutex);
    pump.tasks.push_back(task);
    pump.wake.notify_all();
    return 0;
}

int32_t tevl_mpq_run_func_done_qid(int32_t /*flags*/, int32_t /*argc*/, void** /*argv*/)
{
    return 0;  // nobody waits for a task's arguments on these queues
}

int32_t tevl_mpq_set_oneshot_timer(int32_t queue, int64_t expiryMs, tevl_timer_func func, int32_t /*flags*/, int32_t argc, ...)
{
    Timer timer{expiryMs, func, argc, {}};
    va_list list;
    va_start(list, argc);
    const bool read = ReadArgs(argc, list, timer.argv);
    va_end(list);
    if (queue != kMainQueue || func == nullptr || !read)
        return 0;
    MainPump& pump = Pump();
    std::lock_guard lock(pump.mutex);
    const int32_t id = pump.takeTimerId();
    pump.timers.emplace(id, timer);
    pump.wake.notify_all();
    return id;
}

int32_t tevl_mpq_resched_oneshot_timer(int32_t timerId, int64_t expiryMs)
{
    MainPump& pump = Pump();
    std::lock_guard lock(pump.mutex);
    const auto found = pump.timers.find(timerId);
    if (found == pump.timers.end())
        return -1;
    // An expiry already in the past is allowed and makes the timer due on the pump's next pass.
    found->second.expiryMs = expiryMs;
    pump.wake.notify_all();
    pump.progress.notify_all();  // a drain may have been waiting for it
    return 0;
}

int32_t tevl_mpq_kill_timer(int32_t timerId)
{
    MainPump& pump = Pump();
    std::lock_guard lock(pump.mutex);
    if (pump.timers.erase(timerId) != 1)
        return -1;
    // A drain waiting for this timer has nothing left to wait for, and the pump will not say so.
    pump.progress.notify_all();
    return 0;
}

int64_t tevl_tick_ns(void)
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    int64_t tick;
    // The sum sticks at INT64_MAX instead of wrapping, which would make time jump backwards.
    if (__builtin_add_overflow(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count(), s_TickOffsetNs.load(), &tick))
        return INT64_MAX;
    return tick;
}

int64_t tevl_tick_now(void)
{
    // Rounds down: 1,999,999 ns is still tick 1, so a timer set for 2 does not fire early.
    return tevl_tick_ns() / 1000000;
}

void tevl_tick_advance_ms(int64_t milliseconds)
{
    // The tick only moves forward, and stops at the far end of its range rather than wrap.
    if (milliseconds <= 0)
        return;
    int64_t step;
    if (__builtin_mul_overflow(milliseconds, int64_t(1000000), &step))
        step = INT64_MAX;
    int64_t offset = s_TickOffsetNs.load();
    int64_t moved;
    // A failed exchange reloads `offset`, so the sum is worked out again and no concurrent advance
    // is lost.
    do
    {
        if (__builtin_add_overflow(offset, step, &moved))
            moved = INT64_MAX;
    } while (!s_TickOffsetNs.compare_exchange_weak(offset, moved));
    MainPump& pump = Pump();
    // The pump reads the tick and starts its wait under this mutex. Notifying without it could
    // fall between the two, and the pump would sleep on with the old time.
    std::lock_guard lock(pump.mutex);
    pump.wake.notify_all();
}

void tevl_mpq_drain(int32_t queue)
{
    // On the pump's own thread `busy` stays true until the calling callback returns, so waiting
    // here would never end.
    if (queue != kMainQueue || tevl_mpq_this() == kMainQueue)
        return;
    MainPump& pump = Pump();
    std::unique_lock lock(pump.mutex);
    pump.progress.wait(lock, [&pump] { return !pump.hasDueWork(); });
}

void tevl_timer_ids_from(int32_t id)
{
    MainPump& pump = Pump();
    std::lock_guard lock(pump.mutex);
    pump.nextTimerId = id > 0 ? id : 1;
}
}
