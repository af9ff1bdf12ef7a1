#pragma once

#include "sdk/apple/foundation/NSDate.h"
#include "sdk/apple/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <string>

class RunLoopCore;
class RunLoopHandle;

using NSRunLoopMode = std::string;
extern const NSRunLoopMode NSDefaultRunLoopMode;
extern const NSRunLoopMode NSRunLoopCommonModes;

class NSRunLoop;

// A timer fires its block on the run loop it was added to, once or every interval.
class NSTimer : public NSObject {
public:
    using Block = std::function<void(NSTimer&)>;

    static std::shared_ptr<NSTimer> timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);
    // Also adds the timer to the current run loop in the default mode.
    static std::shared_ptr<NSTimer> scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block);

    NSTimer(NSTimeInterval interval, bool repeats, Block block);
    ~NSTimer() override;

    void invalidate();
    bool isValid() const;
    void fire();
    // 0 for a one-shot timer, whatever delay it was made with.
    NSTimeInterval timeInterval() const { return repeats_ ? interval_ : 0; }

private:
    friend class NSRunLoop;
    NSTimeInterval interval_;
    bool repeats_;
    Block block_;
    // The loop it was added to; empty once invalidated.
    std::shared_ptr<RunLoopHandle> loop_;
    std::uint64_t timerId_ = 0;
    bool invalidated_ = false;
};

class NSRunLoop : public NSObject {
public:
    static NSRunLoop& currentRunLoop();
    static NSRunLoop& mainRunLoop();

    explicit NSRunLoop(RunLoopCore& core) : core_(core) {}

    // The loop keeps the timer alive until it is invalidated or, once, has fired.
    void addTimer(const std::shared_ptr<NSTimer>& timer, const NSRunLoopMode& mode);

    // Runs until stopped (see RunLoopCore::stop); the main loop's run is the application's life.
    void run();
    void runUntilDate(const NSDate& limit);
    // One pass in the mode, waiting for input no later than the date (a past date
    // means no waiting). Always true: every loop can take blocks, so it can run.
    bool runMode(const NSRunLoopMode& mode, const NSDate& limit);

    RunLoopCore& core() { return core_; }

private:
    RunLoopCore& core_;
};
