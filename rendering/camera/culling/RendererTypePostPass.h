#pragma once

#include "core/jobs/JobFence.h"

struct CullResults;

// Once the renderer visibility fence is done: the visible renderers whose game
// objects want "OnWillRenderObject", and those of every renderer type with
// callbacks, in list and visible order. Lists are walked in blocks of at
// least 500 visible renderers (at most 16 a list); one job gathers the blocks.
// Lists without renderers get no jobs; when no list has any, the fence stays empty.
void ScheduleRendererTypePostPass(JobFence& fence, CullResults& results);
