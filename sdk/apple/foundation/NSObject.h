#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The root of the stand-in classes. Objects are held by std::shared_ptr (weak
// references are std::weak_ptr); equality is identity unless a class says more.
class NSObject : public std::enable_shared_from_this<NSObject> {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject();

    virtual bool isEqual(const NSObject* other) const { return other == this; }

    template <class T>
    bool isKindOfClass() const
    {
        return dynamic_cast<const T*>(this) != nullptr;
    }

    // The monitor behind @synchronized(object).
    std::recursive_mutex& monitor() const { return monitor_; }

    // performSelector:withObject:afterDelay: runs `selector` on the current thread's
    // run loop after `delay` seconds (0: on its next pass), keeping the object
    // alive until then when it is shared-owned.
    void performSelector(std::function<void()> selector, double delay);
    // Drops the requests performSelector queued for `target` on this thread that have not run yet.
    static void cancelPreviousPerformRequestsWithTarget(const NSObject* target);

private:
    mutable std::recursive_mutex monitor_;
    std::atomic<bool> performedSelector_{false};
};

using NSObjectPtr = std::shared_ptr<NSObject>;

// @synchronized(object) { ... } becomes `NSSynchronized lock(*object);`.
using NSSynchronized = std::lock_guard<std::recursive_mutex>;

// Autorelease pools are empty scopes under shared ownership.
struct NSAutoreleasePool {};
