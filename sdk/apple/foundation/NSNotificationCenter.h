#pragma once

#include "sdk/apple/foundation/NSObject.h"
#include "sdk/apple/foundation/PlistValue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using NSNotificationName = std::string;

struct NSNotification {
    NSNotificationName name;
    NSObject* object = nullptr;
    PlistValue userInfo;
};

// Observers are identified by address; a registration with an empty name or a
// null object matches every name or object. Observers run synchronously on the
// posting thread, in registration order; one removed during a post is not called
// afterwards, even by that post.
class NSNotificationCenter {
public:
    using Selector = std::function<void(const NSNotification&)>;

    static NSNotificationCenter& defaultCenter();

    void addObserver(const void* observer, Selector selector, const NSNotificationName& name, const NSObject* object);
    // Empty name and null object widen the removal to every name or object.
    void removeObserver(const void* observer, const NSNotificationName& name = {}, const NSObject* object = nullptr);
    void postNotificationName(const NSNotificationName& name, NSObject* object, const PlistValue& userInfo = {});

private:
    struct Registration {
        const void* observer;
        Selector selector;
        NSNotificationName name;
        const NSObject* object;
        bool removed = false;
    };

    std::mutex mutex_;
    std::vector<std::shared_ptr<Registration>> registrations_;
};
