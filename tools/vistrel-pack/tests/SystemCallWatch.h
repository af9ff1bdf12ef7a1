#pragma once
// Holds the chosen system calls of the calling thread, and of the threads it
// starts afterwards, until a thread of the watch's own has asked `answer`
// what each does: 0 lets the call run, an errno fails it with that error.
// The watch lasts as long as the process: use it in a child process.

#include <cstdint>
#include <functional>
#include <vector>

struct WatchedCall
{
    long number;
    // The call's arguments; pointers point into this process.
    uint64_t arguments[6];
};

// False when the watch could not be set up.
bool WatchSystemCalls(const std::vector<long>& numbers, std::function<int(const WatchedCall&)> answer);
