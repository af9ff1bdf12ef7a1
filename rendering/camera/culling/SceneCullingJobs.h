#pragma once

#include "core/jobs/JobFence.h"

struct CullResults;

// Culls every non-empty renderer list in parallel blocks of at least 256
// renderers (at most 16 a list), each block writing its own slice of the
// list's visible indices; one completion job a list closes the gaps between
// the slices. `output` is done once every list is.
void CullRendererListsInParallel(JobFence& output, CullResults& results);
