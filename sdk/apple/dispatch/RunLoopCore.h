#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class RunLoopCore;

// A link or timer the host keeps may outlive the thread whose loop it was added
// to: it reaches the loop through this, which goes empty when the loop goes.
class RunLoopHandle {
public:
    explicit RunLoopHandle(RunLoopCore* loop) : loop_(loop) {}
    // Runs work on the loop unless it is gone; the loop waits for work before it goes.
    void with(const std::function<void(RunLoopCore&)>& work);

private:
    friend class RunLoopCore;
    // Recursive: work may drop a block whose captures reach the loop again.
    std::recursive_mutex mutex_;
    RunLoopCore* loop_;
};

// The per-thread event loop under NSRunLoop and the main dispatch queue: a FIFO of
// blocks (served in every mode) and timers (served in their own mode, or in every
// mode when registered for the common modes). The main thread's loop is the one
// that drains the main queue.
class RunLoopCore {
public:
    using Clock = std::chrono::steady_clock;
    using Block = std::function<void()>;
    using TimerId = std::uint64_t;

    static constexpr const char* kDefaultMode = "kCFRunLoopDefaultMode";
    static constexpr const char* kCommonModes = "kCFRunLoopCommonModes";

    RunLoopCore();
    ~RunLoopCore();
    RunLoopCore(const RunLoopCore&) = delete;
    RunLoopCore& operator=(const RunLoopCore&) = delete;

    // The calling thread's loop; on the main thread this is main().
    static RunLoopCore& current();
    // The calling thread's loop if it has one (none once the thread is ending).
    static RunLoopCore* currentIfAny();
    static RunLoopCore& main();
    // The main thread is the process's first thread.
    static bool isMainThread();
    // Seconds as a clock duration. Spans decades long are held at about 30 years
    // either way (the clock's nanoseconds overflow near 292 years); NaN is 0.
    static Clock::duration durationFromSeconds(double seconds);

    const std::shared_ptr<RunLoopHandle>& handle() const { return handle_; }

    void enqueue(Block block);

    // interval zero makes a one-shot timer. owner tags the timer for cancelTimers;
    // a null owner leaves it untagged, and cancelTimers(nullptr) cancels nothing.
    TimerId addTimer(Clock::time_point fireTime, Clock::duration interval, std::string mode,
                     Block block, const void* owner = nullptr);
    void removeTimer(TimerId id);
    bool hasTimer(TimerId id) const;
    void setFireTime(TimerId id, Clock::time_point fireTime);
    void cancelTimers(const void* owner);
    // cancelTimers on the loop of every thread, for an owner that is going away.
    static void cancelTimersOnEveryLoop(const void* owner);

    // One pass: waits until a block or a timer of the mode is ready, or until the
    // deadline, then runs the due timers and the blocks queued before the pass.
    // Returns whether anything ran. A past deadline means no waiting. A stop
    // waiting for an outer run() leaves the pass alone.
    bool runOnce(const std::string& mode, Clock::time_point deadline);
    // Passes in the mode until stop() is called.
    void run(const std::string& mode);
    // Ends the innermost run(); does nothing when none is running.
    void stop();
    // Passes in the default mode until done() holds or the timeout passes; returns done().
    bool runUntil(const std::function<bool()>& done, Clock::duration timeout);

private:
    struct Timer {
        Clock::time_point fireTime;
        Clock::duration interval;
        std::string mode;
        Block block;
        const void* owner;
        // Its callback runs: a pass inside it leaves the timer alone, as the platform's loop does.
        bool firing = false;
    };

    static bool servesMode(const Timer& timer, const std::string& mode);
    // Earliest fire time of the mode's timers not firing now, or time_point::max().
    // Only timers older than the id `before` count.
    Clock::time_point nextFireTime(const std::string& mode, TimerId before = ~TimerId(0)) const;
    bool fireDueTimer(const std::string& mode, TimerId before);
    // runOnce; a pass of run() (ofRun) also ends at a stop request.
    bool pass(const std::string& mode, Clock::time_point deadline, bool ofRun);
    bool runQueuedBlocks(std::size_t budget);
    // Removes the owner's timers and hands back their blocks, for the caller to
    // drop outside the locks: their captures may post to a loop.
    std::vector<Block> takeTimers(const void* owner);

    const std::shared_ptr<RunLoopHandle> handle_ = std::make_shared<RunLoopHandle>(this);
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block> blocks_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimerId_ = 1;
    std::uint64_t changes_ = 0;
    bool stopRequested_ = false;
    int activeRuns_ = 0;
};
