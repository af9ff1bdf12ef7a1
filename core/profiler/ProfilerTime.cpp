/*
 * Measures elapsed time against one shared start value and keeps a record pointer per thread,
 * which the emission switch looks up before writing.
 */
#include "core/profiler/ProfilerTime.h"

#include <cstdint>

#include "core/memory/Groundlib.h"
#include "core/threads/ThreadLocalSlot.h"
#include "core/utilities/StaticInstance.h"

namespace
{
    struct TimeBase
    {
        TimeBase() : startSeconds(Groundlib_Timer_SecondsSinceStart().seconds) {}
        double startSeconds;
    };

    StaticInstance<TimeBase> g_TimeBase(MemLabelIdentifier::Permanent, 16, 0);

    ThreadLocalSlot g_ThreadRecordSlot;
}

double SecondsSinceStartup()
{
    // Fetched before the clock is read: if this call builds the base, the opposite order could
    // give a slightly negative result.
    const double start = g_TimeBase.Get().startSeconds;
    return Groundlib_Timer_SecondsSinceStart().seconds - start;
}

ProfilerThreadRecord* GetProfilerThreadRecord()
{
    return reinterpret_cast<ProfilerThreadRecord*>(g_ThreadRecordSlot.GetValue());
}

void SetProfilerThreadRecord(ProfilerThreadRecord* record)
{
    // Only the address is stored, so the record must outlive its use by this thread.
    g_ThreadRecordSlot.SetValue(reinterpret_cast<intptr_t>(record));
}

void SetThreadProfilingEnabled(bool enabled)
{
    // The stored flag is inverted: enabling writes 0, disabling writes 1.
    if (ProfilerThreadRecord* record = GetProfilerThreadRecord())
        record->emissionDisabled = !enabled;
}

bool RegisterCreateThreadCallback(ProfilerCreateThreadCallback, void*)
{
    // Both arguments are dropped, so there is nothing to unregister later.
    return false;
}

bool UnregisterCreateThreadCallback(ProfilerCreateThreadCallback, void*)
{
    return false;
}
