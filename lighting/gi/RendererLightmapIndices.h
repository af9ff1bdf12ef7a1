#pragma once

#include <cstdint>

#include "lighting/gi/SceneRange.h"

struct LoadedObjects;

// Where a loaded scene's own table landed in the merged one: its `count`
// entries from `first` (no entries when the merge refused them).
struct MergedTablePlace
{
    uint32_t first;
    uint32_t count;
};
// Moves the indices (baked, realtime) of the renderers among a scene's loaded
// objects into the merged tables. Stored indices are outside input: one past
// the scene's own table becomes none, so it never names the entries of a scene
// appended later; 0xFFFE and 0xFFFF stay.
void PlaceLoadedRendererIndices(const LoadedObjects& loaded, MergedTablePlace baked, MergedTablePlace realtime);
// Shifts the lightmap indices (baked, realtime) of every renderer of the loaded
// scenes (persistent assets skipped), both halves by ShiftLightmapIndexWord;
// nothing happens when neither shift moves anything.
void ShiftSceneRendererIndices(LightmapIndexShift baked, LightmapIndexShift realtime);
