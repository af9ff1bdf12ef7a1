/*
 * Keeps a mutex-guarded table of weak references keyed by observer address, so removal needs only
 * the raw pointer.
 */
#include "extension/bridge/ObserverHub.h"

bool ObserverHub::add(const std::shared_ptr<BridgeObserver>& observer)
{
    if (observer == nullptr)
        return false;
    std::lock_guard lock(mutex_);
    // Assigned, not inserted: a new observer at a reused address must replace the expired
    // reference still under it.
    observers_[observer.get()] = observer;
    return true;
}

bool ObserverHub::remove(const BridgeObserver* observer)
{
    if (observer == nullptr)
        return false;
    std::lock_guard lock(mutex_);
    return observers_.erase(observer) == 1;
}

std::vector<std::shared_ptr<BridgeObserver>> ObserverHub::liveObservers()
{
    std::vector<std::shared_ptr<BridgeObserver>> live;
    std::lock_guard lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end();)
    {
        if (std::shared_ptr<BridgeObserver> observer = it->second.lock())
        {
            live.push_back(std::move(observer));
            ++it;
        }
        else
            it = observers_.erase(it);
    }
    return live;
}

size_t ObserverHub::size()
{
    // Counts entries, including observers that expired since liveObservers last swept them.
    std::lock_guard lock(mutex_);
    return observers_.size();
}
