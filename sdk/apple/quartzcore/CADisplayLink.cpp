#include "sdk/apple/quartzcore/CADisplayLink.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/foundation/NSLog.h"
#include "sdk/apple/foundation/NSRunLoop.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<int> displayMaximum{60};

} // namespace

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Target target)
{
    return std::make_shared<CADisplayLink>(std::move(target));
}

CADisplayLink::~CADisplayLink()
{
    unschedule();
}

void CADisplayLink::setDisplayMaximumFramesPerSecond(int framesPerSecond)
{
    displayMaximum = std::max(1, framesPerSecond);
}

int CADisplayLink::displayMaximumFramesPerSecond()
{
    return displayMaximum;
}

void CADisplayLink::addToRunLoop(NSRunLoop& runLoop, const std::string& mode)
{
    NSSynchronized lock(monitor());
    if (loop_ || invalidated_)
        return;
    loop_ = runLoop.core().handle();
    mode_ = mode;
    gridOrigin_ = RunLoopCore::Clock::now();
    schedule();
}

void CADisplayLink::invalidate()
{
    // The loop's timer may be the last owner: removing it must not free the link
    // (and its held monitor) before this call is done.
    const auto keepAlive = weak_from_this().lock();
    NSSynchronized lock(monitor());
    invalidated_ = true;
    unschedule();
    loop_.reset();
}

bool CADisplayLink::isPaused() const
{
    NSSynchronized lock(monitor());
    return paused_;
}

void CADisplayLink::setPaused(bool paused)
{
    NSSynchronized lock(monitor());
    if (paused == paused_)
        return;
    paused_ = paused;
    // The timer is the loop's hold on the link: pausing parks it instead of removing it.
    if (loop_ && timerId_)
        loop_->with([this](RunLoopCore& loop) { loop.setFireTime(timerId_, nextTickTime()); });
}

int CADisplayLink::preferredFramesPerSecond() const
{
    NSSynchronized lock(monitor());
    return preferredFramesPerSecond_;
}

void CADisplayLink::setPreferredFramesPerSecond(int framesPerSecond)
{
    // Rescheduling drops the old timer, maybe the last owner, before adding the new one.
    const auto keepAlive = weak_from_this().lock();
    NSSynchronized lock(monitor());
    if (std::max(0, framesPerSecond) == preferredFramesPerSecond_)
        return;
    preferredFramesPerSecond_ = std::max(0, framesPerSecond);
    // A new rate starts a new grid: no tick comes sooner than its interval.
    gridOrigin_ = RunLoopCore::Clock::now();
    if (timerId_) {
        unschedule();
        schedule();
    }
}

double CADisplayLink::timestamp() const
{
    NSSynchronized lock(monitor());
    return timestamp_;
}

double CADisplayLink::targetTimestamp() const
{
    NSSynchronized lock(monitor());
    return timestamp_ + tickInterval();
}

double CADisplayLink::duration() const
{
    return 1.0 / displayMaximumFramesPerSecond();
}

double CADisplayLink::tickInterval() const
{
    // A display only refreshes at its own rate: a link ticks every n-th refresh,
    // n giving the rate nearest the preferred one.
    const double maximum = displayMaximumFramesPerSecond();
    const double refreshes = preferredFramesPerSecond_ == 0 ? 1 : std::max(1.0, std::round(maximum / preferredFramesPerSecond_));
    return refreshes / maximum;
}

std::chrono::steady_clock::duration CADisplayLink::tickPeriod() const
{
    // A display rate past one tick per clock unit would round the interval to none.
    return std::max(std::chrono::duration_cast<RunLoopCore::Clock::duration>(std::chrono::duration<double>(tickInterval())),
                    RunLoopCore::Clock::duration(1));
}

RunLoopCore::Clock::time_point CADisplayLink::nextTickTime() const
{
    if (paused_)
        return RunLoopCore::Clock::time_point::max();
    // The next slot after now: a link unpaused after a frame keeps its rate.
    const auto interval = tickPeriod();
    const auto sinceOrigin = RunLoopCore::Clock::now() - gridOrigin_;
    return gridOrigin_ + (sinceOrigin / interval + 1) * interval;
}

void CADisplayLink::schedule()
{
    if (!loop_ || invalidated_ || timerId_)
        return;
    // The run loop owns the link through its timer, so the link must be shared-owned.
    auto self = std::static_pointer_cast<CADisplayLink>(weak_from_this().lock());
    if (!self) {
        NSLog("CADisplayLink: only a link made by displayLinkWithTarget can run");
        return;
    }
    // A loop gone with its thread takes no timer: the link never ticks again.
    // Untagged, so cancelling the requests performed on the link leaves its ticks.
    scheduledPeriod_ = tickPeriod();
    loop_->with([&](RunLoopCore& loop) {
        timerId_ = loop.addTimer(nextTickTime(), scheduledPeriod_, mode_, [self] { self->tick(); });
    });
}

void CADisplayLink::unschedule()
{
    if (loop_ && timerId_)
        loop_->with([this](RunLoopCore& loop) { loop.removeTimer(timerId_); });
    timerId_ = 0;
}

void CADisplayLink::tick()
{
    Target target;
    {
        NSSynchronized lock(monitor());
        if (paused_ || invalidated_)
            return;
        // The display's rate changed since the timer was set: ticks at the old
        // period would stamp the same slot of the new grid twice, or skip slots.
        // The new rate starts a new grid, as a new preferred rate does.
        if (tickPeriod() != scheduledPeriod_) {
            gridOrigin_ = RunLoopCore::Clock::now();
            unschedule();
            schedule();
            return;
        }
        // A frame's time is its slot on the grid, as a display's is, not when a busy loop got round to it.
        const auto period = tickPeriod();
        const auto slot = gridOrigin_ + (RunLoopCore::Clock::now() - gridOrigin_) / period * period;
        timestamp_ = std::chrono::duration<double>(slot.time_since_epoch()).count();
        target = target_;
    }
    target(*this);
}
