#pragma once

#include "sdk/apple/foundation/NSObject.h"

#include <functional>
#include <memory>

struct dispatch_queue_s;

// Runs blocks on the main queue (mainQueue) or on the global pool (a queue made
// with make_shared<NSOperationQueue>()).
class NSOperationQueue : public NSObject {
public:
    NSOperationQueue();
    static std::shared_ptr<NSOperationQueue> mainQueue();

    void addOperationWithBlock(std::function<void()> block);
    bool isMainQueue() const;

private:
    explicit NSOperationQueue(dispatch_queue_s* queue) : queue_(queue) {}
    dispatch_queue_s* queue_;
};

using NSOperationQueuePtr = std::shared_ptr<NSOperationQueue>;
