#pragma once

#include <cstdint>

#include "core/strings/DynamicArray.h"
#include "rendering/camera/loops/forward/ForwardPassEntry.h"

struct JobFence;
struct RenderObjectData;

// What both comparators read beside the entries.
struct ForwardSortContext
{
    const RenderObjectData* objects = nullptr;
    bool coarseDepth = true; // opaque entries are grouped by the top byte of their depth first
};

// Opaque entries: front to back within the state groups that keep draws batched.
bool ForwardOpaqueLess(const ForwardSortContext& context, const ForwardPassEntry& a, const ForwardPassEntry& b);
// Transparent entries: back to front.
bool ForwardTransparentLess(const ForwardSortContext& context, const ForwardPassEntry& a, const ForwardPassEntry& b);

// The coarse-depth flag for a camera's opaque sort mode (0 default, 1 front to
// back, 2 none) on a device with or without hidden surface removal.
bool ForwardCoarseDepth(int32_t opaqueSortMode, bool hiddenSurfaceRemoval);

// Schedules the sort of the entries on the job workers and sets `done` to its
// fence (left empty without entries); the entries and `context` must stay
// until it is done. The orders are total, so the result does not depend on how
// the work is split.
void ScheduleForwardPassSort(dynamic_array<ForwardPassEntry>& entries, const ForwardSortContext& context, bool opaque, JobFence& done);
