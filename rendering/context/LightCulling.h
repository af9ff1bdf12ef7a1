#pragma once

#include "core/jobs/JobFence.h"

struct LightCullingView;
struct LightCullingResults;

// Light culling of one view: gathers the lights and adds the directional ones
// now, then culls, caps and records the others in jobs that start after
// `dependency`. `results` is complete once `finalized` is done. The view is copied.
void ScheduleLightCulling(const LightCullingView& view, LightCullingResults& results, JobFence dependency, JobFence& finalized);
