#pragma once

#include <cstdint>

#include "core/jobs/JobFence.h"

struct CullResults;

// Writes the visible indices of [first, end) of one renderer list, in order,
// to `out` (room for end - first); returns their number. Layer, presence and
// LOD first, then the planes, then the layer distances; a list without scene
// nodes is tested against the planes only.
int32_t CullRendererListRange(const CullResults& results, int32_t list, int32_t first, int32_t end, int32_t* out);

// The whole visibility step on the calling thread: the jobs' reference.
void CullRendererListsSingleThreaded(CullResults& results);

// Fills every list's visible indices in jobs; `fence` is done when all are.
void ScheduleRendererVisibilityJobs(JobFence& fence, CullResults& results);
