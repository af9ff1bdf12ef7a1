#include "tools/vistrel-host/InterruptWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "tools/vistrel-host/RunControl.h"

InterruptWatch::InterruptWatch(std::function<void()> cancel) : ended_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (ended_ < 0 || RunControl::interruptEvent() < 0)
        return;
    watcher_ = std::thread([this, cancel = std::move(cancel)] {
        pollfd ready[] = {{RunControl::interruptEvent(), POLLIN, 0}, {ended_, POLLIN, 0}};
        while (poll(ready, 2, -1) < 0 && errno == EINTR)
            ;
        if (ready[0].revents != 0)
            cancel();
    });
}

InterruptWatch::~InterruptWatch()
{
    if (watcher_.joinable())
    {
        eventfd_write(ended_, 1);
        watcher_.join();
    }
    if (ended_ >= 0)
        close(ended_);
}
