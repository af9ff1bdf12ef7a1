#include "sdk/apple/dispatch/dispatch.h"
#include "sdk/apple/dispatch/GlobalWorkerWait.h"

#include <condition_variable>
#include <mutex>

namespace {

constexpr long kRunning = 1;
constexpr long kDone = 2;

std::mutex onceMutex;
std::condition_variable onceFinished;

} // namespace

void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block)
{
    if (predicate->load(std::memory_order_acquire) == kDone)
        return;
    {
        std::unique_lock lock(onceMutex);
        // Another thread may be running the block: wait for it rather than run twice.
        // A global worker that waits lets another run, for the block may wait on one.
        if (predicate->load() == kRunning) {
            const GlobalWorkerWait wait;
            onceFinished.wait(lock, [&] { return predicate->load() != kRunning; });
        }
        if (predicate->load() == kDone)
            return;
        predicate->store(kRunning);
    }
    try {
        block();
    } catch (...) {
        // As an exception leaves call_once: not done, so a later call runs the block again.
        {
            std::lock_guard lock(onceMutex);
            predicate->store(0);
        }
        onceFinished.notify_all();
        throw;
    }
    {
        std::lock_guard lock(onceMutex);
        predicate->store(kDone, std::memory_order_release);
    }
    onceFinished.notify_all();
}
