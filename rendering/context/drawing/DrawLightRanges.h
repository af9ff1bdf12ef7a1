#pragma once
// Per node of a snapshot's main queue, its lights as the draws read them: its
// range in the per-object light list, its first light indices and whether the
// drawing settings' main light affects it; and its range of reflection probes.

#include <cstdint>

#include "core/strings/DynamicArray.h"

class RenderSceneSnapshot;
struct PerDrawLightRange;

struct DrawLightRanges
{
    dynamic_array<PerDrawLightRange> ranges{ MemLabelId::TempJobAlloc };
    // Every entry's active-light index, in list order; the ranges point into it.
    dynamic_array<int32_t> indices{ MemLabelId::TempJobAlloc };
    // Per node its visible-probe indices (no main light); they point into the snapshot's lists.
    dynamic_array<PerDrawLightRange> probes{ MemLabelId::TempJobAlloc };
    int32_t lightEntryCount = 0;
};

// Waits for the snapshot's light lists. Without lists every node gets an empty
// range. `mainLight` indexes the cull's active lights; -1 or outside: none.
void BuildDrawLightRanges(RenderSceneSnapshot& snapshot, int32_t mainLight, DrawLightRanges& out);
// The probe ranges; without lists every node gets an empty one.
void BuildDrawProbeRanges(RenderSceneSnapshot& snapshot, DrawLightRanges& out);

// The main light reaches a node whose layer its culling mask holds, unless it
// is baked only and the node lightmapped.
bool MainLightAffectsNode(int32_t cullingMask, int32_t bakeCategory, int32_t layer, bool lightmapped);
