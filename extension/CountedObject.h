#pragma once
// The extension's counted objects (provider, filter, bridge, material
// controller): created at count 0 and taken once by their creator; the last
// release destroys the object on the event-loop kit's main queue, or at once
// when that task cannot be posted.

#include <atomic>
#include <functional>

#include "sdk/kits/rtckit/Extension.h"

// Runs `destroy` on the main queue; at once, on this thread, when posting fails.
void PostReleaseTask(std::function<void()> destroy);

template<class Interface>
class CountedObject : public Interface
{
public:
    void addRef() const override { count_.fetch_add(1, std::memory_order_relaxed); }
    int32_t release() const override
    {
        // A release past zero would post a second delete of the same object.
        int32_t previous = count_.load(std::memory_order_relaxed);
        do
        {
            if (previous <= 0)
                return 0;
        } while (!count_.compare_exchange_weak(previous, previous - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
        if (previous > 1)
            return 1;
        lastReferenceGone();
        PostReleaseTask([this] { delete this; });
        return 0;
    }
    bool hasOneRef() const override { return count_.load(std::memory_order_acquire) == 1; }

protected:
    // On the releasing thread, before the delete is posted: the delete may run much later.
    virtual void lastReferenceGone() const {}

private:
    mutable std::atomic<int32_t> count_{0};
};
