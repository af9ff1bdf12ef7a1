#include "core/profiler/ProfilerTime.h"

#include <cstdint>

#include "core/memory/Groundlib.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    struct TimeBase
    {
        TimeBase() : startSeconds(Groundlib_Timer_SecondsSinceStart().seconds) {}
        double startSeconds;
    };

    StaticInstance<TimeBase> g_TimeBase(MemLabelIdentifier::Permanent, 16, 0);

    struct ThreadProfilerRecord
    {
        uint8_t emissionDisabled;
    };

    thread_local ThreadProfilerRecord* t_ThreadRecord = nullptr;
}

double SecondsSinceStartup()
{
    const double start = g_TimeBase.Get().startSeconds;
    return Groundlib_Timer_SecondsSinceStart().seconds - start;
}

void SetThreadProfilingEnabled(bool enabled)
{
    if (t_ThreadRecord != nullptr)
        t_ThreadRecord->emissionDisabled = !enabled;
}

bool RegisterCreateThreadCallback(ProfilerCreateThreadCallback, void*)
{
    return false;
}

bool UnregisterCreateThreadCallback(ProfilerCreateThreadCallback, void*)
{
    return false;
}
