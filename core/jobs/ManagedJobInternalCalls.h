#pragma once

#include "core/jobs/ManagedJobs.h"

// Registers the managed entry points of managed jobs
// ("Zeroza.Jobs.LowLevel.Unsafe.JobsUtility::..." and
// "Zeroza.Jobs.JobHandle::...") with the managed runtime by name; run before
// the runtime starts.
void RegisterManagedJobInternalCalls();

// The transform parallel-for lives above core: the transforms install, at
// static initialisation, the scheduler that runs a job once per root group of
// a transform access array. Its entry point is registered only once installed.
void SetTransformJobGroupScheduler(ManagedJobGroupScheduler schedule);
