#pragma once
// Holds the chosen system calls of the calling thread, and of the threads it
// starts afterwards, until a thread of the watch's own has asked `answer`
// what each does: 0 lets the call run, an errno fails it with that error.
// The watch lasts as long as the process: use it in a child process.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct WatchedCall
{
    long number;
    // The call's arguments; pointers point into this process.
    uint64_t arguments[6];
};

// A text a held call points at (a path), read through the kernel: the held
// thread wrote it before its call, an order that only the kernel's hand-over
// gives, so reading it straight would be a race to a race checker.
std::string WatchedText(uint64_t pointer);

// False when the watch could not be set up.
bool WatchSystemCalls(const std::vector<long>& numbers, std::function<int(const WatchedCall&)> answer);
