/*
 * Puts queue objects over dispatch queues: blocks go to the stored queue through dispatch_async,
 * so adding one does not wait for it to run. The main-thread test is forwarded to RunLoopCore.
 */
#include "sdk/apple/foundation/NSOperationQueue.h"
#include "sdk/apple/foundation/NSThread.h"

#include "sdk/apple/dispatch/RunLoopCore.h"
#include "sdk/apple/dispatch/dispatch.h"

bool NSThread::isMainThread()
{
    return RunLoopCore::isMainThread();
}

NSOperationQueue::NSOperationQueue() : queue_(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0)) {}

std::shared_ptr<NSOperationQueue> NSOperationQueue::mainQueue()
{
    // make_shared cannot reach the private constructor, hence the plain new.
    static auto* queue = new std::shared_ptr<NSOperationQueue>(new NSOperationQueue(dispatch_get_main_queue()));
    return *queue;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    dispatch_async(queue_, std::move(block));
}

bool NSOperationQueue::isMainQueue() const
{
    return queue_ == dispatch_get_main_queue();
}
