#include "core/memory/Groundlib.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
uint64_t RawMonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t TimerStart()
{
    static const uint64_t start = RawMonotonicNanoseconds();
    return start;
}

// Captures the start during static initialisation unless a query came first.
[[maybe_unused]] const uint64_t g_TimerStartedAtLoad = TimerStart();

constexpr double kTicksToNanoseconds = 1.0;

// Traced by a debugger: the tracer's process id in /proc/self/status is not 0.
bool ProcessIsTraced()
{
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    char line[256];
    bool traced = false;
    while (fgets(line, sizeof(line), status) != nullptr)
    {
        if (strncmp(line, "TracerPid:", 10) == 0)
        {
            traced = atol(line + 10) != 0;
            break;
        }
    }
    fclose(status);
    return traced;
}
}

Groundlib_TLS_Key Groundlib_TLS_Alloc()
{
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0)
        Groundlib_Process_Abort(Groundlib_ErrorCode_OutOfSystemResources);
    return key;
}

void Groundlib_TLS_Free(Groundlib_TLS_Key key)
{
    pthread_key_delete(static_cast<pthread_key_t>(key));
}

void Groundlib_Thread_Yield()
{
    sched_yield();
}

uint64_t Groundlib_Timer_NowNanoseconds()
{
    return RawMonotonicNanoseconds();
}

Groundlib_Timer_Ratio Groundlib_Timer_TicksToNanosecondsRatio()
{
    return {1, 1};
}

Groundlib_Timer_SecondsAndPeriod Groundlib_Timer_SecondsSinceStart()
{
    const uint64_t start = TimerStart();
    return {static_cast<double>(RawMonotonicNanoseconds() - start) * 1e-9, 1e-9};
}

bool Groundlib_Debug_IsDebuggerAttached()
{
    static std::mutex mutex;
    static bool checked = false;
    static uint64_t lastCheck = 0;
    static uint64_t interval = 0;
    static bool traced = false;

    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = Groundlib_Timer_NowNanoseconds();
    if (!checked || now - lastCheck >= interval)
    {
        traced = ProcessIsTraced();
        checked = true;
        lastCheck = now;
        interval = static_cast<uint64_t>(std::ceil(1e9 / kTicksToNanoseconds));
    }
    return traced;
}

void Groundlib_Process_Abort(uint32_t)
{
    abort();
}
