/*
 * Wraps a notification call in a weak hold on its observer, locked to a strong one for the length
 * of each call, so a dropped observer is skipped.
 */
#include "platform/ios/ObserverCalls.h"

#include <memory>
#include <utility>

#include "sdk/apple/foundation/NSObject.h"

NSNotificationCenter::Selector CallWhileAlive(const NSObject* owner, NSNotificationCenter::Selector call)
{
    std::weak_ptr<const NSObject> held;
    if (owner != nullptr)
        held = owner->weak_from_this();
    // A null owner and an object without a shared owner both leave `held` empty, and an empty weak
    // pointer counts as expired.
    if (held.expired())
        return call;
    return [held = std::move(held), call = std::move(call)](const NSNotification& notification) {
        if (const auto alive = held.lock())
            call(notification);
    };
}
