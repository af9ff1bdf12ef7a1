#include "sdk/apple/foundation/NSObject.h"

#include "sdk/apple/dispatch/RunLoopCore.h"

#include <chrono>

NSObject::~NSObject()
{
    // A request for an object that is not shared-owned must not outlive it, on
    // whichever thread's loop it waits.
    if (performedSelector_.load(std::memory_order_relaxed))
        RunLoopCore::cancelTimersOnEveryLoop(this);
}

void NSObject::performSelector(std::function<void()> selector, double delay)
{
    performedSelector_.store(true, std::memory_order_relaxed);
    const auto fire = RunLoopCore::Clock::now() + RunLoopCore::durationFromSeconds(delay);
    RunLoopCore::current().addTimer(
        fire, {}, RunLoopCore::kDefaultMode,
        [keepAlive = weak_from_this().lock(), selector = std::move(selector)] { selector(); }, this);
}

void NSObject::cancelPreviousPerformRequestsWithTarget(const NSObject* target)
{
    // As on the platform, only the current thread's run loop is searched.
    if (RunLoopCore* loop = RunLoopCore::currentIfAny())
        loop->cancelTimers(target);
}
