#pragma once

#include "core/utilities/LogMessageOnce.h"

// Calls a start-up or frame hook slot when a subsystem has filled it.
inline void RunHook(void (*hook)())
{
    if (hook != nullptr)
        hook();
}

// Calls a slot of a subsystem still to come; while it is empty the caller,
// which goes on as if the step ran, says once (per site) that it was skipped.
inline void RunPendingHook(void (*hook)(), LogMessageOnceSite& site, const char* owner, const char* slot)
{
    if (ReportEmptySlotOnce(site, hook != nullptr, owner, slot, "step"))
        hook();
}
