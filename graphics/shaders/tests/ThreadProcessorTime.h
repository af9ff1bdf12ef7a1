#pragma once

#include <time.h>

// This thread's processor time in seconds: the wall clock also counts the
// time other programs run on a busy machine.
inline double ThreadProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
