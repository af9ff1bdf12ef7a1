#include "sdk/apple/foundation/NSRunLoop.h"

#include "sdk/apple/dispatch/RunLoopCore.h"

#include <cmath>
#include <memory>

const NSRunLoopMode NSDefaultRunLoopMode = RunLoopCore::kDefaultMode;
const NSRunLoopMode NSRunLoopCommonModes = RunLoopCore::kCommonModes;

namespace {

// As on the platform, a repeating interval below 0.1 ms is raised to it. NaN,
// which no clock duration can hold, counts as 0.
NSTimeInterval timerInterval(NSTimeInterval interval, bool repeats)
{
    if (std::isnan(interval))
        interval = 0;
    return repeats && interval < 0.0001 ? 0.0001 : interval;
}

} // namespace

std::shared_ptr<NSTimer> NSTimer::timerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block)
{
    return std::make_shared<NSTimer>(interval, repeats, std::move(block));
}

std::shared_ptr<NSTimer> NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval interval, bool repeats, Block block)
{
    auto timer = timerWithTimeInterval(interval, repeats, std::move(block));
    NSRunLoop::currentRunLoop().addTimer(timer, NSDefaultRunLoopMode);
    return timer;
}

NSTimer::NSTimer(NSTimeInterval interval, bool repeats, Block block)
    : interval_(timerInterval(interval, repeats)), repeats_(repeats), block_(std::move(block))
{
}

NSTimer::~NSTimer()
{
    invalidate();
}

void NSTimer::invalidate()
{
    // The loop's entry may be the last owner: removing it must not free the timer
    // (and its held monitor) before this call is done.
    const auto keepAlive = weak_from_this().lock();
    std::lock_guard lock(monitor());
    invalidated_ = true;
    if (loop_) {
        loop_->with([this](RunLoopCore& loop) { loop.removeTimer(timerId_); });
        loop_.reset();
    }
}

bool NSTimer::isValid() const
{
    std::lock_guard lock(monitor());
    return !invalidated_;
}

void NSTimer::fire()
{
    if (!isValid())
        return;
    if (block_)
        block_(*this);
    if (!repeats_)
        invalidate();
}

NSRunLoop& NSRunLoop::currentRunLoop()
{
    if (RunLoopCore::isMainThread())
        return mainRunLoop();
    thread_local NSRunLoop loop(RunLoopCore::current());
    return loop;
}

NSRunLoop& NSRunLoop::mainRunLoop()
{
    static auto* loop = new NSRunLoop(RunLoopCore::main());
    return *loop;
}

void NSRunLoop::addTimer(const std::shared_ptr<NSTimer>& timer, const NSRunLoopMode& mode)
{
    if (!timer || !timer->isValid())
        return;
    std::lock_guard lock(timer->monitor());
    if (timer->loop_)
        return;
    const auto interval = RunLoopCore::durationFromSeconds(timer->interval_);
    // The loop's entry owns the timer: a scheduled timer lives without other owners.
    // Untagged, so cancelling the requests performed on the timer leaves it scheduled.
    timer->loop_ = core_.handle();
    timer->timerId_ = core_.addTimer(RunLoopCore::Clock::now() + interval,
                                     timer->repeats_ ? interval : RunLoopCore::Clock::duration::zero(), mode,
                                     [timer] { timer->fire(); });
}

void NSRunLoop::run()
{
    core_.run(NSDefaultRunLoopMode);
}

void NSRunLoop::runUntilDate(const NSDate& limit)
{
    const auto deadline = limit.steadyTime();
    while (RunLoopCore::Clock::now() < deadline)
        core_.runOnce(NSDefaultRunLoopMode, deadline);
}

bool NSRunLoop::runMode(const NSRunLoopMode& mode, const NSDate& limit)
{
    core_.runOnce(mode, limit.steadyTime());
    return true;
}
