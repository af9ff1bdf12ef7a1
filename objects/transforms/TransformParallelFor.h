#pragma once

#include "core/jobs/JobFence.h"

class TransformAccessArray;

// Runs `function(userData, root)` once for every root group of the array on
// the job queue, each after `dependency` and the jobs that still write that
// group's hierarchies, then `completion(userData)` (may be null) once all are
// done. The group's hierarchies keep their job's fence as their write fence
// and the array keeps the returned final fence. Without groups only the
// completion is scheduled. The calling thread's batch is kicked.
JobFence ScheduleTransformParallelFor(TransformAccessArray& array, JobForEachFunc* function, JobFunc* completion, void* userData,
                                      JobFence dependency);
