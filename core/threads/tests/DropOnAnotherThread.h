#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Hands the last reference `last` to a thread of its own, which drops it, and
// calls `meanwhile` on this thread until the drop is done: repeated, some drop
// lands inside a `meanwhile` that has already picked the object.
inline void DropOnAnotherThread(std::shared_ptr<void> last, const std::function<void()>& meanwhile)
{
    std::atomic<bool> go{false}, dropped{false};
    std::thread dropper([&go, &dropped, held = std::move(last)]() mutable {
        while (!go.load())
            std::this_thread::yield();
        held.reset();
        dropped = true;
    });
    go = true;
    while (!dropped.load())
        meanwhile();
    dropper.join();
}
