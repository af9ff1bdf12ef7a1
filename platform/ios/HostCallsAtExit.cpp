#include "platform/ios/HostCallsAtExit.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace
{
struct HostCalls
{
    std::mutex mutex;
    std::condition_variable ended;
    int underWay = 0;
    bool exiting = false;
    bool givenUp = false;
};

// Never destroyed: a thread may come back from the host while the exit destroys statics.
HostCalls& Calls()
{
    static HostCalls* const calls = new HostCalls;
    return *calls;
}

// The calls under way on this thread, which an exit from inside one does not wait for.
thread_local int t_UnderWayHere = 0;
}  // namespace

bool BeginHostCall()
{
    HostCalls& calls = Calls();
    const std::lock_guard lock(calls.mutex);
    if (calls.exiting)
        return false;
    ++calls.underWay;
    ++t_UnderWayHere;
    return true;
}

void EndHostCall()
{
    HostCalls& calls = Calls();
    std::unique_lock lock(calls.mutex);
    --calls.underWay;
    --t_UnderWayHere;
    if (!calls.givenUp)
    {
        calls.ended.notify_all();
        return;
    }
    lock.unlock();
    for (;;)
        pause();
}

bool EndHostCallsForExit(std::chrono::milliseconds limit)
{
    HostCalls& calls = Calls();
    std::unique_lock lock(calls.mutex);
    calls.exiting = true;
    calls.givenUp = !calls.ended.wait_for(lock, limit, [&] { return calls.underWay == t_UnderWayHere; });
    return !calls.givenUp;
}
