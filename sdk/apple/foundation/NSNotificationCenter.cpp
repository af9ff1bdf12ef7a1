/*
 * Delivers notifications by matching registrations under the lock, collecting shared pointers to
 * them, and calling them with the lock released. Since a post walks its own list, callbacks may
 * add or remove observers or post again. An observer added during a post is not called by that
 * post.
 */
#include "sdk/apple/foundation/NSNotificationCenter.h"

NSNotificationCenter& NSNotificationCenter::defaultCenter()
{
    static auto* center = new NSNotificationCenter;
    return *center;
}

// Neither observer nor object is owned or dereferenced here: both are kept as addresses to
// compare, so registering does not extend their lives.
void NSNotificationCenter::addObserver(const void* observer, Selector selector, const NSNotificationName& name,
                                       const NSObject* object)
{
    // An empty std::function would throw when a post called it, so it is never stored.
    if (!observer || !selector)
        return;
    auto registration = std::make_shared<Registration>(Registration{observer, std::move(selector), name, object});
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void NSNotificationCenter::removeObserver(const void* observer, const NSNotificationName& name,
                                          const NSObject* object)
{
    std::vector<std::shared_ptr<Registration>> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = registrations_.begin(); it != registrations_.end();) {
            Registration& registration = **it;
            if (registration.observer == observer && (name.empty() || registration.name == name) &&
                (!object || registration.object == object)) {
                // Tells posts that have already collected this registration to skip it; erasing it
                // from the vector does not reach their lists.
                registration.removed = true;
                removed.push_back(std::move(*it));
                it = registrations_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // removed dies here, outside the lock: a block's captures may reach the center as they go.
}

void NSNotificationCenter::postNotificationName(const NSNotificationName& name, NSObject* object,
                                                const PlistValue& userInfo)
{
    const NSNotification notification{name, object, userInfo};
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& registration : registrations_)
            if ((registration->name.empty() || registration->name == name) &&
                (!registration->object || registration->object == object))
                targets.push_back(registration);
    }
    for (const auto& registration : targets) {
        {
            // The flag is read and written under mutex_. The lock ends with this block, because a
            // callback that reached the center while it was held would deadlock.
            std::lock_guard lock(mutex_);
            if (registration->removed)
                continue;
        }
        registration->selector(notification);
    }
}
