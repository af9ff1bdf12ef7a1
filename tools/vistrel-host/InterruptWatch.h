#pragma once
// For a wait that cannot watch the run's interrupt itself (a reader of another
// library blocked on its file): calls `cancel` from a thread of its own when a
// caught signal interrupts the run while the watch lives.

#include <functional>
#include <thread>

class InterruptWatch
{
public:
    explicit InterruptWatch(std::function<void()> cancel);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    const int ended_;  // readable once the watch goes
    std::thread watcher_;
};
