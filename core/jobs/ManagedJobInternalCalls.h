#pragma once

// Registers the managed entry points of managed jobs
// ("Zeroza.Jobs.LowLevel.Unsafe.JobsUtility::..." and
// "Zeroza.Jobs.JobHandle::...") with the managed runtime by name; run before
// the runtime starts.
void RegisterManagedJobInternalCalls();
